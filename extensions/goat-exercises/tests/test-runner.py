#!/usr/bin/python3
"""goat-exercise-demo through vesk-plug-in-runner, without a display: the
procedure's description, its translations, and non-interactive runs on
real PNG files (TAP)."""

import sys
sys.dont_write_bytecode = True  # keep the source tree clean

import os
import shutil
import subprocess

import goattest as gt
from goattest import check, check_equal

tap = gt.Tap()
work, tree = gt.installed()


def test_by_hand():
    # Started without a host, the installed plug-in finds its libraries
    # through its own run path and says how it is meant to be started.
    env = tree.env()
    env.pop("LD_LIBRARY_PATH", None)
    done = subprocess.run([tree.plug_in], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, env=env,
                          timeout=60)
    check_equal(done.returncode, 1, "exit status\n" + done.stdout)
    check(len(done.stdout.splitlines()) == 1 and "host" in done.stdout,
          "one line about the host expected:\n" + done.stdout)


def describe(language=""):
    run = gt.run_runner(tree, [tree.plug_in], env=tree.env(LANGUAGE=language))
    check_equal(run.returncode, 0, "runner exit status\n" + run.describe())
    return run


ATTRIBUTES = {
    "kind": ["plug-in"],
    "menu-label": ["Plug-In Example in _C++"],
    "menu-path": ["<Image>/Filters/Development/Plug-In Examples/"],
    "image-types": ["RGB*, INDEXED*, GRAY*"],
    "sensitivity": ["1"],
    "icon": ["vesk-gegl"],
    "authors": ["The Vesk Team"],
    "copyright": ["The Vesk Team"],
    "date": ["2020"],
    "blurb": ["Plug-in example in C++"],
    "help": ["Plug-in example in C++"],
    "help-id": [gt.PROC],
}


def test_description():
    procs = gt.procedures(describe())
    check_equal(list(procs), [gt.PROC], "procedures")
    check_equal(procs[gt.PROC], ATTRIBUTES, "attributes")


def test_translations():
    # A language with a catalogue, and one without: the untranslated text.
    cases = [("de", "Plug-In-Beispiel in _C++", "Plug-in-Beispiel in C++"),
             ("fr", "Plug-In Example in _C++", "Plug-in example in C++")]
    for language, label, blurb in cases:
        attributes = gt.procedures(describe(language))[gt.PROC]
        want = dict(ATTRIBUTES, **{"menu-label": [label], "blurb": [blurb],
                                   "help": [blurb]})
        check_equal(attributes, want, f"LANGUAGE={language}")


def run_on(images, selection=None, name="out"):
    output = os.path.join(work, name + ".png")
    # Without a display: a non-interactive run must not need one.
    run = gt.run_runner(tree, gt.runner_args(tree.plug_in, images, selection,
                                             output),
                        env=tree.env(DISPLAY=None, WAYLAND_DISPLAY=None))
    return run, output


def succeeded(run, rect):
    check_equal(run.run_line(gt.PROC), f"run {gt.PROC} status=3",
                "status\n" + run.describe())
    # One update of the first drawable, over the selection's bounds.
    updates = run.of("update")
    check_equal(len(updates), 1, "updates\n" + run.describe())
    check(updates[0].endswith(" x={} y={} width={} height={}".format(*rect)),
          f"update of {rect} expected: {updates[0]}")
    check_equal(run.of("flush"), ["flush"], "display flushes")
    check_equal(run.undo_steps(), 1, "undo steps")
    check_equal(run.exit_line(), "exit 0", "plug-in exit")
    check_equal(run.returncode, 0, "runner exit status")


# Selections on a 48x32 image: (case, selection, the pixels that change).
SELECTIONS = [
    ("whole drawable, no selection", None, (0, 0, 48, 32)),
    ("rectangle inside", (5, 3, 17, 11), (5, 3, 17, 11)),
    ("one pixel", (47, 31, 1, 1), (47, 31, 1, 1)),
    ("rectangle over the bottom right edge", (40, 20, 50, 50), (40, 20, 8, 12)),
    ("rectangle over the top left edge", (-10, -4, 20, 10), (0, 0, 10, 6)),
]


def test_selection(selection, changed, mode):
    src = gt.fixture_png(os.path.join(work, f"in-{mode}.png"), mode=mode)
    run, out = run_on([src], selection, name=f"sel-{mode}")
    succeeded(run, changed)
    gt.check_inverted(src, out, changed)


def test_selection_outside():
    src = gt.fixture_png(os.path.join(work, "outside.png"))
    for selection in [(48, 0, 5, 5), (100, 100, 3, 3), (-20, -20, 20, 20)]:
        run, out = run_on([src], selection, name="outside-out")
        check_equal(run.run_line(gt.PROC),
                    f"run {gt.PROC} status=1 error={gt.NO_PIXELS}",
                    f"selection {selection}\n" + run.describe())
        check_equal(run.undo_steps(), 0, "undo steps")
        check_equal(run.exit_line(), "exit 0", "plug-in exit")
        if os.path.exists(out):
            gt.check_inverted(src, out, None)
            os.unlink(out)


def test_two_drawables():
    first = gt.fixture_png(os.path.join(work, "first.png"))
    second = gt.fixture_png(os.path.join(work, "second.png"), seed=99)
    alone, _ = run_on([first], (2, 2, 10, 10), name="alone")
    run, out = run_on([first, second], (2, 2, 10, 10), name="two")
    succeeded(run, (2, 2, 10, 10))
    gt.check_inverted(first, out, (2, 2, 10, 10))
    # The drawable updated is the one a run on the first image alone
    # updates; one undo step means nothing else was merged.
    check_equal(run.of("update"), alone.of("update"),
                "updated drawable")


tap.case("installed plug-in started by hand", test_by_hand)
tap.case("description shows the procedure with its seven attributes",
         test_description)
tap.case("menu label, blurb and help in German and untranslated",
         test_translations)
for mode in ("RGBA", "RGB"):
    for name, selection, changed in SELECTIONS:
        tap.case(f"{mode}: {name} inverts exactly those pixels",
                 test_selection, selection, changed, mode)
tap.case("selection outside the drawable: status 1, no undo step, unchanged",
         test_selection_outside)
tap.case("two drawables: only the first changes", test_two_drawables)

shutil.rmtree(work, ignore_errors=True)
tap.finish()
