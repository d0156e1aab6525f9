"""Shared ground of the goat-exercise-demo end-to-end tests.

The tests install the build into a temporary directory, as a package
would be installed, and run the installed plug-in through the installed
vesk-plug-in-runner the way the host runs it.  They read only what the
runner prints, its exit status and the images it writes.

Run with Debian's /usr/bin/python3 (python3-pil).
"""

import json
import math
import os
import subprocess
import sys
import tempfile

from PIL import Image

# The helpers shared by the project's tests; the goat's tests take the
# checks and the runner's description reader from here.
sys.path.insert(0, os.path.join(os.environ["MESON_SOURCE_ROOT"], "tests", "lib"))
from vesk_runner import procedures, run  # noqa: E402,F401
from vesk_tap import Tap, check, check_equal  # noqa: E402,F401

EXTENSION_ID = "org.vesk.extension.goat-exercises"
PROC = "plug-in-goat-exercise-demo"
SOURCE_FILE = "goat-exercise-demo.cpp"
NO_PIXELS = "No pixels to process in the selected area."


# ---------------------------------------------------------------- tree

class Tree:
    """The build, installed below a temporary directory with
    `meson install --destdir`."""

    def __init__(self, workdir):
        build = os.environ["MESON_BUILD_ROOT"]
        with open(os.path.join(build, "meson-info", "intro-buildoptions.json")) as f:
            options = {o["name"]: o["value"] for o in json.load(f)}
        self.options = options
        prefix = options["prefix"]
        self.destdir = os.path.join(workdir, "destdir")
        meson = "meson"
        if "--meson" in sys.argv:
            meson = sys.argv[sys.argv.index("--meson") + 1]
        done = subprocess.run([meson, "install", "-C", build, "--no-rebuild",
                               "--quiet", "--destdir", self.destdir],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True)
        if done.returncode != 0:
            raise RuntimeError("meson install failed:\n" + done.stdout)

        self.root = self.destdir + prefix
        self.libdir = os.path.join(self.root, options["libdir"])
        self.bindir = os.path.join(self.root, options["bindir"])
        self.plug_in_dir = os.path.join(self.root, "lib", "vesk", "3.0")
        self.extension_dir = os.path.join(self.plug_in_dir, "extensions",
                                          EXTENSION_ID)
        self.plug_in = os.path.join(self.extension_dir, "goat-exercise-demo")
        self.source = os.path.join(self.extension_dir, SOURCE_FILE)
        self.runner = os.path.join(self.bindir, "vesk-plug-in-runner")
        self.pkgconfig_dir = os.path.join(self.libdir, "pkgconfig")

    def env(self, **extra):
        env = dict(os.environ)
        env["LD_LIBRARY_PATH"] = self.libdir + (
            ":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
        env["PATH"] = self.bindir + ":" + env.get("PATH", os.defpath)
        env["PKG_CONFIG_PATH"] = self.pkgconfig_dir
        env["VESK_PLUG_IN_DIR"] = self.plug_in_dir
        env.update({k: v for k, v in extra.items() if v is not None})
        for k, v in extra.items():
            if v is None:
                env.pop(k, None)
        return env


def installed():
    """A temporary directory that lives as long as the test, and the build
    installed below it; when the installation fails, the test bails out."""
    work = tempfile.mkdtemp(prefix="goat-test-")
    try:
        return work, Tree(work)
    except Exception as e:
        Tap.bail(str(e))


# ---------------------------------------------------------------- runner

def run_runner(tree, args, env=None, timeout=120):
    """The installed runner run with ARGS in the installed tree's
    environment (or ENV), as a vesk_runner.Run."""
    return run([tree.runner] + args, base_env=env or tree.env(), timeout=timeout)


def runner_args(plug_in, images=(), selection=None, output=None,
                mode="noninteractive"):
    args = ["--run-mode", mode]
    for image in images:
        args += ["--image", image]
    if selection is not None:
        args += ["--selection", ",".join(str(v) for v in selection)]
    if output is not None:
        args += ["--output", output]
    return args + [plug_in, PROC]


# ---------------------------------------------------------------- pixels

def fixture_png(path, width=48, height=32, mode="RGBA", seed=0):
    """A small image whose pixels take many different values, with
    alpha that varies too, so that an inversion of the wrong channels or
    in the wrong light shows."""
    img = Image.new(mode, (width, height))
    px = img.load()
    for y in range(height):
        for x in range(width):
            r = (x * 37 + y * 11 + seed) % 256
            g = (x * 5 + y * 53 + 2 * seed) % 256
            b = (255 - x * 3 - y * 7 + seed) % 256
            if mode == "RGBA":
                a = (255, 128, 1, 200)[(x + y) % 4]
                px[x, y] = (r, g, b, a)
            else:
                px[x, y] = (r, g, b)
    img.save(path)
    return path


def pixels(path):
    """Size and RGBA pixels of an image (RGB reads as opaque RGBA: the host
    may keep an RGB image with an alpha channel)."""
    with Image.open(path) as img:
        return img.size, list(img.convert("RGBA").getdata())


def _srgb_to_linear(c):
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def _linear_to_srgb(v):
    return v * 12.92 if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055


# "gegl:invert" is GEGL's invert-linear: 1 - v on R, G and B in linear
# light, alpha kept, without premultiplication.  On 8-bit sRGB pixels that
# is decode, invert, encode, round to nearest.
INVERT = [int(math.floor(_linear_to_srgb(1.0 - _srgb_to_linear(v / 255.0))
                         * 255.0 + 0.5)) for v in range(256)]


def inverted(pixel):
    return tuple(INVERT[c] for c in pixel[:3]) + tuple(pixel[3:])


def check_inverted(before, after, rect):
    """AFTER is BEFORE with exactly the pixels of RECT (x, y, w, h; None
    for none) inverted."""
    size, old = pixels(before)
    size1, new = pixels(after)
    check_equal(size1, size, "image size")
    width = size[0]
    wrong = []
    for i, (o, n) in enumerate(zip(old, new)):
        x, y = i % width, i // width
        inside = rect is not None and (rect[0] <= x < rect[0] + rect[2]
                                       and rect[1] <= y < rect[1] + rect[3])
        want = inverted(o) if inside else o
        if n != want:
            wrong.append(f"({x},{y}) {'inside' if inside else 'outside'}: "
                         f"was {o}, now {n}, want {want}")
    check(not wrong, f"{len(wrong)} wrong pixels, first: " + "; ".join(wrong[:5]))
