#!/usr/bin/python3
"""vesktool-3.2.exe under Wine: the flag queries through the Windows
pkg-config of the stack (pkgconf, shipped as pkg-config.exe), and the
install and remove commands through Wine's cmd.exe, which must do what the
tool echoes; names that cmd.exe would expand are refused.

    test_vesktool.py WINE-RUN STACK BINDIR

Prints TAP.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ["MESON_SOURCE_ROOT"], "tests", "lib"))
from vesk_tap import Tap, check, check_equal  # noqa: E402

WINE_RUN, STACK, BINDIR = sys.argv[1:4]
COMSPEC = "C:\\windows\\system32\\cmd.exe"

VESK_PC = """prefix=C:/fakehost
includedir=${prefix}/include
Name: vesk
Description: test double
Version: 3.2.0
Cflags: -DFAKE_VESK=1 -I${includedir}/vesk-3.0
Libs: -lvesk-3.0
"""
VESKUI_PC = """Name: veskui
Description: test double
Version: 3.2.0
Requires: vesk-3.0
Cflags: -DFAKE_VESKUI=1
Libs: -lveskui-3.0
"""


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class World:
    """A fake host installation (bin\\vesk-3.2.exe), .pc files of its own,
    a user directory and a directory of sources, below one temporary
    directory."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.host = os.path.join(tmp, "host")
        os.makedirs(os.path.join(self.host, "bin"))
        # Any Windows program serves as the host: the tool only finds it.
        shutil.copy(os.path.join(BINDIR, "pkg-config.exe"),
                    os.path.join(self.host, "bin", "vesk-3.2.exe"))
        self.pc = os.path.join(tmp, "pc")
        os.makedirs(self.pc)
        for name, text in (("vesk-3.0.pc", VESK_PC), ("veskui-3.0.pc", VESKUI_PC)):
            with open(os.path.join(self.pc, name), "w") as f:
                f.write(text)
        self.user = os.path.join(tmp, "user")
        self.src = os.path.join(tmp, "src")
        os.makedirs(self.src)
        self.env = dict(os.environ,
                        PKG_CONFIG_PATH=windows_path(self.pc),
                        VESK_USER_DIR=windows_path(self.user),
                        COMSPEC=COMSPEC,
                        WINEPATH=windows_path(os.path.join(self.host, "bin")) + ";"
                        + windows_path(BINDIR))

    def source(self, name, data=b"payload\r\n\0bytes"):
        with open(os.path.join(self.src, name), "wb") as f:
            f.write(data)
        return data

    def run(self, *args, program="vesktool-3.2.exe"):
        return subprocess.run([WINE_RUN, STACK, os.path.join(BINDIR, program), *args],
                              capture_output=True, env=self.env, cwd=self.src, timeout=120)

    def out(self, result):
        return result.stdout.decode(errors="replace")


def queries(world):
    """--version, --cflags and --libs answer, the flags as pkg-config.exe
    gives them for the .pc files."""
    r = world.run("--version")
    check_equal((r.returncode, r.stdout), (0, b"3.2.0\r\n"), "--version")
    for option, query in (("--cflags", "--cflags"), ("--libs", "--libs")):
        r = world.run(option)
        check_equal(r.returncode, 0, f"{option} status")
        direct = world.run(query, "veskui-3.0", program="pkg-config.exe")
        check_equal(direct.returncode, 0, f"pkg-config.exe {query}")
        check_equal(r.stdout.strip(), direct.stdout.strip(), f"{option} against pkg-config.exe")
    cflags = world.out(world.run("--cflags"))
    for flag in ("-DFAKE_VESKUI=1", "-DFAKE_VESK=1", "-IC:/fakehost/include/vesk-3.0"):
        check(flag in cflags.split(), cflags, f"--cflags holds {flag}")
    libs = world.out(world.run("--libs")).split()
    check("-lveskui-3.0" in libs and "-lvesk-3.0" in libs, libs, "--libs holds both libraries")


def first_line(result):
    return result.stdout.decode(errors="replace").splitlines()[0] if result.stdout else ""


def installs(world):
    """Scripts and plug-ins are copied and removed by cmd.exe as echoed."""
    user = windows_path(world.user)
    scripts = os.path.join(world.user, "scripts")
    for name in ("hello.scm", "a b & c^d (x86).scm"):
        data = world.source(name)
        r = world.run("--install-script", name)
        check_equal(r.returncode, 0, f"--install-script {name}")
        check_equal(first_line(r), f'{COMSPEC} /c copy "{name}" "{user}\\scripts\\"',
                    "the echoed copy")
        with open(os.path.join(scripts, name), "rb") as f:
            check_equal(f.read(), data, f"{name} installed byte for byte")
        r = world.run("--uninstall-script", name)
        check_equal(r.returncode, 0, f"--uninstall-script {name}")
        check_equal(first_line(r), f'{COMSPEC} /c del "{user}\\scripts\\{name}"', "the echoed del")
        check(not os.path.exists(os.path.join(scripts, name)), f"{name} removed")

    data = world.source("blur.exe")
    r = world.run("--install-bin", "blur.exe")
    check_equal(first_line(r), f'{COMSPEC} /c copy "blur.exe" "{user}\\plug-ins\\blur\\"',
                "the echoed copy of a plug-in")
    with open(os.path.join(world.user, "plug-ins", "blur", "blur.exe"), "rb") as f:
        check_equal(f.read(), data, "the plug-in in a directory of its own")
    r = world.run("--uninstall-bin", "blur")
    check_equal(first_line(r), f'{COMSPEC} /c rd /s /q "{user}\\plug-ins\\blur"', "the echoed rd")
    check(not os.path.exists(os.path.join(world.user, "plug-ins", "blur")),
          "the plug-in's directory removed with its contents")

    # The machine's script directory, below the host found on the path.
    world.source("admin.scm")
    r = world.run("--install-admin-script", "admin.scm")
    check_equal(r.returncode, 0, "--install-admin-script")
    check(os.path.isfile(os.path.join(world.host, "share", "vesk", "3.0", "scripts", "admin.scm")),
          world.out(r), "the script below the host's share directory")


def expanding_names(world):
    """Names that cmd.exe expands between double quotes are refused before
    anything runs; nothing is copied and the status is 1."""
    for name, what in (("%PATH%.scm", "a percent sign"), ("100%.scm", "a percent sign"),
                       ("!USERNAME!.scm", "an exclamation mark")):
        world.source(name)
        r = world.run("--install-script", name)
        check_equal(r.returncode, 1, f"--install-script {name}")
        err = r.stderr.decode(errors="replace")
        check(f"Cannot give '{name}' to the command interpreter: it holds {what}" in err, err,
              f"the refusal of {name}")
        check_equal(r.stdout, b"", f"nothing echoed for {name}")
        scripts = os.path.join(world.user, "scripts")
        check(not os.path.isdir(scripts) or os.listdir(scripts) == [], os.listdir(world.user),
              f"nothing installed for {name}")


def main():
    tap = Tap()
    with tempfile.TemporaryDirectory(prefix="vesk-windows-vesktool-") as tmp:
        world = World(tmp)
        tap.case("flag queries through pkg-config.exe", queries, world)
        tap.case("installs and removals through cmd.exe", installs, world)
        tap.case("names cmd.exe would expand are refused", expanding_names, world)
    tap.finish()


main()
