#!/usr/bin/python3
"""The plug-in author's loop: plug-ins built by vesktool-3.2 against an
installation (a fresh `meson install --destdir` prefix) or the build tree
run through that installation's runner with LD_LIBRARY_PATH unset.  The
first plug-in of libvesk/README.md is built and run by the README's own
lines; the C test plug-in is built with --as-needed and installed with
--install.  A plug-in whose library is gone fails with the loader's
complaint quoted.

Usage: test_vesktool_build.py RUNNER VESKTOOL PLUG-IN-SOURCE README SANITIZE"""

import glob
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.environ["MESON_SOURCE_ROOT"], "tests", "lib"))
from vesk_tap import check, main  # noqa: E402

# Meson names the programs relative to the build directory.
RUNNER, VESKTOOL, SOURCE, README = map(os.path.abspath, sys.argv[1:5])
SANITIZE = sys.argv[5]
BUILD = os.environ["MESON_BUILD_ROOT"]


class Result:
    def __init__(self, proc):
        self.status = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.lines = proc.stdout.splitlines()

    def __repr__(self):
        return f"status {self.status}\n--- stdout\n{self.stdout}--- stderr\n{self.stderr}"


def clean_env(**extra):
    """The environment of a user who has set nothing for our libraries."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_LIBRARY_PATH", "LD_PRELOAD", "PKG_CONFIG_PATH")}
    if SANITIZE != "none":
        # Our libraries carry the sanitizers; so must what links them.
        env["CFLAGS"] = env["LDFLAGS"] = f"-fsanitize={SANITIZE}"
    env.update(extra)
    return env


def run(argv, env, cwd=None, timeout=120):
    proc = subprocess.run(argv, capture_output=True, text=True, env=env, cwd=cwd,
                          timeout=timeout)
    return Result(proc)


def readme_block(name, language):
    """The fenced block of LANGUAGE after the README's comment naming NAME."""
    with open(README) as f:
        text = f.read()
    found = re.search(r"<!-- " + re.escape(name) + r":[^>]*-->\n```" + language +
                      r"\n(.*?)```\n", text, re.S)
    check(found is not None, name, "the README has the block")
    return found.group(1)


def install_fresh(tmp):
    """Installs the tree below a new directory; returns the prefix's bin
    directory, its library directory and its pkg-config directory."""
    stage = os.path.join(tmp, "stage")
    proc = subprocess.run(["meson", "install", "-C", BUILD, "--destdir", stage,
                           "--no-rebuild", "--quiet"], capture_output=True, text=True,
                          timeout=300)
    check(proc.returncode == 0, proc, "the tree installs")
    pcs = glob.glob(os.path.join(stage, "**", "pkgconfig", "vesk-3.0.pc"), recursive=True)
    check(len(pcs) == 1, pcs, "one vesk-3.0.pc installed")
    pc_dir = os.path.dirname(pcs[0])
    libs = os.path.dirname(pc_dir)
    check(glob.glob(os.path.join(libs, "libvesk-3.0.so*")), libs, "libraries beside it")
    runners = glob.glob(os.path.join(stage, "**", "bin", "vesk-plug-in-runner"),
                        recursive=True)
    check(len(runners) == 1, runners, "one runner installed")
    bindir = os.path.dirname(runners[0])
    check(os.access(os.path.join(bindir, "vesktool-3.2"), os.X_OK), bindir,
          "the build tool beside it")
    headers = glob.glob(os.path.join(stage, "**", "vesk-3.0", "libvesk", "veskui.h"),
                        recursive=True)
    check(len(headers) == 1, headers, "headers in include/vesk-3.0/libvesk")
    return bindir, libs, pc_dir


def write_png(path, pixels, size):
    from PIL import Image
    image = Image.new("RGBA", size)
    image.putdata(pixels)
    image.save(path)


def readme_loop(work, bindir, pc_dir):
    """Builds and runs the README's plug-in with the README's own lines, the
    programs of BINDIR first on the path."""
    os.makedirs(work)
    with open(os.path.join(work, "hello-invert.c"), "w") as f:
        f.write(readme_block("hello-invert.c", "c"))
    pixels = [(x * 40, 255 - x * 40, (x * 97) % 256, 255 - x) for x in range(6)] * 4
    write_png(os.path.join(work, "photo.png"), pixels, (6, 4))
    env = clean_env(PATH=bindir + os.pathsep + os.environ["PATH"],
                    PKG_CONFIG_PATH=pc_dir)
    results = []
    for line in readme_block("hello-invert.sh", "sh").splitlines():
        r = run(["bash", "-c", line], env, cwd=work)
        check(r.status == 0, r, f"the README's line runs: {line}")
        results.append(r)
    check("procedure plug-in-hello-invert\n" in results[1].stdout, results[1],
          "it describes")
    check("  argument: undo boolean\n" in results[1].stdout and
          "    default: true\n" in results[1].stdout, results[1], "it lists its argument")
    check("undo-steps 0" in results[3].lines, results[3], "the argument reaches the run")
    check(results[2].lines == ["update drawable=2 x=0 y=0 width=6 height=4", "flush",
                               "run plug-in-hello-invert status=3", "undo-steps 1",
                               "exit 0"], results[2], "it runs on the image")
    from PIL import Image
    with Image.open(os.path.join(work, "inverted.png")) as out:
        got = list(out.convert("RGBA").getdata())
    check(got == [(255 - r, 255 - g, 255 - b, a) for r, g, b, a in pixels], got,
          "the colours are inverted and the alpha kept")
    return env


def build_test_plug_in(work, env, *flags):
    os.makedirs(work)
    shutil.copy(SOURCE, work)
    r = run([env["VESKTOOL"], *flags, os.path.basename(SOURCE)], env, cwd=work)
    check(r.status == 0, r, f"vesktool {flags[0]} builds the test plug-in")
    return r


def check_test_plug_in(plug_in, env):
    r = run([env["RUNNER"], plug_in, "test-echo", "--arg", "text=built"], env)
    check(r.status == 0 and r.lines == ["run test-echo status=3", "exit 0"], r, "it runs")
    check("echo text=built" in r.stderr, r, "with its argument")
    r = run([env["RUNNER"], plug_in], env)
    check(r.status == 0 and "procedure test-persistent" in r.stdout, r, "it describes")


def test_fresh_prefix(tmp):
    bindir, libs, pc_dir = install_fresh(tmp)
    env = readme_loop(os.path.join(tmp, "readme"), bindir, pc_dir)
    env["VESKTOOL"] = os.path.join(bindir, "vesktool-3.2")
    env["RUNNER"] = os.path.join(bindir, "vesk-plug-in-runner")

    # Linked with --as-needed (the default of some distributions' compilers),
    # the plug-in names only the libraries it calls, and the run path still
    # leads to them.
    as_needed = dict(env, LDFLAGS=(env.get("LDFLAGS", "") + " -Wl,--as-needed").strip())
    work = os.path.join(tmp, "as-needed")
    build_test_plug_in(work, as_needed, "--build")
    check_test_plug_in(os.path.join(work, "vesk-test-plug-in"), env)

    # Installed into the user's directory, the runner finds it by name.
    user = dict(env, XDG_CONFIG_HOME=os.path.join(tmp, "config"))
    build_test_plug_in(os.path.join(tmp, "install"), user, "--install")
    check_test_plug_in("vesk-test-plug-in", user)

    # Without its library the plug-in cannot start; the runner says why.
    for library in glob.glob(os.path.join(libs, "libvesk-3.0.so*")):
        os.remove(library)
    r = run([env["RUNNER"], os.path.join(tmp, "readme", "hello-invert")], env)
    check(r.status == 3, r, "a plug-in that cannot start is a fault")
    complaint = re.search(r"^vesk-plug-in-runner: hello-invert: it exited with status 127 "
                          r"before it listed its procedures; it printed: (.*)$",
                          r.stderr, re.M)
    check(complaint is not None, r, "the runner's message")
    check("libvesk-3.0.so.0: cannot open shared object file" in complaint.group(1), r,
          "quotes the loader's complaint")
    check("\n" not in complaint.group(1).rstrip("\n"), r, "on one line")


def test_build_tree(tmp):
    env = clean_env(PKG_CONFIG_PATH=os.path.join(BUILD, "meson-uninstalled"),
                    VESKTOOL=VESKTOOL, RUNNER=RUNNER)
    work = os.path.join(tmp, "work")
    build_test_plug_in(work, env, "--build")
    check_test_plug_in(os.path.join(work, "vesk-test-plug-in"), env)


if __name__ == "__main__":
    sys.exit(main([test_fresh_prefix, test_build_tree]))
