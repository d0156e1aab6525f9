#!/usr/bin/python3
"""The C test plug-in built by vesktool-3.2 --build against "veskui-3.0",
installed (into a staging directory) and from the build tree, then run
through the runner.  Skips when the build tool is not part of the build.

Usage: test_vesktool_build.py RUNNER PLUG-IN-SOURCE SANITIZE

From the build: VESK_TEST_VESKTOOL (empty: not built), VESK_TEST_MESON,
VESK_TEST_UNINSTALLED_PC_DIR and VESK_TEST_LIBRARY_PATH (the build tree's
pkg-config files and libraries)."""

import glob
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.environ["MESON_SOURCE_ROOT"], "tests", "lib"))
from vesk_tap import Tap, check, main  # noqa: E402
from vesk_runner import run  # noqa: E402

RUNNER, SOURCE, SANITIZE = sys.argv[1], sys.argv[2], sys.argv[3]
BUILD = os.environ["MESON_BUILD_ROOT"]
VESKTOOL = os.environ.get("VESK_TEST_VESKTOOL", "")
MESON = os.environ.get("VESK_TEST_MESON", "meson")


def build_and_run(tmp, pkg_config_path, library_path):
    work = os.path.join(tmp, "work")
    os.makedirs(work)
    shutil.copy(SOURCE, work)
    env = {"PKG_CONFIG_PATH": pkg_config_path}
    if SANITIZE != "none":
        # Our libraries carry the sanitizers; so must what links them.
        env["CFLAGS"] = env["LDFLAGS"] = f"-fsanitize={SANITIZE}"
    proc = subprocess.run([VESKTOOL, "--build", os.path.basename(SOURCE)], cwd=work,
                          capture_output=True, text=True, env={**os.environ, **env},
                          timeout=120)
    check(proc.returncode == 0, proc, "vesktool builds the plug-in")
    plug_in = os.path.join(work, "vesk-test-plug-in")
    check(os.access(plug_in, os.X_OK), proc, "into the current directory")

    env = {"LD_LIBRARY_PATH": library_path}
    r = run([RUNNER, plug_in, "test-echo", "--arg", "text=built"], env=env)
    check(r.status == 0 and r.lines == ["run test-echo status=3", "exit 0"], r, "it runs")
    check("echo text=built" in r.stderr, r, "with its argument")
    r = run([RUNNER, plug_in], env=env)
    check(r.status == 0 and "procedure test-persistent" in r.stdout, r, "it describes")


def test_installed(tmp):
    stage = os.path.join(tmp, "stage")
    proc = subprocess.run([MESON, "install", "-C", BUILD, "--destdir", stage,
                           "--no-rebuild", "--quiet"], capture_output=True, text=True,
                          timeout=300)
    check(proc.returncode == 0, proc, "the tree installs")
    pcs = glob.glob(os.path.join(stage, "**", "veskui-3.0.pc"), recursive=True)
    check(len(pcs) == 1, pcs, "one veskui-3.0.pc installed")
    pc_dir = os.path.dirname(pcs[0])
    libs = os.path.dirname(pc_dir)
    check(glob.glob(os.path.join(libs, "libvesk-3.0.so*")), libs, "libraries beside it")
    headers = glob.glob(os.path.join(stage, "**", "vesk-3.0", "libvesk", "veskui.h"),
                        recursive=True)
    check(len(headers) == 1, headers, "headers in include/vesk-3.0/libvesk")
    build_and_run(tmp, pc_dir, libs)


def test_build_tree(tmp):
    build_and_run(tmp, os.environ["VESK_TEST_UNINSTALLED_PC_DIR"],
                  os.environ["VESK_TEST_LIBRARY_PATH"])


if __name__ == "__main__":
    if not VESKTOOL:
        Tap.skip_all("vesktool-3.2 is not part of this build")
    sys.exit(main([test_installed, test_build_tree]))
