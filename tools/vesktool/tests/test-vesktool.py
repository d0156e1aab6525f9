#!/usr/bin/python3
"""End-to-end tests of vesktool-3.2, run as a plug-in developer runs it.

Usage: test-vesktool.py VESKTOOL GROUP

Each test builds a small world in a temporary directory: a fake host
executable in host/bin (found on PATH), .pc files of our own for the
real pkg-config, a user directory (VESK_USER_DIR) and a working
directory.  Only what the tool prints, its exit status and the files it
leaves are looked at.  Output: TAP, one line per test.
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "tests", "lib"))
from vesk_tap import Tap  # noqa: E402

VESKTOOL = None

USAGE = """\
Usage: vesktool-3.2 [OPTION]...

General options:
  --help                  print this message
  --quiet, --silent       don't echo build commands
  --version               print the version of VESK associated with this script
  -n, --just-print, --dry-run, --recon
                          don't actually run any commands; just print them
Developer options:
  --cflags                print the compiler flags that are necessary to
                          compile a plug-in
  --libs                  print the linker flags that are necessary to link a
                          plug-in
  --prefix=PREFIX         use PREFIX instead of the installation prefix that
                          VESK was built when computing the output for --cflags
                          and --libs
  --exec-prefix=PREFIX    use PREFIX instead of the installation exec prefix
                          that VESK was built when computing the output for
                          --cflags and --libs
  --msvc-syntax           print flags in MSVC syntax

Installation directory options:
  --prefix --exec-prefix --bindir --sbindir --libexecdir --datadir --sysconfdir
  --sharedstatedir --localstatedir --libdir --infodir --mandir --includedir
  --veskplugindir --veskdatadir

The --cflags and --libs options can be appended with -noui to get appropriate
settings for plug-ins which do not use GTK+.

User options:
  --build plug-in.c               build a plug-in from a source file
  --install plug-in.c             same as --build, but installs the built
                                  plug-in as well
  --install-bin plug-in           install a compiled plug-in
  --install-script script.scm     install a kavix script

  --uninstall-bin plug-in         remove a plug-in again
  --uninstall-script plug-in      remove a kavix script

The --install and --uninstall options have "admin" counterparts (with
prefix --install-admin instead of --install) that can be used instead to
install/uninstall a plug-in or script in the machine directory instead of a
user directory.

For plug-ins which do not use GTK+, the --build and --install options can be
appended with -noui for appropriate settings. For plug-ins that use GTK+ but
not libveskui, append -noveskui.
"""

PC_FILES = {
    "vesk-3.0.pc": """prefix={root}/sdk
includedir=${{prefix}}/include/vesk-3.0
Name: vesk
Description: plug-in library (test double)
Version: 3.2.0
Cflags: -DFAKE_VESK=1 -I${{includedir}}
Libs: -lm
""",
    "veskui-3.0.pc": """Name: veskui
Description: plug-in UI library (test double)
Version: 3.2.0
Requires: vesk-3.0
Cflags: -DFAKE_VESKUI=1
Libs:
""",
    "gtk+-3.0.pc": """Name: gtk+
Description: toolkit (test double)
Version: 3.24.0
Cflags: -DFAKE_GTK=1
Libs:
""",
}

PROGRAM = r"""#include <stdio.h>
#include <math.h>
#ifndef GREETING
#define GREETING "plain"
#endif
int main (void)
{
  printf ("%s %d %d %.0f\n", GREETING, FAKE_VESK, FAKE_VESKUI, sqrt (16.0));
  return 0;
}
"""

NOTE_INSTALLED = ("No VESK 3.2 host program (vesk-3.2 or vesk) on PATH: "
                  "using the directories of pkg-config's vesk-3.0\n")
NO_INSTALLATION = (
    "Cannot determine VESK 3.2 installation location\n"
    "Put the bin directory of VESK 3.2 (which holds vesk-3.2) first on PATH, "
    "give --exec-prefix=PREFIX, or let pkg-config find vesk-3.0 "
    "(PKG_CONFIG_PATH)\n")

HOSTILE_NAMES = ["a b.c", 'x";touch PWNED;".c', "$(touch PWNED).c"]

ACTION_OPTIONS = [
    "--build", "--build-noui", "--build-noveskui",
    "--install", "--install-noui", "--install-noveskui",
    "--install-admin", "--install-admin-noui", "--install-admin-noveskui",
    "--install-bin", "--install-admin-bin",
    "--uninstall-bin", "--uninstall-admin-bin",
    "--install-script", "--install-admin-script",
    "--uninstall-script", "--uninstall-admin-script",
]


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def system_path_without_hosts():
    """The search path less any directory that holds a real host."""
    dirs = []
    for d in os.environ.get("PATH", "/usr/bin:/bin").split(os.pathsep):
        if d and not any(os.path.exists(os.path.join(d, n))
                         for n in ("vesk-3.2", "vesk")):
            dirs.append(d)
    return os.pathsep.join(dirs)


class World(unittest.TestCase):
    """A temporary world with a host, .pc files and a user directory."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vesktool-test-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.host = os.path.join(self.root, "Host Dir")
        self.host_bin = os.path.join(self.host, "bin")
        write(os.path.join(self.host_bin, "vesk-3.2"), "#!/bin/sh\n", 0o755)
        self.pc = os.path.join(self.root, "pc")
        for name, text in PC_FILES.items():
            write(os.path.join(self.pc, name), text.format(root=self.root))
        self.user = os.path.join(self.root, "user dir")
        self.work = os.path.join(self.root, "work")
        os.makedirs(self.work)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("CC", "CFLAGS", "LDFLAGS", "LIBS",
                                 "PKG_CONFIG_PATH", "COMSPEC")}
        self.env.update({
            "PATH": self.host_bin + os.pathsep + system_path_without_hosts(),
            "PKG_CONFIG_LIBDIR": self.pc,
            "VESK_USER_DIR": self.user,
        })

    def run_tool(self, *args, env=None, cwd=None):
        full_env = dict(self.env)
        full_env.update(env or {})
        proc = subprocess.run([VESKTOOL, *args], cwd=cwd or self.work,
                              env=full_env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        return (proc.returncode,
                proc.stdout.decode("utf-8", "surrogateescape"),
                proc.stderr.decode("utf-8", "surrogateescape"))

    def fake_pkg_config(self, script):
        """Puts a pkg-config of `script` (sh) first on PATH."""
        d = os.path.join(self.root, "fake-pkg-config")
        write(os.path.join(d, "pkg-config"), "#!/bin/sh\n" + script, 0o755)
        self.env["PATH"] = d + os.pathsep + self.env["PATH"]

    def source(self, name, text=PROGRAM, where=None):
        path = os.path.join(where or self.work, name)
        write(path, text)
        return path

    def run_program(self, path):
        return subprocess.run([path], capture_output=True, text=True,
                              timeout=60).stdout

    def assertNoPwned(self):
        for top, dirs, files in os.walk(self.root):
            self.assertNotIn("PWNED", files + dirs, top)
        self.assertFalse(os.path.exists("PWNED"))


class Options(World):
    def test_no_argument_prints_usage(self):
        status, out, err = self.run_tool()
        self.assertEqual((status, out, err), (0, USAGE, ""))

    def test_help_wins_anywhere(self):
        usage = USAGE
        for args in (["--help"], ["--bogus", "--help"],
                     ["--version", "--help"], ["--cflags", "--help"],
                     ["--build", "--help"]):
            with self.subTest(args=args):
                self.assertEqual(self.run_tool(*args), (0, usage, ""))

    def test_version(self):
        self.assertEqual(self.run_tool("--version"), (0, "3.2.0\n", ""))
        self.assertEqual(self.run_tool("--version", "--cflags", "--bogus"),
                         (0, "3.2.0\n", ""))
        self.assertEqual(self.run_tool("--cflags", "--version"),
                         (0, "-DFAKE_VESKUI=1 -DFAKE_VESK=1 -I%s/sdk/include/"
                             "vesk-3.0 \n3.2.0\n" % self.root, ""))

    def test_unrecognized_switch(self):
        usage = USAGE
        for arg in ("--bogus", "-nx", "--Cflags", "--build=foo.c",
                    "--exec-prefix:", "-"):
            with self.subTest(arg=arg):
                status, out, err = self.run_tool("--datadir", arg, "--bindir")
                self.assertEqual(status, 1)
                self.assertEqual(out, "share\n" + usage)
                self.assertEqual(err, "Unrecognized switch %s\n" % arg)

    def test_passed_over_in_second_pass(self):
        for args in (["--prefix="], ["--prefix=/x", "--exec-prefix=/y"],
                     ["-n", "--dry-run", "--just-print", "--recon"],
                     ["--msvc-syntax"], ["--quiet", "--silent"]):
            with self.subTest(args=args):
                self.assertEqual(self.run_tool(*args), (0, "", ""))

    def test_option_without_file(self):
        for option in ACTION_OPTIONS:
            with self.subTest(option=option):
                status, out, err = self.run_tool("--datadir", option)
                self.assertEqual(status, 1)
                self.assertEqual(out, "share\n")
                self.assertIn(option, err)
                self.assertIn("file", err)
                self.assertFalse(os.path.exists(self.user))

    def test_dry_run_and_quiet_order(self):
        self.source("foo.c")
        echo = 'gcc  -DFAKE_VESKUI=1'
        # "-n" after the file still keeps the command from running.
        status, out, err = self.run_tool("--build", "foo.c", "-n",
                                         env={"CC": "gcc"})
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith(echo), out)
        self.assertFalse(os.path.exists(os.path.join(self.work, "foo")))
        # "--quiet" before: not echoed, but run.
        self.assertEqual(self.run_tool("--quiet", "--build", "foo.c",
                                       env={"CC": "gcc"}), (0, "", ""))
        self.assertTrue(os.path.exists(os.path.join(self.work, "foo")))
        # "--quiet" after the file: echoed.
        status, out, _ = self.run_tool("--build", "foo.c", "--quiet", "-n",
                                       env={"CC": "gcc"})
        self.assertTrue(out.startswith(echo))

    def test_build_of_a_file_named_dash_n(self):
        status, out, err = self.run_tool("--build", "-n", env={"CC": "gcc"})
        self.assertEqual((status, err), (0, ""))
        self.assertIn(' -o "-n" "-n" ', out)
        self.assertEqual(os.listdir(self.work), [])


class Directories(World):
    EXPECTED = [
        ("--prefix", ""), ("--exec-prefix", ""), ("--bindir", "/bin"),
        ("--sbindir", "/sbin"), ("--libexecdir", "/libexec"),
        ("--datadir", None), ("--datarootdir", "/share"),
        ("--sysconfdir", "/etc"), ("--sharedstatedir", "/com"),
        ("--localstatedir", "/var"), ("--libdir", "/lib"),
        ("--infodir", "/share/info"), ("--mandir", "/share/man"),
        ("--veskplugindir", "/lib/vesk/3.0"),
        ("--veskdatadir", "/share/vesk/3.0"),
    ]

    def expected(self, prefix):
        return "".join(("share" if s is None else prefix + s) + "\n"
                       for _, s in self.EXPECTED)

    def test_all_directories_below_the_host(self):
        options = [o for o, _ in self.EXPECTED]
        self.assertEqual(self.run_tool(*options),
                         (0, self.expected(self.host), ""))

    def test_bin_in_any_case_and_plain_name(self):
        os.remove(os.path.join(self.host_bin, "vesk-3.2"))
        other = os.path.join(self.root, "Other", "BIN")
        write(os.path.join(other, "vesk"), "#!/bin/sh\n", 0o755)
        self.env["PATH"] = other + os.pathsep + self.env["PATH"]
        self.assertEqual(self.run_tool("--bindir"),
                         (0, os.path.join(self.root, "Other") + "/bin\n", ""))

    def test_host_not_in_bin(self):
        # Then vesk-3.0 is asked: its variable of the same name, else its
        # prefix; without it the tool gives up and says what would help.
        shutil.rmtree(self.host_bin)
        cabin = os.path.join(self.root, "cabin")
        write(os.path.join(cabin, "vesk-3.2"), "#!/bin/sh\n", 0o755)
        with open(os.path.join(self.pc, "vesk-3.0.pc"), "a") as f:
            f.write("veskplugindir=/opt/plug-ins/./3.0/\n")
        sdk = os.path.join(self.root, "sdk")
        system = self.env["PATH"].split(os.pathsep, 1)[1]
        for path in (cabin + os.pathsep + system, system):
            with self.subTest(path=path):
                self.env["PATH"] = path
                self.assertEqual(
                    self.run_tool("--datadir", "--veskplugindir", "--bindir",
                                  "--prefix"),
                    (0, "share\n/opt/plug-ins/3.0\n%s/bin\n%s\n" % (sdk, sdk),
                     NOTE_INSTALLED))
        os.remove(os.path.join(self.pc, "vesk-3.0.pc"))
        self.assertEqual(
            self.run_tool("--datadir", "--veskplugindir", "--datadir"),
            (1, "share\n", NO_INSTALLATION))

    def test_exec_prefix_override(self):
        self.env["PATH"] = os.path.join(self.root, "nothing")
        status, out, err = self.run_tool("--bindir", "--prefix",
                                         "--exec-prefix", "--veskdatadir",
                                         "--exec-prefix=/opt/D")
        self.assertEqual((status, out, err),
                         (0, "/opt/D/bin\n/opt/D\n/opt/D\n"
                             "/opt/D/share/vesk/3.0\n", ""))
        self.assertEqual(self.run_tool("--exec-prefix=", "--bindir"),
                         (0, "/bin\n", ""))
        # "--prefix=" is recorded, not used.
        self.assertEqual(self.run_tool("--prefix=/opt/P", "--datadir"),
                         (0, "share\n", ""))


class Flags(World):
    def test_flag_options(self):
        sdk = "-I%s/sdk/include/vesk-3.0" % self.root
        cases = [
            ("--cflags", "-DFAKE_VESKUI=1 -DFAKE_VESK=1 %s \n" % sdk),
            ("--cflags-noui", "-DFAKE_VESK=1 %s \n" % sdk),
            ("--cflags-noveskui", "-DFAKE_VESK=1 %s -DFAKE_GTK=1 \n" % sdk),
            ("--libs", "-lm \n"),
            ("--libs-noui", "-lm \n"),
            ("--libs-noveskui", "-lm \n"),
            ("--includedir", "%s/sdk/include/vesk-3.0\n" % self.root),
        ]
        for option, expected in cases:
            with self.subTest(option=option):
                self.assertEqual(self.run_tool(option), (0, expected, ""))
        # Under a dry run too, and CFLAGS is not added.
        self.assertEqual(self.run_tool("-n", "--libs",
                                       env={"CFLAGS": "-O3", "LIBS": "-lz"}),
                         (0, "-lm \n", ""))

    def test_query_words(self):
        self.fake_pkg_config('echo "$#:$*"\n')
        cases = [
            ([], "--cflags", "2:--cflags veskui-3.0"),
            (["--msvc-syntax"], "--cflags",
             "3:--msvc-syntax --cflags veskui-3.0"),
            ([], "--libs-noveskui", "3:--libs vesk-3.0 gtk+-3.0"),
            ([], "--includedir", "2:--variable=includedir vesk-3.0"),
        ]
        for before, option, expected in cases:
            with self.subTest(option=option, before=before):
                self.assertEqual(self.run_tool(*before, option),
                                 (0, expected + "\n", ""))
        # A compiler named cl switches to MSVC syntax without the option.
        self.assertEqual(self.run_tool("--libs", env={"CC": "cl.exe"}),
                         (0, "3:--msvc-syntax --libs veskui-3.0\n", ""))

    def test_answer_lines(self):
        cases = [
            ("printf -- '-DA\\r\\n'\n", (0, "-DA\n", "")),
            ("printf -- 'first\\nsecond\\n'\n", (0, "first\n", "")),
            # A first line far longer than a pipe holds: whole.
            ("head -c 300000 /dev/zero | tr '\\0' a; echo; echo -DB\n",
             None),
            ("printf ''\n",
             (1, "", "No output from 'pkg-config --cflags veskui-3.0'\n")),
            ("printf '\\nsecond\\n'; exit 3\n",
             (1, "", "No output from 'pkg-config --cflags veskui-3.0'\n")),
        ]
        for script, expected in cases:
            with self.subTest(script=script):
                self.fake_pkg_config(script)
                result = self.run_tool("--cflags")
                if expected is None:
                    self.assertEqual(result[0], 0)
                    self.assertEqual(result[1], "a" * 300000 + "\n")
                else:
                    self.assertEqual(result, expected)

    def test_hostile_pkg_configs(self):
        # Each stalls or floods: the tool ends with status 1 and a
        # message, stops the child, and holds no more than the bound.
        timeout = ("No complete answer from 'pkg-config --cflags veskui-3.0' "
                   "within 10 seconds: it kept its output open\n")
        cases = [
            ("exec yes -- -DFLOOD\n",
             "The answer of 'pkg-config --cflags veskui-3.0' is longer "
             "than 1048576 bytes; no real one is\n"),
            ("head -c 2000000 /dev/zero | tr '\\0' a\n",
             "The answer of 'pkg-config --cflags veskui-3.0' is longer "
             "than 1048576 bytes; no real one is\n"),
            ("exec sleep 600\n", timeout),
            ("echo -DX; exec sleep 600\n", timeout),
        ]
        for script, message in cases:
            with self.subTest(script=script):
                self.fake_pkg_config(script)
                proc = subprocess.Popen(
                    [VESKTOOL, "--datadir", "--cflags", "--datadir"],
                    cwd=self.work, env=self.env, stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                out, err = proc.stdout.read(), proc.stderr.read()
                _, status, usage = os.wait4(proc.pid, 0)
                proc.returncode = os.waitstatus_to_exitcode(status)
                proc.stdout.close()
                proc.stderr.close()
                self.assertEqual((proc.returncode, out.decode(), err.decode()),
                                 (1, "share\n", message))
                # The flood is not held: a few MiB of the tool's own, far
                # from the gigabytes an endless answer would take.
                self.assertLess(usage.ru_maxrss, 64 * 1024)

    def test_answered_and_closed_is_not_waited_for(self):
        # It answers, closes its output and sleeps on: the tool is done.
        pid_file = os.path.join(self.root, "pkg-config.pid")
        self.fake_pkg_config('echo $$ > "%s"; echo -DX; '
                             'exec >&- 2>&- sleep 600\n' % pid_file)
        try:
            self.assertEqual(self.run_tool("--cflags", "--libs"),
                             (0, "-DX\n-DX\n", ""))
        finally:
            with open(pid_file) as f:
                os.kill(int(f.read()), 9)

    def test_missing_package_and_program(self):
        os.remove(os.path.join(self.pc, "veskui-3.0.pc"))
        status, out, err = self.run_tool("--cflags-noui", "--cflags")
        self.assertEqual(status, 1)
        self.assertTrue(out.startswith("-DFAKE_VESK=1"))
        self.assertTrue(err.endswith(
            "No output from 'pkg-config --cflags veskui-3.0'\n"), err)
        self.env["PATH"] = self.host_bin
        self.assertEqual(self.run_tool("--msvc-syntax", "--libs"),
                         (1, "", "Cannot run 'pkg-config --msvc-syntax "
                                 "--libs veskui-3.0'\n"))


class Build(World):
    def test_real_build_with_flags_from_the_environment(self):
        self.source("hello.c")
        env = {"CFLAGS": "-DGREETING='\"hello world\"' -O1",
               "LDFLAGS": "-Wl,--as-needed", "LIBS": "-lm"}
        env["CC"] = "gcc"
        status, out, err = self.run_tool("--build", "hello.c", env=env)
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual(
            out, "gcc -DGREETING='\"hello world\"' -O1 -DFAKE_VESKUI=1 "
                 "-DFAKE_VESK=1 -I%s/sdk/include/vesk-3.0  -o \"hello\" "
                 "\"hello.c\" -Wl,--as-needed -lm  -lm\n" % self.root)
        self.assertEqual(self.run_program(os.path.join(self.work, "hello")),
                         "hello world 1 1 4\n")

    def test_hostile_names_reach_the_compiler_as_one_argument(self):
        for name in HOSTILE_NAMES:
            with self.subTest(name=name):
                self.source(name)
                status, out, err = self.run_tool("--build", name)
                self.assertEqual((status, err), (0, ""), out)
                self.assertIn('"%s"' % name, out)
                built = os.path.join(self.work, name[:-2])
                self.assertEqual(self.run_program(built), "plain 1 1 4\n")
                self.assertNoPwned()
        # Hostile flags are words, not commands.
        self.source("flags.c")
        status, out, err = self.run_tool(
            "--build", "flags.c",
            env={"CFLAGS": "-DX='$(touch PWNED)' -DY=\";touch PWNED;\""})
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(os.path.exists(os.path.join(self.work, "flags")))
        self.assertNoPwned()

    def test_source_in_another_directory_and_language_switch(self):
        # "class" is a keyword of C++ only: gcc must be told it is C.
        self.source("blur.CC", "int main (void) { int class = 0; "
                                "return class; }\n",
                    where=os.path.join(self.root, "src dir"))
        status, out, err = self.run_tool(
            "--build-noui", os.path.join(self.root, "src dir", "blur.CC"),
            env={"CC": "gcc"})
        self.assertEqual((status, err), (0, ""), out)
        self.assertTrue(out.startswith("gcc -x c  -DFAKE_VESK=1"), out)
        self.assertNotIn("FAKE_VESKUI", out)
        self.assertEqual(os.listdir(self.work), ["blur"])

    def test_noveskui_builds_with_the_ui_flags(self):
        status, out, _ = self.run_tool("-n", "--build-noveskui", "p.c")
        self.assertIn("-DFAKE_VESKUI=1", out)
        self.assertNotIn("FAKE_GTK", out)

    def test_language_failure(self):
        status, out, err = self.run_tool("--datadir", "--build", "foo.cxx",
                                         "--datadir",
                                         env={"CC": "gcc -m64"})
        self.assertEqual((status, out), (1, "share\n"))
        self.assertEqual(
            err, "The source file (foo.cxx) doesn't have a \"standard\" C or "
                 "C++ suffix, and the tool failed to confirm the language of "
                 "the file.\nPlease be explicit about the language of the "
                 "file by renaming it with one of the suffixes: .c .cc .cpp\n")

    def test_failing_compiler_goes_on_and_fails(self):
        self.source("broken.c", "this is not C\n")
        status, out, err = self.run_tool("--build", "broken.c", "--version")
        self.assertEqual(status, 1)
        self.assertTrue(out.endswith("\n3.2.0\n"))
        self.assertIn("broken.c:1:", err)  # the compiler's own complaint
        self.assertTrue(err.endswith(
            "\nFailed: compiling broken.c (exit status 1)\n"), err)
        status, out, err = self.run_tool("--build", "broken.c", "--version",
                                         env={"CC": "no-such-compiler"})
        self.assertEqual(status, 1)
        self.assertTrue(out.endswith("\n3.2.0\n"))
        self.assertTrue(err.startswith("Failed to "), err)
        self.assertIn("no-such-compiler", err.splitlines()[0])
        self.assertTrue(err.endswith("\nFailed: compiling broken.c (it could "
                                     "not be started)\n"), err)

    def test_echo_comes_before_the_compiler_output(self):
        self.source("broken.c", "this is not C\n")
        proc = subprocess.run([VESKTOOL, "--build", "broken.c"],
                              cwd=self.work, env=self.env,
                              stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=120)
        lines = proc.stdout.decode().splitlines()
        self.assertTrue(lines[0].startswith("gcc "), lines)
        self.assertTrue(any("broken.c" in line for line in lines[1:]))

    def test_names_are_printed_byte_for_byte(self):
        # Not converted to the locale's character set, even in the C
        # locale, and not refused when they are not UTF-8.
        for name in (b"caf\xc3\xa9.c", b"bad\xff.c"):
            with self.subTest(name=name):
                proc = subprocess.run(
                    [VESKTOOL.encode(), b"-n", b"--build", name],
                    cwd=self.work, env=dict(self.env, LC_ALL="C"),
                    capture_output=True, timeout=120)
                self.assertEqual((proc.returncode, proc.stderr), (0, b""))
                self.assertIn(b' -o "' + name[:-2] + b'" "' + name + b'" ',
                              proc.stdout)

    def test_unsplittable_flags(self):
        self.source("foo.c")
        status, out, err = self.run_tool("--build", "foo.c",
                                         env={"CFLAGS": "-DX=\"open"})
        self.assertEqual((status, out), (1, ""))
        self.assertIn("CFLAGS", err)
        self.assertEqual(os.listdir(self.work), ["foo.c"])

    def test_option_like_source_is_built_as_a_file(self):
        # gcc must not read "-v.c" as its option -v, nor "-o -v" as an
        # output named by an option.
        self.source("-v.c")
        status, out, err = self.run_tool("--build", "-v.c")
        self.assertEqual((status, err), (0, ""), out)
        self.assertIn(' -o "-v" "-v.c" ', out)
        self.assertEqual(sorted(os.listdir(self.work)), ["-v", "-v.c"])
        self.assertEqual(self.run_program(os.path.join(self.work, "-v")),
                         "plain 1 1 4\n")

    def test_flags_that_cannot_be_split(self):
        # A value that cannot be split stops the build before pkg-config
        # runs: nothing is echoed, run or created.
        marker = os.path.join(self.root, "pkg-config-ran")
        self.fake_pkg_config('touch "%s"; echo -DX\n' % marker)
        self.source("foo.c")
        cases = [
            ({"CFLAGS": '-O2 -DX="a'},
             'Cannot split CFLAGS into words: the double quote (") at '
             'character 9 is never closed\n'),
            ({"CFLAGS": "-O2 '#"},
             "Cannot split CFLAGS into words: the single quote (') at "
             "character 5 is never closed\n"),
            ({"LDFLAGS": "-L/x \\"},
             "Cannot split LDFLAGS into words: it ends in a backslash, "
             "which escapes nothing\n"),
            ({"LIBS": "-l'm"},
             "Cannot split LIBS into words: the single quote (') at "
             "character 3 is never closed\n"),
            ({"CC": "   "}, "CC names no compiler: it holds only blanks\n"),
            ({"CC": "\t"}, "CC names no compiler: it holds only blanks\n"),
            ({"CC": "'' -m64"},
             "CC names no compiler: its first word is empty\n"),
            ({"CC": 'gcc "-m64'},
             'Cannot split CC into words: the double quote (") at '
             'character 5 is never closed\n'),
        ]
        for env, message in cases:
            for option in ("--build", "--install", "--install-admin-noui"):
                with self.subTest(env=env, option=option):
                    self.assertEqual(
                        self.run_tool(option, "foo.c", "--version", env=env),
                        (1, "", message))
                    self.assertFalse(os.path.exists(marker))
                    self.assertEqual(os.listdir(self.work), ["foo.c"])
                    self.assertFalse(os.path.exists(self.user))
                    self.assertFalse(os.path.exists(
                        os.path.join(self.host, "lib")))
        # The flag options do not use them, and still work.
        self.assertEqual(self.run_tool("--libs", env=cases[0][0]),
                         (0, "-DX\n", ""))

    def test_hash_is_an_ordinary_word(self):
        # No shell reads the flags, so "#" starts no comment: the
        # compiler is given "#" and says what it makes of it.
        self.source("foo.c")
        status, out, err = self.run_tool("--build", "foo.c",
                                         env={"CFLAGS": "-O2 #"})
        self.assertEqual(status, 1)
        self.assertTrue(err.endswith("Failed: compiling foo.c (exit status "
                                     "1)\n"), err)
        self.assertTrue(out.startswith("gcc -O2 # -DFAKE_VESKUI=1"), out)
        self.assertIn("#", err)  # gcc's own complaint about the file "#"
        self.assertEqual(os.listdir(self.work), ["foo.c"])

    def test_long_source_name(self):
        # Far longer than any file name: the command is composed and run,
        # the compiler complains, and the tool goes on.
        for name in ("a" * 120000 + ".c", "-" + "b" * 120000 + ".c"):
            with self.subTest(name=name[:3]):
                status, out, err = self.run_tool("--build", name, "--version")
                self.assertEqual(status, 1, err[-300:])
                self.assertTrue(err.endswith("Failed: compiling %s (exit "
                                             "status 1)\n" % name),
                                err[-300:])
                self.assertIn(' -o "%s" "%s" ' % (name[:-2], name), out)
                self.assertTrue(out.endswith("\n3.2.0\n"))
                self.assertNotIn("Sanitizer", err)
                self.assertEqual(os.listdir(self.work), [])

    def test_long_flags(self):
        # gcc hands all its options to its passes in one variable of the
        # environment, which must stay below 128 KiB.
        self.source("many.c", PROGRAM + "int w = W777 + W3999;\n")
        cflags = " ".join("-DW%d=%d" % (i, i) for i in range(4000))
        self.assertGreater(len(cflags), 40000)
        status, out, err = self.run_tool("--build", "many.c",
                                         env={"CFLAGS": cflags})
        self.assertEqual((status, err), (0, ""))
        self.assertIn(cflags, out)
        self.assertEqual(self.run_program(os.path.join(self.work, "many")),
                         "plain 1 1 4\n")
        # A fault at the very end of a text as long as one variable of the
        # environment may be is placed, and the text is not repeated.
        cflags = "-DW " * 30000 + '"'
        status, out, err = self.run_tool("--build", "many.c",
                                         env={"CFLAGS": cflags})
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, 'Cannot split CFLAGS into words: the double '
                              'quote (") at character %d is never closed\n'
                              % len(cflags))

    def test_names_that_are_not_utf8_are_built(self):
        name = b"bad\xff-\xc3.c"
        with open(os.path.join(self.work.encode(), name), "w") as f:
            f.write(PROGRAM)
        proc = subprocess.run([VESKTOOL.encode(), b"--build", name],
                              cwd=self.work, env=dict(self.env, LC_ALL="C"),
                              capture_output=True, timeout=120)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        built = os.path.join(self.work.encode(), name[:-2])
        self.assertEqual(subprocess.run([built], capture_output=True,
                                        timeout=60).stdout,
                         b"plain 1 1 4\n")


class Install(World):
    def plug_in_dir(self, *parts):
        return os.path.join(self.user, "plug-ins", *parts)

    def machine_dir(self, *parts):
        return os.path.join(self.host, "lib", "vesk", "3.0", "plug-ins",
                            *parts)

    def test_install_and_uninstall_bin(self):
        blur = self.source("blur.exe", "binary")
        other = self.plug_in_dir("other", "other")
        write(other, "keep")
        status, out, err = self.run_tool("--install-bin", blur,
                                         env={"COMSPEC": "cmd.exe"})
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, 'cp "%s" "%s/"\n' % (blur,
                                                   self.plug_in_dir("blur")))
        with open(self.plug_in_dir("blur", "blur.exe")) as f:
            self.assertEqual(f.read(), "binary")
        write(self.plug_in_dir("blur", "data", "more"), "x")
        self.assertEqual(self.run_tool("--uninstall-bin", "blur"),
                         (0, 'rm -rf "%s"\n' % self.plug_in_dir("blur"), ""))
        self.assertFalse(os.path.exists(self.plug_in_dir("blur")))
        self.assertTrue(os.path.exists(other))

    def test_admin_bin(self):
        blur = self.source("blur", "binary")
        status, out, err = self.run_tool("--install-admin-bin", blur)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, 'cp "%s" "%s/"\n' % (blur,
                                                   self.machine_dir("blur")))
        self.assertTrue(os.path.exists(self.machine_dir("blur", "blur")))
        self.assertEqual(self.run_tool("--uninstall-admin-bin", "blur.exe"),
                         (0, 'rm -rf "%s"\n' % self.machine_dir("blur"), ""))
        self.assertFalse(os.path.exists(self.machine_dir("blur")))
        self.assertTrue(os.path.exists(self.machine_dir()))

    def test_scripts(self):
        script = self.source("tool.scm", "(script)",
                             where=os.path.join(self.work, "scripts"))
        user_scripts = os.path.join(self.user, "scripts")
        machine_scripts = os.path.join(self.host, "share", "vesk", "3.0",
                                       "scripts")
        for option, directory in (("--install-script", user_scripts),
                                  ("--install-admin-script", machine_scripts)):
            with self.subTest(option=option):
                self.assertEqual(
                    self.run_tool(option, "scripts/tool.scm"),
                    (0, 'cp "scripts/tool.scm" "%s/"\n' % directory, ""))
                self.assertTrue(os.path.exists(
                    os.path.join(directory, "tool.scm")))
        for option, directory in (("--uninstall-script", user_scripts),
                                  ("--uninstall-admin-script",
                                   machine_scripts)):
            with self.subTest(option=option):
                self.assertEqual(
                    self.run_tool(option, "tool.scm"),
                    (0, 'rm "%s/tool.scm"\n' % directory, ""))
                self.assertEqual(os.listdir(directory), [])
        self.assertTrue(os.path.exists(script))

    def test_removing_what_is_not_there_goes_on_and_fails(self):
        status, out, err = self.run_tool("--uninstall-script", "gone.scm",
                                         "--version")
        self.assertEqual(status, 1)
        self.assertTrue(out.endswith("3.2.0\n"))
        gone = os.path.join(self.user, "scripts", "gone.scm")
        self.assertTrue(err.startswith("rm: "), err)  # rm's own complaint
        self.assertTrue(err.endswith("\nFailed: deleting %s (exit status 1)\n"
                                     % gone), err)

    def test_empty_plug_in_name_is_refused(self):
        other = self.plug_in_dir("other", "other")
        write(other, "keep")
        write(self.machine_dir("other", "other"), "keep")
        for option in ("--uninstall-bin", "--uninstall-admin-bin"):
            for name in ("", "/", ".exe", "..", "..."):
                with self.subTest(option=option, name=name):
                    status, out, err = self.run_tool("--datadir", option,
                                                     name)
                    self.assertEqual((status, out), (1, "share\n"))
                    self.assertIn("'%s'" % name, err)
                    self.assertTrue(os.path.exists(other))
                    self.assertTrue(os.path.exists(
                        self.machine_dir("other", "other")))

    def test_dry_run_creates_directories_only(self):
        blur = self.source("blur", "binary")
        status, out, _ = self.run_tool("--install-bin", blur, "--dry-run",
                                       "--uninstall-bin", "other")
        self.assertEqual(status, 0)
        self.assertEqual(out.splitlines()[0],
                         'cp "%s" "%s/"' % (blur, self.plug_in_dir("blur")))
        self.assertEqual(os.listdir(self.plug_in_dir("blur")), [])

    def test_quiet_still_runs(self):
        blur = self.source("blur", "binary")
        self.assertEqual(self.run_tool("--silent", "--install-bin", blur),
                         (0, "", ""))
        self.assertTrue(os.path.exists(self.plug_in_dir("blur", "blur")))

    def test_install_builds_into_the_plug_in_directory(self):
        self.source("blur.c")
        for option, directory in (("--install", self.plug_in_dir("blur")),
                                  ("--install-admin",
                                   self.machine_dir("blur"))):
            with self.subTest(option=option):
                status, out, err = self.run_tool(option, "blur.c")
                self.assertEqual((status, err), (0, ""), out)
                self.assertIn(' -o "%s/blur" "blur.c" ' % directory, out)
                self.assertEqual(
                    self.run_program(os.path.join(directory, "blur")),
                    "plain 1 1 4\n")
        self.source("plain.c", "int main (void) { return 0; }\n")
        status, out, err = self.run_tool("--install-noui", "plain.c")
        self.assertNotIn("FAKE_VESKUI", out)
        self.assertTrue(os.path.exists(self.plug_in_dir("plain", "plain")))

    def test_machine_destination_without_host(self):
        # Without the host program the prefix is vesk-3.0's; without
        # that too, nothing is created or run.
        self.source("blur.c")
        self.env["PATH"] = system_path_without_hosts()
        sdk = os.path.join(self.root, "sdk")
        status, out, err = self.run_tool("-n", "--install-admin-bin", "blur.c")
        self.assertEqual((status, out, err),
                         (0, 'cp "blur.c" "%s/lib/vesk/3.0/plug-ins/blur/"\n'
                             % sdk, NOTE_INSTALLED))
        os.remove(os.path.join(self.pc, "vesk-3.0.pc"))
        for args in (["--install-admin-bin", "blur.c"],
                     ["--uninstall-admin-script", "x.scm"]):
            with self.subTest(args=args):
                self.assertEqual(self.run_tool(*args), (1, "", NO_INSTALLATION))
        self.assertFalse(os.path.exists(os.path.join(self.host, "lib")))

    def test_option_like_names(self):
        # cp and rm are given the names as files.
        self.source("-v", "binary")
        self.source("-f.scm", "(script)")
        scripts = os.path.join(self.user, "scripts")
        cases = [
            (["--install-bin", "-v"],
             'cp "-v" "%s/"\n' % self.plug_in_dir("-v")),
            (["--install-script", "-f.scm"], 'cp "-f.scm" "%s/"\n' % scripts),
        ]
        for args, echo in cases:
            with self.subTest(args=args):
                self.assertEqual(self.run_tool(*args), (0, echo, ""))
        with open(self.plug_in_dir("-v", "-v")) as f:
            self.assertEqual(f.read(), "binary")
        self.assertEqual(os.listdir(scripts), ["-f.scm"])
        self.assertEqual(self.run_tool("--uninstall-script", "-f.scm"),
                         (0, 'rm "%s/-f.scm"\n' % scripts, ""))
        self.assertEqual(self.run_tool("--uninstall-bin", "-v"),
                         (0, 'rm -rf "%s"\n' % self.plug_in_dir("-v"), ""))
        self.assertEqual(os.listdir(scripts), [])
        self.assertEqual(os.listdir(self.plug_in_dir()), [])
        self.assertEqual(sorted(os.listdir(self.work)), ["-f.scm", "-v"])

    def test_option_like_source_installed(self):
        self.source("-v.c")
        for option, directory in (("--install", self.plug_in_dir("-v")),
                                  ("--install-admin",
                                   self.machine_dir("-v"))):
            with self.subTest(option=option):
                status, out, err = self.run_tool(option, "-v.c")
                self.assertEqual((status, err), (0, ""), out)
                self.assertIn(' -o "%s/-v" "-v.c" ' % directory, out)
                self.assertEqual(os.listdir(directory), ["-v"])
        self.assertEqual(self.run_program(self.plug_in_dir("-v", "-v")),
                         "plain 1 1 4\n")

    def test_script_names_that_leave_the_script_directory(self):
        user_scripts = os.path.join(self.user, "scripts")
        machine_scripts = os.path.join(self.host, "share", "vesk", "3.0",
                                       "scripts")
        keep = [os.path.join(self.root, "precious.txt"),
                os.path.join(self.user, "precious.txt"),
                os.path.join(self.host, "share", "precious.txt"),
                os.path.join(user_scripts, "sub", "tool.scm"),
                os.path.join(machine_scripts, "sub", "tool.scm")]
        for path in keep:
            write(path, "keep")
        relative = "a script name must be relative to the script directory"
        out_of = "its part '..' leads out of the script directory"
        cases = [
            ("../precious.txt", out_of),
            ("../../precious.txt", out_of),
            ("../../../precious.txt", out_of),
            ("sub/../../precious.txt", out_of),
            ("sub/..", out_of),
            ("..", out_of),
            (keep[0], relative),
            ("/" + keep[0], relative),
            ("", "it names no script file"),
            ("sub/", "it names no script file"),
            ("sub/.", "it names no script file"),
            ("x\n/../y", out_of),
        ]
        for option in ("--uninstall-script", "--uninstall-admin-script"):
            for name, reason in cases:
                with self.subTest(option=option, name=name):
                    shown = name.replace("\n", "\\n")
                    self.assertEqual(
                        self.run_tool("--datadir", option, name, "--version"),
                        (1, "share\n",
                         "Refusing to remove '%s': %s\n" % (shown, reason)))
                    for path in keep:
                        self.assertTrue(os.path.exists(path), path)
        # A subdirectory of the script directory is fine.
        for option, directory in (("--uninstall-script", user_scripts),
                                  ("--uninstall-admin-script",
                                   machine_scripts)):
            with self.subTest(option=option):
                self.assertEqual(
                    self.run_tool(option, "sub/tool.scm"),
                    (0, 'rm "%s/sub/tool.scm"\n' % directory, ""))
                self.assertEqual(os.listdir(os.path.join(directory, "sub")),
                                 [])

    def test_script_name_refused_before_the_host_is_looked_up(self):
        self.env["PATH"] = system_path_without_hosts()
        self.assertEqual(
            self.run_tool("--uninstall-admin-script", "../x.scm"),
            (1, "", "Refusing to remove '../x.scm': its part '..' leads out "
                    "of the script directory\n"))

    def test_names_that_are_not_utf8(self):
        # Installed, removed and refused byte for byte.
        name = b"bad\xff.scm"
        with open(os.path.join(self.work.encode(), name), "w") as f:
            f.write("(script)")
        scripts = os.path.join(self.user, "scripts").encode()
        env = dict(self.env, LC_ALL="C")
        cases = [
            ([b"--install-script", name],
             (0, b'cp "' + name + b'" "' + scripts + b'/"\n', b"")),
            ([b"--uninstall-script", b"../" + name],
             (1, b"", b"Refusing to remove '../" + name + b"': its part "
                      b"'..' leads out of the script directory\n")),
            ([b"--uninstall-script", name],
             (0, b'rm "' + scripts + b"/" + name + b'"\n', b"")),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                proc = subprocess.run([VESKTOOL.encode(), *args],
                                      cwd=self.work, env=env,
                                      capture_output=True, timeout=120)
                self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                                 expected)
        self.assertEqual(os.listdir(scripts), [])

    def test_install_source_without_plug_in_name(self):
        # ".c" would build into the plug-in directory itself, "..c" and
        # "...c" into it or its parent: refused before pkg-config runs or
        # a directory is made, under a dry run too.
        marker = os.path.join(self.root, "pkg-config-ran")
        self.fake_pkg_config('touch "%s"; echo -DX\n' % marker)
        for option in ("--install", "--install-noui",
                       "--install-admin-noveskui"):
            for name in (".c", "..c", "...c", "src/.c"):
                with self.subTest(option=option, name=name):
                    self.assertEqual(
                        self.run_tool("-n", option, name, "--version"),
                        (1, "", "No plug-in name in '%s': refusing to install "
                                "into the plug-in directory itself\n" % name))
                    self.assertFalse(os.path.exists(marker))
                    self.assertFalse(os.path.exists(self.user))
                    self.assertFalse(os.path.exists(
                        os.path.join(self.host, "lib")))

    def test_install_bin_without_plug_in_name(self):
        for name in ("...", ".exe"):
            with self.subTest(name=name):
                self.source(name, "binary")
                self.assertEqual(
                    self.run_tool("--install-bin", name),
                    (1, "", "No plug-in name in '%s': refusing to install "
                            "into the plug-in directory itself\n" % name))
                self.assertFalse(os.path.exists(self.user))


class Failures(World):
    """A command that fails: the run goes on through every argument and
    ends with status 1 and one line naming what failed; a dry run runs
    nothing and ends with 0."""

    def setUp(self):
        super().setUp()
        self.source("broken.c", "this is not C\n")
        os.makedirs(os.path.join(self.work, "blurdir"))
        self.scripts = os.path.join(self.user, "scripts")
        write(os.path.join(self.scripts, "sub", "keep.scm"), "keep")
        self.cases = [
            (["--build", "broken.c"], "compiling broken.c (exit status 1)"),
            (["--install-noui", "nosuch.c"],
             "compiling nosuch.c (exit status 1)"),
            # cp copies no directory without -r.
            (["--install-bin", "blurdir"],
             "copying blurdir into %s/plug-ins/blurdir/ (exit status 1)"
             % self.user),
            # rm deletes no directory without -r.
            (["--uninstall-script", "sub"],
             "deleting %s/sub (exit status 1)" % self.scripts),
        ]

    def check_left_alone(self):
        self.assertEqual(os.listdir(self.user), ["scripts"])
        self.assertEqual(os.listdir(os.path.join(self.scripts, "sub")),
                         ["keep.scm"])
        self.assertEqual(sorted(os.listdir(self.work)),
                         ["blurdir", "broken.c"])

    def test_each_failure(self):
        for args, failed in self.cases:
            with self.subTest(args=args):
                status, out, err = self.run_tool(*args, "--datadir")
                self.assertEqual((status, out.splitlines()[-1]), (1, "share"))
                self.assertTrue(err.endswith("\nFailed: %s\n" % failed), err)
                # A failed install leaves no empty plug-in directory.
                self.check_left_alone()
                self.assertEqual(self.run_tool("-n", *args, "--datadir")[::2],
                                 (0, ""))
                # (which creates the directories it would install into)
                shutil.rmtree(os.path.join(self.user, "plug-ins"), True)

    def test_all_in_one_run(self):
        args = [a for case, _ in self.cases for a in case]
        status, out, err = self.run_tool(*args, "--version")
        self.assertEqual((status, out.splitlines()[-1]), (1, "3.2.0"))
        self.assertEqual(err.splitlines()[-1],
                         "Failed: " + "; ".join(f for _, f in self.cases))
        self.check_left_alone()
        status, out, err = self.run_tool("--dry-run", *args, "--version")
        self.assertEqual((status, err, out.splitlines()[-1]), (0, "", "3.2.0"))

    def test_directory_that_cannot_be_created(self):
        self.source("blur", "binary")
        not_a_dir = os.path.join(self.root, "file")
        write(not_a_dir, "")
        target = os.path.join(not_a_dir, "plug-ins", "blur") + "/"
        cannot = ("Cannot create the directory '%s': Not a directory\n"
                  % target)
        env = {"VESK_USER_DIR": not_a_dir}
        status, out, err = self.run_tool("--install-bin", "blur", env=env)
        self.assertEqual(status, 1)
        self.assertTrue(err.startswith(cannot), err)
        self.assertTrue(err.endswith(
            "\nFailed: creating %s (Not a directory); copying blur into %s "
            "(exit status 1)\n" % (target, target)), err)
        # A dry run still creates directories, and says when it cannot.
        self.assertEqual(self.run_tool("-n", "--install-bin", "blur", env=env),
                         (0, 'cp "blur" "%s"\n' % target, cannot))


class TapResult(unittest.TestResult):
    """Reports each test as one TAP case, with the failures of all its
    subtests as the reasons."""

    def __init__(self, tap):
        super().__init__()
        self.tap = tap

    def startTest(self, test):
        super().startTest(test)
        self.problems = []
        self.skip_reason = None

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.problems.append(self._exc_info_to_string(err, test))

    addError = addFailure

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self.problems.append("%s\n%s" % (subtest._subDescription(),
                                             self._exc_info_to_string(err,
                                                                      test)))

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        self.skip_reason = reason

    def stopTest(self, test):
        super().stopTest(test)
        # Output that is not UTF-8 was decoded with surrogate escapes.
        problems = [p.encode("utf-8", "backslashreplace").decode("utf-8")
                    for p in self.problems]
        self.tap.result(test.id().split(".", 1)[1], problems,
                        skip=self.skip_reason)


def main():
    global VESKTOOL
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    VESKTOOL = os.path.abspath(sys.argv[1])
    group = sys.argv[2]
    tap = Tap()
    if shutil.which("pkg-config") is None or shutil.which("gcc") is None:
        tap.skip_all("pkg-config or gcc is missing")
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(
        globals()[group])
    suite.run(TapResult(tap))
    tap.finish()


if __name__ == "__main__":
    sys.exit(main())
