#!/usr/bin/python3
"""goat-exercise-demo through vesk-plug-in-runner on an image many times
larger than GEGL's tile cache (GEGL_CACHE_SIZE=1, one megabyte): the run
ends under the runner's default timeout with every pixel inverted exactly
(TAP).  A drawable held whole in GEGL's cache and swap made such runs
crawl; this size keeps the suite fast."""

import sys
sys.dont_write_bytecode = True  # keep the source tree clean

import os
import shutil

import goattest as gt
from goattest import check_equal

tap = gt.Tap()
work, tree = gt.installed()

# 6.8 MB of pixels, drawable and shadow each; the height leaves a short
# last band of tiles.
WIDTH, HEIGHT = 1536, 1103


def test_larger_than_cache():
    source = gt.fixture_png(os.path.join(work, "large.png"), WIDTH, HEIGHT)
    output = os.path.join(work, "large-out.png")
    # The runner's own timeout, as a user runs it.
    run = gt.run_runner(tree, gt.runner_args(tree.plug_in, [source], None, output),
                        env=tree.env(GEGL_CACHE_SIZE="1", DISPLAY=None), timeout=120)
    check_equal(run.run_line(gt.PROC), f"run {gt.PROC} status=3", "status\n" + run.describe())
    check_equal(run.exit_line(), "exit 0", "plug-in exit")
    check_equal(run.returncode, 0, "runner exit status\n" + run.describe())
    gt.check_inverted(source, output, (0, 0, WIDTH, HEIGHT))


tap.case("an image larger than the tile cache: every pixel inverted in time",
         test_larger_than_cache)

shutil.rmtree(work, ignore_errors=True)
tap.finish()
