#!/usr/bin/python3
"""A drawable's GEGL buffers through the runner: one buffer however often
it is asked for, a shadow merged while the plug-in still holds it, and
the GEGL settings the plug-in works in.

Usage: test_buffers.py RUNNER BUFFER-PLUG-IN"""

import math
import os
import sys

from PIL import Image

sys.path.insert(0, os.path.join(os.environ["MESON_SOURCE_ROOT"], "tests", "lib"))
from vesk_tap import check, main  # noqa: E402
from vesk_runner import run  # noqa: E402

RUNNER, PLUG_IN = sys.argv[1], sys.argv[2]

# 1000 pixels wide, a band of tiles is 64 rows: three whole bands and a
# short one of 19 rows, which the library holds as a copy.
WIDTH, HEIGHT = 1000, 211


def image(tmp):
    path = os.path.join(tmp, "in.png")
    img = Image.new("RGBA", (WIDTH, HEIGHT))
    img.putdata([((x * 7 + y) % 256, (y * 3) % 256, (x ^ y) % 256, (x + 2 * y) % 256)
                 for y in range(HEIGHT) for x in range(WIDTH)])
    img.save(path)
    return path


def runner(*args, env=None):
    return run([RUNNER, *args], env=env, timeout=120)


def test_buffers_same(tmp):
    r = runner("--image", image(tmp), PLUG_IN, "buffers-same")
    check(r.run_line("buffers-same") == "run buffers-same status=3", r, "one buffer each")
    check(r.clean(), r, "clean exit")


def _linear(c):
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def _encoded(v):
    return v * 12.92 if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055


# gegl:invert on 8-bit sRGB: 1 - v in linear light, alpha kept.
INVERT = [int(math.floor(_encoded(1.0 - _linear(v / 255.0)) * 255.0 + 0.5))
          for v in range(256)]


def test_merge_held_shadow(tmp):
    source = image(tmp)
    out = os.path.join(tmp, "out.png")
    r = runner("--image", source, "--output", out, PLUG_IN, "merge-held-shadow")
    check(r.run_line("merge-held-shadow") == "run merge-held-shadow status=3", r,
          "the merged pixels show through the buffer the plug-in holds")
    check(r.undo_steps() == 1 and r.clean(), r, "one undo step, clean exit")
    with Image.open(source) as a, Image.open(out) as b:
        before, after = list(a.convert("RGBA").getdata()), list(b.convert("RGBA").getdata())
    wrong = [i for i, (o, n) in enumerate(zip(before, after))
             if n != (INVERT[o[0]], INVERT[o[1]], INVERT[o[2]], o[3])]
    check(not wrong, f"{len(wrong)} wrong pixels, the first at row "
          f"{wrong[0] // WIDTH if wrong else None}", "every pixel inverted, the short band too")


def settings_seen(r):
    lines = [line for line in r.stderr.splitlines() if line.startswith("gegl ")]
    check(len(lines) == 1, r, "the plug-in printed its settings")
    return dict(word.split("=", 1) for word in lines[0].split()[1:])


def test_gegl_settings(tmp):
    cache = os.path.join(tmp, "cache")
    os.mkdir(cache)
    source = image(tmp)
    users = {"GEGL_THREADS": None, "GEGL_CACHE_SIZE": None, "GEGL_SWAP": None,
             "GEGL_SWAP_COMPRESSION": None, "XDG_CACHE_HOME": cache}

    # The runner's choice for this machine.
    r = runner("--image", source, PLUG_IN, "gegl-settings", env=users)
    check(r.clean(), r, "clean exit")
    memory = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    want = {"threads": str(min(64, len(os.sched_getaffinity(0)))),
            "tile-cache-size": str(min(max(memory // 8, 128 << 20), 1 << 30)),
            "swap": os.path.join(cache, "vesk", "3.2", "swap"),
            "swap-compression": "fast"}
    check(settings_seen(r) == want, r, f"the runner's settings {want}")
    check(os.stat(want["swap"]).st_mode & 0o777 == 0o700, r, "a private swap directory")

    # The user's own variables win, each of them.
    mine = dict(users, GEGL_THREADS="2", GEGL_CACHE_SIZE="64", GEGL_SWAP="RAM",
                GEGL_SWAP_COMPRESSION="zlib")
    r = runner("--image", source, PLUG_IN, "gegl-settings", env=mine)
    check(settings_seen(r) == {"threads": "2", "tile-cache-size": str(64 << 20), "swap": "RAM",
                               "swap-compression": "zlib"}, r, "the user's settings")
    check("WARNING" not in r.stderr and r.clean(), r, "no warning, clean exit")

    # A cache directory where the runner's cannot be made (a file holds its
    # place): no swap is given, and GEGL keeps its own without a word.
    blocked = os.path.join(tmp, "blocked")
    os.mkdir(blocked)
    open(os.path.join(blocked, "vesk"), "w").close()
    r = runner("--image", source, PLUG_IN, "gegl-settings", env=dict(users, XDG_CACHE_HOME=blocked))
    seen = settings_seen(r)
    check(not seen["swap"].startswith(os.path.join(blocked, "vesk"))
          and seen["threads"] == want["threads"], r, "GEGL's own swap, the rest as chosen")
    check("WARNING" not in r.stderr and r.clean(), r, "no warning, clean exit")


if __name__ == "__main__":
    sys.exit(main([test_buffers_same, test_merge_held_shadow, test_gegl_settings]))
