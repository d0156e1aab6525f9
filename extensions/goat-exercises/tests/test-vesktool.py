#!/usr/bin/python3
"""The installed example really is an example: the build command that its
header comment gives, run exactly as written in a shell against the
installed vesktool-3.2 and "veskui-3.0", builds a plug-in that the runner
runs with the same result as the plug-in of the build (TAP)."""

import sys
sys.dont_write_bytecode = True  # keep the source tree clean

import os
import re
import shutil
import subprocess

import goattest as gt
from goattest import check, check_equal

tap = gt.Tap()
work, tree = gt.installed()

vesktool = os.path.join(tree.bindir, "vesktool-3.2")
if not os.path.exists(vesktool):
    tap.skip_all("vesktool-3.2 is not part of this build")

build_dir = os.path.join(work, "example")
built = os.path.join(build_dir, "goat-exercise-demo")


def build_command():
    """The one indented command line of the header comment that runs
    vesktool-3.2 --build."""
    with open(tree.source) as f:
        header = f.read().split("*/", 1)[0]
    lines = re.findall(r"^ \*     (\S.*)$", header, re.M)
    commands = [l for l in lines if "vesktool-3.2 --build" in l]
    check_equal(len(commands), 1, f"build commands in the header comment "
                                  f"{lines}")
    check(commands[0].endswith(" " + gt.SOURCE_FILE), commands[0])
    return commands[0]


def test_build():
    command = build_command()
    os.makedirs(build_dir)
    shutil.copy(tree.source, build_dir)
    # Nothing of the test's own environment helps the command: only what
    # the line itself sets.
    env = tree.env(CC=None, CFLAGS=None, LDFLAGS=None, LIBS=None)
    # Against libraries built with sanitizers, the plug-in needs them too,
    # through the flags the tool takes from the environment.
    sanitize = tree.options.get("b_sanitize", "none")
    if sanitize != "none":
        env["CFLAGS"] = env["LDFLAGS"] = f"-fsanitize={sanitize}"
    done = subprocess.run(["/bin/sh", "-c", command], cwd=build_dir, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=300)
    check_equal(done.returncode, 0,
                f"{command}: exit status\n{done.stdout}{done.stderr}")
    check(os.access(built, os.X_OK),
          f"{command}: no plug-in built\n{done.stdout}{done.stderr}")
    # The one compile command was echoed; it compiled our file.
    check(f'"{gt.SOURCE_FILE}"' in done.stdout,
          f"compile command not echoed:\n{done.stdout}")


def without_paths(text):
    return text.replace(built, "PLUG-IN").replace(tree.plug_in, "PLUG-IN")


def test_description():
    check(os.path.exists(built), "nothing built")
    ours = gt.run_runner(tree, [tree.plug_in])
    theirs = gt.run_runner(tree, [built])
    check_equal(theirs.returncode, 0, "runner exit status\n" + theirs.describe())
    check_equal(without_paths(theirs.stdout), without_paths(ours.stdout),
                "description")


def test_same_pixels():
    check(os.path.exists(built), "nothing built")
    src = gt.fixture_png(os.path.join(work, "in.png"))
    outputs = []
    for plug_in, name in ((tree.plug_in, "ours"), (built, "built")):
        out = os.path.join(work, name + ".png")
        run = gt.run_runner(tree, gt.runner_args(plug_in, [src], (3, 5, 30, 20),
                                                 out))
        check_equal(run.status_line(), f"run {gt.PROC} status=3",
                    name + "\n" + run.describe())
        check_equal(run.undo_steps(), 1, "undo steps")
        outputs.append(out)
    gt.check_inverted(src, outputs[1], (3, 5, 30, 20))
    check_equal(gt.pixels(outputs[1]), gt.pixels(outputs[0]),
                "pixels of the two plug-ins")


tap.case("the build command of the header comment builds the plug-in",
         test_build)
tap.case("the built plug-in describes the same procedure", test_description)
tap.case("the built plug-in inverts the same pixels", test_same_pixels)

shutil.rmtree(work, ignore_errors=True)
tap.finish()
