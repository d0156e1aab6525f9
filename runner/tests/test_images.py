#!/usr/bin/python3
"""Runs on images: drawables over shared memory, the shadow, merging
through the selection, undo steps, updates, and saving the result.

Usage: test_images.py RUNNER TEST-PLUG-IN"""

import os
import sys

sys.path.insert(0, os.path.join(os.environ["MESON_SOURCE_ROOT"], "tests", "lib"))
from vesk_tap import check, main  # noqa: E402
from vesk_runner import run  # noqa: E402

from PIL import Image

RUNNER, PLUG_IN = sys.argv[1], sys.argv[2]
W, H = 9, 7


def make_png(tmp, name="in.png", mode="RGBA", size=(W, H)):
    image = Image.new(mode, size)
    for y in range(size[1]):
        for x in range(size[0]):
            if mode == "RGBA":
                image.putpixel((x, y), (x * 25, y * 30, 7 * x + y, 255 if (x + y) % 2 else 90))
            else:
                image.putpixel((x, y), x * 20 + y)
    path = os.path.join(tmp, name)
    image.save(path)
    return path


def run_image(tmp, *args, images=None):
    out = os.path.join(tmp, "out.png")
    images = images or [make_png(tmp)]
    argv = [RUNNER]
    for image in images:
        argv += ["--image", image]
    r = run(argv + ["--output", out, *args, PLUG_IN, "test-image"])
    return r, out


def changed(before, after):
    """The set of pixels that differ, and a check that each changed one
    is the inversion of the colour with alpha kept."""
    a, b = Image.open(before).convert("RGBA"), Image.open(after).convert("RGBA")
    assert a.size == b.size
    diff = set()
    for y in range(a.size[1]):
        for x in range(a.size[0]):
            p, q = a.getpixel((x, y)), b.getpixel((x, y))
            if p != q:
                diff.add((x, y))
                assert q == (255 - p[0], 255 - p[1], 255 - p[2], p[3]), (x, y, p, q)
    return diff


def area(x0, y0, w, h):
    return {(x, y) for x in range(x0, x0 + w) for y in range(y0, y0 + h)}


def test_selection(tmp):
    cases = [
        # selection, mask reported, pixels that change
        (None, (0, 0, W, H)),
        ("2,1,3,4", (2, 1, 3, 4)),
        ("-3,5,6,10", (0, 5, 3, 2)),   # clipped to the drawable
        ("8,6,1,1", (8, 6, 1, 1)),
    ]
    for selection, mask in cases:
        extra = ["--selection", selection] if selection else []
        r, out = run_image(tmp, *extra)
        check(r.status == 0, r, f"{selection}: success")
        x, y, w, h = mask
        check(r.lines == [f"update drawable=2 x={x} y={y} width={w} height={h}", "flush",
                          "run test-image status=3", "undo-steps 1", "exit 0"], r,
              f"{selection}: events")
        check(f"test-plug-in: mask {x},{y},{w},{h}" in r.stderr, r, f"{selection}: mask")
        got = changed(os.path.join(tmp, "in.png"), out)
        check(got == area(*mask), r, f"{selection}: only selected pixels change: {sorted(got)}")


def test_empty_selection(tmp):
    for selection in ("20,20,5,5", "2,2,0,3", "-5,0,5,5", "2147483647,0,2147483647,9",
                      "-2147483648,-2147483648,100,100"):
        r, out = run_image(tmp, "--selection", selection)
        check(r.status == 1, r, f"{selection}: the procedure fails")
        check(r.lines == ["run test-image status=1 error=No pixels to process in the "
                          "selected area.", "undo-steps 0", "exit 0"], r,
              f"{selection}: no pixels, no undo step")
        check(changed(os.path.join(tmp, "in.png"), out) == set(), r, "nothing changed")


def test_merge_choices(tmp):
    r, out = run_image(tmp, "--arg", "merge=no")
    check(r.lines[-2:] == ["undo-steps 0", "exit 0"], r, "no merge, no undo step")
    check(changed(os.path.join(tmp, "in.png"), out) == set(), r,
          "the shadow alone changes nothing")
    r, out = run_image(tmp, "--arg", "merge=no-undo", "--selection", "1,1,2,2")
    check(r.lines[-2:] == ["undo-steps 0", "exit 0"], r, "a merge without undo")
    check(changed(os.path.join(tmp, "in.png"), out) == area(1, 1, 2, 2), r, "merged")


def test_drawables(tmp):
    first = make_png(tmp)
    second = make_png(tmp, "second.png", size=(4, 3))
    r, out = run_image(tmp, images=[first, second])
    check("image 1 with 2 drawables" in r.stderr, r, "every image is a drawable")
    check("drawable 2 is 9x7" in r.stderr, r, "in order")
    check(changed(first, out) == area(0, 0, W, H), r, "the first drawable is saved")

    r = run([RUNNER, PLUG_IN, "test-image"])
    check(r.lines[0] == "run test-image status=1", r, "no image: no drawables")
    check("undo-steps" not in r.stdout, r, "no undo line without an image")


def test_gray(tmp):
    gray = make_png(tmp, "gray.png", mode="L")
    r, out = run_image(tmp, images=[gray])
    check(r.status == 0, r, "a grey image loads")
    got = Image.open(out).convert("RGBA")
    before = Image.open(gray).convert("RGBA")
    check(got.getpixel((3, 2)) == tuple(255 - c for c in before.getpixel((3, 2))[:3]) + (255,),
          r, "as RGBA")


def test_bad_images(tmp):
    junk = os.path.join(tmp, "junk.png")
    with open(junk, "wb") as f:
        f.write(b"not a picture at all")
    for path in (junk, os.path.join(tmp, "missing.png"), tmp):
        r = run([RUNNER, "--image", path, PLUG_IN, "test-image"])
        check(r.status == 2, r, f"{path}: refused")
        check(r.stdout == "", r, f"{path}: the plug-in is not started")
        check(path in r.stderr, r, f"{path}: named in the message")


def test_output_kept_on_failure(tmp):
    # Saving into a directory that does not exist fails and says so.
    r = run([RUNNER, "--image", make_png(tmp), "--output",
             os.path.join(tmp, "no", "such", "out.png"), PLUG_IN, "test-image"])
    check(r.status == 2 and "cannot save" in r.stderr, r, "a failed save")
    check([n for n in os.listdir(tmp) if n.startswith(".vesk-save")] == [], r,
          "no temporary file left")


if __name__ == "__main__":
    sys.exit(main([test_selection, test_empty_selection, test_merge_choices, test_drawables,
                   test_gray, test_bad_images, test_output_kept_on_failure]))
