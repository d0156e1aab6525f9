#!/usr/bin/python3
"""Runs on images: drawables over shared memory, the shadow, merging
through the selection, undo steps, updates; inputs decoded completely or
refused, faithful pixel values and colour tags, and an output written only
after success, beside the target and renamed over it.  Pixels and tags are
read back with PIL, not with the runner.

Usage: test_images.py RUNNER TEST-PLUG-IN"""

import io
import os
import random
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import zlib

sys.path.insert(0, os.path.join(os.environ["MESON_SOURCE_ROOT"], "tests", "lib"))
from vesk_tap import Skip, Tap, check  # noqa: E402
from vesk_runner import run, run_measured  # noqa: E402

from PIL import Image, ImageCms, PngImagePlugin  # noqa: E402

RUNNER, PLUG_IN = sys.argv[1], sys.argv[2]
W, H = 9, 7
OLD_OUTPUT = b"the output of an earlier run\n"


def copy_image(source, out, what):
    """Runs the test plug-in's copying procedure from SOURCE to OUT, which
    must succeed; returns the run."""
    r = run([RUNNER, "--image", source, "--output", out, "--arg", "merge=no",
             PLUG_IN, "test-image"])
    check(r.status == 0, r, f"{what}: success")
    return r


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


def leftovers(directory):
    return [n for n in os.listdir(directory)
            if n.startswith(".vesk-save") or n.startswith(".goutputstream")]


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))


def png_header(width, height):
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))


def photo(size=(64, 48)):
    """Every value from 0 to 255 in each channel, dark tones included."""
    image = Image.new("RGB", size)
    image.putdata([((x * 4 + y) % 256, (y * 5 + x * 3) % 256, (x * y) % 256)
                   for y in range(size[1]) for x in range(size[0])])
    return image


# --- drawables, selection, merging ------------------------------------------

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
        check(not os.path.exists(out), r, f"{selection}: a failed run saves nothing")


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


# --- inputs that are refused ------------------------------------------------

def bad_image_cases(tmp):
    """(what, path, reason) for inputs that cannot be decoded completely."""
    good = io.BytesIO()
    photo().save(good, "PNG")
    good = good.getvalue()
    jpeg = io.BytesIO()
    photo((256, 256)).save(jpeg, "JPEG")
    jpeg = jpeg.getvalue()
    cmyk = io.BytesIO()
    photo().convert("CMYK").save(cmyk, "JPEG")

    def write(name, data):
        path = os.path.join(tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    rng = random.Random(12)
    bad_crc = bytearray(good)
    bad_crc[bad_crc.index(b"IHDR") + 4] ^= 0x01
    # Damaged compressed data under a correct checksum.
    start = good.index(b"IDAT") + 4
    length = struct.unpack(">I", good[start - 8:start - 4])[0]
    data = bytearray(good[start:start + length])
    data[2] ^= 0xff
    damaged = (good[:start - 8] + chunk(b"IDAT", bytes(data)) +
               good[start + length + 4:])
    webp = io.BytesIO()
    photo().save(webp, "WEBP")
    webp = webp.getvalue()
    tiff = io.BytesIO()
    photo().save(tiff, "TIFF")
    tiff = tiff.getvalue()
    deflated = io.BytesIO()
    photo().save(deflated, "TIFF", compression="tiff_adobe_deflate")
    deflated = bytearray(deflated.getvalue())
    for i in range(10, 60):  # the strip follows the 8-byte header
        deflated[i] ^= 0x5a
    pgm16 = b"P5\n64 48\n65535\n"
    fifo = os.path.join(tmp, "pipe.png")
    os.mkfifo(fifo)
    os.mkdir(os.path.join(tmp, "folder.png"))
    unknown = "not an image in a known format (PNG, JPEG, TIFF, WebP, binary PGM or PPM)"
    return [
        ("/dev/zero", "/dev/zero", "it is a device, not a file"),
        ("random bytes", write("random.png", bytes(rng.randrange(256) for _ in range(4096))),
         unknown),
        ("text", write("text.png", b"width 20000\nheight 20000\n" * 40), unknown),
        ("empty", write("empty.png", b""), "the file is empty"),
        ("truncated PNG", write("cut.png", good[:len(good) // 2]), "the file ends early"),
        ("PNG without its end", write("noend.png", good[:-12]), "the file ends early"),
        ("PNG with a wrong checksum", write("crc.png", bytes(bad_crc)),
         "damaged PNG data (IHDR: CRC error)"),
        # zlib's own words follow; they differ between its versions.
        ("damaged PNG data", write("damaged.png", damaged), ("damaged PNG data (IDAT: ",)),
        ("truncated JPEG", write("cut.jpg", jpeg[:len(jpeg) // 2]),
         "damaged JPEG data (Premature end of JPEG file)"),
        ("CMYK JPEG", write("cmyk.jpg", cmyk.getvalue()), "CMYK JPEG images are not supported"),
        ("truncated PPM", write("cut.ppm", b"P6\n64 48\n255\n" + bytes(64 * 48)),
         "the file ends early"),
        # Two bytes a sample above 255: half of them is not enough.
        ("16-bit PGM, half its bytes", write("half.pgm", pgm16 + bytes(64 * 48)),
         "the file ends early"),
        ("PGM with a largest value of 0", write("zero.pgm", b"P5\n4 4\n0\n" + bytes(16)),
         "damaged PNM data (a largest value of 0)"),
        ("WebP cut to 100 bytes", write("cut.webp", webp[:100]), "the file ends early"),
        ("WebP that claims more than it holds",
         write("long.webp", b"RIFF" + struct.pack("<I", len(webp) * 4) + webp[8:]),
         "the file ends early"),
        ("WebP whose canvas is not its picture", write("canvas.webp", webp_canvas(webp, 4000)),
         "damaged WebP data (bitstream error)"),
        ("TIFF with its strip cut short", write("cut.tif", tiff[:len(tiff) * 2 // 3]),
         "the file ends early"),
        # What libtiff and zlib say follows; it differs between their versions.
        ("TIFF with damaged deflate data", write("damaged.tif", bytes(deflated)),
         ("damaged image data (",)),
        ("TIFF whose strips hold too little",
         write("short.tif", tiff_file(64, 48, 1, 64 * 48 // 2)),
         "damaged TIFF data (its strips hold 1536 bytes, fewer than its 64x48 pixels take)"),
        ("TIFF header bomb", write("bomb.tif", tiff_file(65536, 4096, 8, 100)),
         "damaged TIFF data (65536x4096 pixels cannot come from 100 bytes of compressed data)"),
        ("progressive JPEG bomb", write("bomb.jpg", progressive_bomb()),
         "it is a progressive JPEG of 16384x16384 pixels, whose decoding takes more than "
         "the limit of 512 MiB"),
        ("header bomb", write("bomb.png", png_header(20000, 20000) +
                              chunk(b"IDAT", zlib.compress(b"")) + chunk(b"IEND", b"")),
         "it is 20000x20000 pixels, more than the limit of 268435456 pixels"),
        ("too wide", write("wide.png", png_header(70000, 1) +
                           chunk(b"IDAT", zlib.compress(b"")) + chunk(b"IEND", b"")),
         "it is 70000x1 pixels, more than the limit of 65536 pixels a side"),
        ("GIF", write("anim.gif", b"GIF89a" + bytes(64)), "GIF images are not supported"),
        ("FIFO", fifo, "it is a named pipe, not a file"),
        ("directory", os.path.join(tmp, "folder.png"), "it is a directory"),
        ("missing", os.path.join(tmp, "missing.png"), "No such file or directory"),
    ]


def webp_canvas(webp, side):
    """WEBP's picture under an extended header whose canvas is SIDE a side."""
    canvas = (b"\0\0\0\0" + struct.pack("<I", side - 1)[:3] +
              struct.pack("<I", side - 1)[:3])
    payload = b"WEBP" + b"VP8X" + struct.pack("<I", len(canvas)) + canvas + webp[12:]
    return b"RIFF" + struct.pack("<I", len(payload)) + payload


def tiff_file(width, height, compression, strip):
    """A grey TIFF of one strip of STRIP bytes under the header's size."""
    tags = [(256, 4, width), (257, 4, height), (258, 3, 8), (259, 3, compression),
            (262, 3, 1), (273, 4, 0), (277, 3, 1), (278, 4, height), (279, 4, strip)]
    start = 8 + 2 + 12 * len(tags) + 4
    tags[5] = (273, 4, start)
    directory = struct.pack("<H", len(tags)) + b"".join(
        struct.pack("<HHII", tag, kind, 1, value) for tag, kind, value in tags)
    return b"II*\0" + struct.pack("<I", 8) + directory + b"\0\0\0\0" + bytes(strip)


def progressive_bomb():
    """A small progressive JPEG whose header says 16384x16384."""
    small = io.BytesIO()
    photo((16, 16)).save(small, "JPEG", progressive=True, subsampling=0)
    data = bytearray(small.getvalue())
    frame = data.index(b"\xff\xc2")
    data[frame + 5:frame + 9] = struct.pack(">HH", 16384, 16384)
    return bytes(data)


def test_bad_images(tmp):
    out = os.path.join(tmp, "out.png")
    for what, path, reason in bad_image_cases(tmp):
        with open(out, "wb") as f:
            f.write(OLD_OUTPUT)
        # The timeout only keeps a hanging runner from stalling the suite.
        r = run_measured([RUNNER, "--image", path, "--output", out, PLUG_IN, "test-image"],
                         timeout=60)
        # Far below what decoding a header's claim would take (1 GiB and more).
        check(r.peak_mib < 900, r, f"{what}: refused from the header ({r.peak_mib:.0f} MiB)")
        check(r.status == 2, r, f"{what}: refused with status 2")
        check(r.stdout == "", r, f"{what}: the procedure does not run")
        lines = r.stderr.splitlines()
        first = f"vesk-plug-in-runner: cannot read image {path}: "
        check(len(lines) == 2 and (lines[0].startswith(first + reason[0])
                                   if isinstance(reason, tuple) else lines[0] == first + reason),
              r, f"{what}: the reason")
        check(lines[1] == f"vesk-plug-in-runner: nothing was saved as {out}: the run stopped "
              "at the error above", r, f"{what}: nothing saved")
        with open(out, "rb") as f:
            check(f.read() == OLD_OUTPUT, r, f"{what}: the old output is untouched")
        check(leftovers(tmp) == [], r, f"{what}: no temporary file")


def test_second_image_refused(tmp):
    good = make_png(tmp)
    empty = os.path.join(tmp, "empty.png")
    open(empty, "wb").close()
    r = run([RUNNER, "--image", good, "--image", empty, PLUG_IN, "test-image"])
    check(r.status == 2 and r.stdout == "", r, "refused before the run")
    check(f"cannot read image {empty}: the file is empty" in r.stderr, r,
          "the second file is named")


# --- outputs that are refused -----------------------------------------------

def test_bad_outputs(tmp):
    image = make_png(tmp)
    os.mkdir(os.path.join(tmp, "folder.png"))
    os.mkfifo(os.path.join(tmp, "pipe.png"))
    readonly = os.path.join(tmp, "readonly")
    os.mkdir(readonly)
    os.chmod(readonly, 0o555)
    formats = ".png, .jpg, .jpeg, .tif, .tiff, .webp"
    # Without CAP_DAC_OVERRIDE root is held to the permission bits.
    no_override = ["setpriv", "--inh-caps=-all", "--bounding-set=-dac_override"]
    cases = [
        ("", "the name is empty", []),
        (os.path.join(tmp, "folder.png"), "it is a directory", []),
        (os.path.join(tmp, "new") + "/", "it names a directory", []),
        (os.path.join(tmp, "pipe.png"), "it is a named pipe, not a file", []),
        ("/dev/null", "it is a device, not a file", []),
        (os.path.join(tmp, "no", "such", "out.png"),
         f"the directory {os.path.join(tmp, 'no', 'such')} does not exist", []),
        (os.path.join(readonly, "out.png"),
         f"the directory {readonly} is not writable: Permission denied", no_override),
        (os.path.join(tmp, "out.xyz"),
         f"images cannot be saved as .xyz; the formats are {formats}", []),
        (os.path.join(tmp, "out"),
         f"the name has no extension to give the format ({formats})", []),
        (os.path.join(tmp, ".png"),
         f"the name has no extension to give the format ({formats})", []),
    ]
    for out, reason, prefix in cases:
        before = sorted(os.listdir(tmp)), sorted(os.listdir(readonly))
        r = run(prefix + [RUNNER, "--image", image, "--output", out, PLUG_IN, "test-image"])
        check(r.status == 2, r, f"{out!r}: a usage error")
        check(r.stdout == "", r, f"{out!r}: checked before the run")
        check(r.stderr == f"vesk-plug-in-runner: cannot save as {out}: {reason}\n", r,
              f"{out!r}: the reason")
        check((sorted(os.listdir(tmp)), sorted(os.listdir(readonly))) == before, r,
              f"{out!r}: nothing written")
    check(stat.S_ISFIFO(os.stat(os.path.join(tmp, "pipe.png")).st_mode), None,
          "the pipe stays a pipe")


def test_no_save_unless_success(tmp):
    image = make_png(tmp)
    out = os.path.join(tmp, "out.png")
    cases = [
        # what, arguments, status, reason
        ("failure", ["--selection", "50,50,1,1", "test-image"], 1,
         "the procedure did not succeed (status 1)"),
        ("cancel", ["test-echo", "--arg", "status=cancel"], 1, "the procedure was cancelled"),
        ("crash", ["test-crash"], 3, "the plug-in failed"),
        ("early exit", ["test-early-exit"], 3, "the plug-in failed"),
        ("hang", ["--timeout", "1", "test-hang"], 3, "the plug-in failed"),
    ]
    for what, args, status, reason in cases:
        with open(out, "wb") as f:
            f.write(OLD_OUTPUT)
        os.chmod(out, 0o640)
        procedure = args[-1] if not args[-1].startswith("status=") else args[0]
        rest = [a for a in args if a != procedure]
        r = run([RUNNER, "--image", image, "--output", out, *rest, PLUG_IN, procedure])
        check(r.status == status, r, f"{what}: status {status}")
        check(f"vesk-plug-in-runner: nothing was saved as {out}: {reason}\n" in r.stderr, r,
              f"{what}: says why nothing was saved")
        with open(out, "rb") as f:
            check(f.read() == OLD_OUTPUT, r, f"{what}: the old output is untouched")
        check(stat.S_IMODE(os.stat(out).st_mode) == 0o640, r, f"{what}: mode untouched")
        check(leftovers(tmp) == [], r, f"{what}: no temporary file")


# Mounts a filesystem of 1 MiB in a mount namespace of its own, puts an
# old output on it and fills it to 64 KiB of the end; then runs the rest
# of the arguments and copies the old output and the directory's listing
# out.
FULL_DISK = """
mount -t tmpfs -o size=1m vesk-full "$1" || exit 97
cd "$1" || exit 97
cat "$3/old" > "$2"
dd if=/dev/zero of=filler bs=4096 2>/dev/null
truncate -s -64K filler
name=$2 back=$3
shift 3
"$@"
status=$?
ls -A > "$back/listing"
cat "$name" > "$back/old"
exit $status
"""


def test_full_disk(tmp):
    # Every format fails alike when a write fails: status 2, the old file
    # as it was, no temporary file left.
    source = os.path.join(tmp, "noise.png")
    rng = random.Random(7)
    Image.frombytes("RGB", (600, 600), rng.randbytes(600 * 600 * 3)).save(source)
    cases = [
        ("out.png", ("No space left on device",)),
        ("out.jpg", ("cannot write JPEG data (Output file write error --- out of disk space?)",)),
        ("out.tif", ("GEGL's gegl:tiff-save could not write the file: ", "prefix")),
        ("out.webp", ("GEGL's gegl:webp-save could not write the file: Error writing to "
                      "file: No space left on device",)),
    ]
    for name, reason in cases:
        mount = tempfile.mkdtemp(dir=tmp)
        back = tempfile.mkdtemp(dir=tmp)
        with open(os.path.join(back, "old"), "wb") as f:
            f.write(OLD_OUTPUT)
        out = os.path.join(mount, name)
        r = run(["unshare", "--user", "--map-root-user", "--mount", "sh", "-c", FULL_DISK,
                 "full-disk", mount, name, back, os.path.abspath(RUNNER), "--image", source,
                 "--output", out, "--arg", "merge=no", os.path.abspath(PLUG_IN), "test-image"],
                timeout=120)
        if r.status == 97 or (r.status == 1 and "unshare" in r.stderr):
            raise Skip("cannot mount a small filesystem here: " + r.stderr.strip())
        check(r.status == 2, r, f"{name}: status 2")
        last = r.stderr.splitlines()[-1] if r.stderr else ""
        said = f"vesk-plug-in-runner: nothing was saved as {out}: {reason[0]}"
        check(last.startswith(said) if len(reason) > 1 else last == said, r,
              f"{name}: the reason")
        check("WARNING" not in r.stderr, r, f"{name}: no warnings of GEGL's")
        with open(os.path.join(back, "old"), "rb") as f:
            check(f.read() == OLD_OUTPUT, r, f"{name}: the old output is untouched")
        with open(os.path.join(back, "listing")) as f:
            check(f.read().split() == ["filler", name], r, f"{name}: no temporary file")


def test_replace_keeps_mode(tmp):
    image = make_png(tmp)
    out = os.path.join(tmp, "out.png")
    with open(out, "wb") as f:
        f.write(OLD_OUTPUT)
    os.chmod(out, 0o600)
    r, _ = run_image(tmp, images=[image])
    check(r.status == 0, r, "saved")
    check(stat.S_IMODE(os.stat(out).st_mode) == 0o600, r, "mode 600 kept")
    check(changed(image, out) == area(0, 0, W, H), r, "the new pixels")
    check(leftovers(tmp) == [], r, "no temporary file")

    fresh = os.path.join(tmp, "fresh.png")
    old_mask = os.umask(0o027)
    try:
        r = run([RUNNER, "--image", image, "--output", fresh, PLUG_IN, "test-image"])
    finally:
        os.umask(old_mask)
    check(stat.S_IMODE(os.stat(fresh).st_mode) == 0o640, r, "a new file follows the umask")


# --- faithful values and tags -----------------------------------------------

def tagged_pngs(tmp):
    """(what, path, the PIL info keys and values the output must keep)."""
    srgb_chrm = struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000)
    other_chrm = struct.pack(">8I", 34570, 35850, 73470, 26530, 15960, 84040, 3660, 10)
    icc = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    cases = [
        ("untagged", [], {}),
        ("sRGB chunk", [(b"sRGB", b"\x00")], {"srgb": 0}),
        ("gAMA 1/2.2 with sRGB's cHRM", [(b"gAMA", struct.pack(">I", 45455)),
                                          (b"cHRM", srgb_chrm)], {"gamma": 0.45455}),
        ("gAMA 1/2.2 alone", [(b"gAMA", struct.pack(">I", 45455))], {"gamma": 0.45455}),
        ("gAMA 1/1.8", [(b"gAMA", struct.pack(">I", 55556))], {"gamma": 0.55556}),
        ("other chromaticities", [(b"gAMA", struct.pack(">I", 45455)),
                                  (b"cHRM", other_chrm)],
         {"chromaticity": tuple(v / 100000 for v in struct.unpack(">8I", other_chrm))}),
        ("ICC profile", "icc", {"icc_profile": icc}),
    ]
    result = []
    for number, (what, chunks, keep) in enumerate(cases):
        path = os.path.join(tmp, f"tagged{number}.png")
        for mode in ("RGB", "RGBA"):
            image = photo()
            if mode == "RGBA":
                image.putalpha(Image.new("L", image.size, 200))
            info = PngImagePlugin.PngInfo()
            extra = {}
            if chunks == "icc":
                extra["icc_profile"] = icc
            else:
                for kind, data in chunks:
                    info.add(kind, data)
            name = path.replace(".png", f"-{mode}.png")
            image.save(name, pnginfo=info, **extra)
            result.append((f"{what}, {mode}", name, mode, keep))
    return result


def test_png_round_trips(tmp):
    out = os.path.join(tmp, "out.png")
    for what, path, mode, keep in tagged_pngs(tmp):
        r = copy_image(path, out, what)
        before, after = Image.open(path), Image.open(out)
        check(after.mode == mode, r, f"{what}: 8-bit {mode}, not {after.mode}")
        check(list(after.getdata()) == list(before.getdata()), r,
              f"{what}: every value unchanged")
        for key, value in keep.items():
            got = after.info.get(key)
            same = (abs(got - value) < 1e-5 if isinstance(value, float) else
                    got is not None and all(abs(a - b) < 1e-5 for a, b in zip(got, value))
                    if isinstance(value, tuple) else got == value)
            check(same, r, f"{what}: {key} kept ({got!r}, not {value!r})")
        if not keep:
            check(not {"gamma", "srgb", "icc_profile", "chromaticity"} & set(after.info), r,
                  f"{what}: no tag added")


def interlaced_png(image):
    """An Adam7-interlaced 8-bit RGBA PNG of IMAGE, which PIL cannot write."""
    width, height = image.size
    pixels = image.load()
    raw = b""
    for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4),
                           (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)):
        for y in range(y0, height, dy):
            row = b"".join(bytes(pixels[x, y]) for x in range(x0, width, dx))
            if row:
                raw += b"\0" + row
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 1)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def test_png_kinds(tmp):
    """Every PNG colour type becomes the RGBA that PIL reads from it."""
    base = photo((13, 11))
    rgba = base.copy()
    rgba.putalpha(Image.new("L", base.size, 77))
    gray16 = Image.new("I;16", (13, 11))
    samples = [(x * 5000 + y * 300) % 65536 for y in range(11) for x in range(13)]
    gray16.putdata(samples)
    # libpng scales 16-bit samples to 8 with rounding.
    scaled = [((v * 255 + 32895) >> 16,) * 3 + (255,) for v in samples]
    cases = [
        ("interlaced RGBA", interlaced_png(rgba), list(rgba.getdata())),
        ("palette with transparency", None, None),
        ("grey with alpha", None, None),
        ("16-bit grey", None, scaled),
    ]
    out = os.path.join(tmp, "out.png")
    for what, data, expect in cases:
        path = os.path.join(tmp, "kind.png")
        if what == "palette with transparency":
            base.convert("P").save(path, transparency=3)
        elif what == "grey with alpha":
            rgba.convert("LA").save(path)
        elif what == "16-bit grey":
            gray16.save(path)
        else:
            with open(path, "wb") as f:
                f.write(data)
        if expect is None:
            expect = list(Image.open(path).convert("RGBA").getdata())
        r = copy_image(path, out, what)
        check(list(Image.open(out).convert("RGBA").getdata()) == expect, r,
              f"{what}: the values PIL reads")


def test_jpeg_round_trips(tmp):
    icc = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    cases = [("untagged", {}), ("ICC profile", {"icc_profile": icc})]
    for what, extra in cases:
        path = os.path.join(tmp, "in.jpg")
        photo().save(path, quality=92, **extra)
        decoded = list(Image.open(path).convert("RGB").getdata())
        for out_name in ("out.png", "out.jpg"):
            out = os.path.join(tmp, out_name)
            r = copy_image(path, out, f"{what} to {out_name}")
            after = Image.open(out)
            check(after.mode == "RGB", r, f"{what} to {out_name}: 8-bit RGB")
            check(after.info.get("icc_profile") == extra.get("icc_profile"), r,
                  f"{what} to {out_name}: the tag is carried")
            if out_name == "out.png":
                check(list(after.getdata()) == decoded, r,
                      f"{what}: the values libjpeg decodes")


def test_output_formats(tmp):
    source = os.path.join(tmp, "in.png")
    photo().save(source)
    values = list(Image.open(source).getdata())
    cases = [
        # name, PIL's format, lossless
        ("out.png", "PNG", True), ("OUT.PNG", "PNG", True),
        ("out.jpg", "JPEG", False), ("out.jpeg", "JPEG", False),
        ("out.tif", "TIFF", True), ("out.tiff", "TIFF", True),
        ("out.webp", "WEBP", False),
    ]
    for name, pil_format, lossless in cases:
        out = os.path.join(tmp, name)
        r = copy_image(source, out, name)
        after = Image.open(out)
        check(after.format == pil_format and after.size == (64, 48), r,
              f"{name}: a {pil_format} file, not {after.format}")
        check(after.mode == "RGB", r, f"{name}: 8-bit RGB without alpha, not {after.mode}")
        if lossless:
            check(list(after.getdata()) == values, r, f"{name}: values unchanged")
        check(leftovers(tmp) == [], r, f"{name}: no temporary file")


def test_tags_in_other_formats(tmp):
    """JPEG and TIFF carry a tag only as an ICC profile: the input's own, or
    one made from its gamma; WebP from GEGL carries none, and says so."""
    icc = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    untagged = os.path.join(tmp, "untagged.png")
    photo().save(untagged)
    with_icc = os.path.join(tmp, "icc.png")
    photo().save(with_icc, icc_profile=icc)
    gamma = os.path.join(tmp, "gamma.png")
    info = PngImagePlugin.PngInfo()
    info.add(b"gAMA", struct.pack(">I", 55556))
    photo().save(gamma, pnginfo=info)

    def save(source, name):
        out = os.path.join(tmp, name)
        r = copy_image(source, out, f"{source} as {name}")
        return r, Image.open(out).info.get("icc_profile")

    for name in ("out.jpg", "out.tif"):
        r, got = save(with_icc, name)
        # GEGL writes the profile as babl rebuilds it from the colour space.
        check(got == icc if name == "out.jpg" else got is not None, r,
              f"{name}: the input's profile")
        _, plain = save(untagged, name)
        r, got = save(gamma, name)
        check(got is not None and got != plain, r, f"{name}: a profile made from the gamma")
        if name == "out.tif":
            check(list(Image.open(os.path.join(tmp, name)).getdata()) ==
                  list(photo().getdata()), r, f"{name}: values unconverted")
        check("cannot carry" not in r.stderr, r, f"{name}: nothing lost, nothing said")
    r, got = save(gamma, "out.webp")
    out = os.path.join(tmp, "out.webp")
    check(got is None and r.stderr.endswith(
        f"vesk-plug-in-runner: {out}: .webp files cannot carry a gamma of 1/1.80; "
        "the values are saved as they are, untagged\n"), r, "WebP: the loss is reported")


def test_other_inputs(tmp):
    image = photo()
    out = os.path.join(tmp, "out.png")
    for name in ("in.tif", "in.ppm", "in.pgm", "in.webp"):
        path = os.path.join(tmp, name)
        (image.convert("L") if name.endswith("pgm") else image).save(path, lossless=True)
        expect = list(Image.open(path).convert("RGB").getdata())
        r = copy_image(path, out, name)
        check(list(Image.open(out).convert("RGB").getdata()) == expect, r,
              f"{name}: values unchanged")


def test_flipping_symlink(tmp):
    # The name flips between a TIFF and a named pipe while the runner reads
    # it: what was checked is what is read, so no run blocks on the pipe.
    real = os.path.join(tmp, "real.tif")
    photo().save(real)
    pipe = os.path.join(tmp, "pipe")
    os.mkfifo(pipe)
    link = os.path.join(tmp, "flip.tif")
    os.symlink(real, link)
    done = threading.Event()

    def flip():
        turn = 0
        while not done.is_set():
            os.symlink(pipe if turn % 2 == 0 else real, link + ".new")
            os.replace(link + ".new", link)
            turn += 1

    flipper = threading.Thread(target=flip)
    flipper.start()
    try:
        for attempt in range(40):
            r = run([RUNNER, "--image", link, "--arg", "merge=no", PLUG_IN, "test-image"],
                    timeout=60)
            if r.status == 2:
                check(r.stderr == f"vesk-plug-in-runner: cannot read image {link}: it is a "
                      "named pipe, not a file\n", r, f"run {attempt}: the pipe is refused")
            else:
                check(r.status == 0 and "run test-image status=3" in r.lines, r,
                      f"run {attempt}: the TIFF is read")
    finally:
        done.set()
        flipper.join()


def primaries(icc):
    """The colorants of an ICC profile (its description may vary)."""
    profile = ImageCms.ImageCmsProfile(io.BytesIO(icc)).profile
    return profile.red_colorant, profile.green_colorant, profile.blue_colorant


def test_unusable_icc(tmp):
    # A JPEG whose ICC marker holds no profile: dropped at load with a
    # note, and every output saves the values untagged.
    plain = io.BytesIO()
    photo().save(plain, "JPEG", quality=95)
    plain = plain.getvalue()
    marker = b"ICC_PROFILE\0\x01\x01" + struct.pack(">I", 1024) + bytes(196)
    plain_path = os.path.join(tmp, "plain.jpg")
    with open(plain_path, "wb") as f:
        f.write(plain)
    source = os.path.join(tmp, "bad-icc.jpg")
    with open(source, "wb") as f:
        f.write(plain[:2] + b"\xff\xe2" + struct.pack(">H", len(marker) + 2) + marker +
                plain[2:])
    note = (f"vesk-plug-in-runner: {source}: its ICC profile cannot be used (profile "
            "'ICC profile': 400h: length does not match profile); its values are taken as "
            "they are, untagged\n")
    for name in ("out.png", "out.tif", "out.jpg", "out.webp"):
        out = os.path.join(tmp, name)
        r = copy_image(source, out, name)
        check(r.stderr.count(note) == 1, r, f"{name}: the note, once")
        # Saved as an input without a profile is (GEGL's TIFF saver labels
        # such values with its sRGB profile).
        untagged = os.path.join(tmp, "plain-" + name)
        copy_image(plain_path, untagged, name)
        got, want = (Image.open(path).info.get("icc_profile") for path in (out, untagged))
        check(got == want or primaries(got) == primaries(want), r, f"{name}: saved untagged")


# --- signals ------------------------------------------------------------------

def children(pid):
    """The processes whose parent is PID."""
    found = []
    for child in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{child}/stat") as f:
                # The parent follows the name, which is in parentheses.
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(child))
        except (OSError, IndexError, ValueError):
            continue
    return found


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def test_signal_during_run(tmp):
    image = make_png(tmp)
    out = os.path.join(tmp, "out.png")
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        with open(out, "wb") as f:
            f.write(OLD_OUTPUT)
        proc = subprocess.Popen([RUNNER, "--image", image, "--output", out, "--timeout", "0",
                                 PLUG_IN, "test-hang"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        seen = []
        for line in proc.stderr:
            seen.append(line)
            if "about to test-hang" in line:
                break
        plug_ins = children(proc.pid)
        proc.send_signal(number)
        rest = proc.stderr.read()
        proc.wait(timeout=60)
        proc.stdout.close()
        proc.stderr.close()
        what = f"{signal.Signals(number).name} during a run"
        detail = "".join(seen) + rest
        check(proc.returncode == 128 + number, detail,
              f"{what}: status {128 + number}, not {proc.returncode}")
        check(f"stopped by signal {signal.Signals(number).name[3:]}" in rest, detail,
              f"{what}: says so")
        with open(out, "rb") as f:
            check(f.read() == OLD_OUTPUT, detail, f"{what}: the old output is untouched")
        check(leftovers(tmp) == [], detail, f"{what}: no temporary file")
        check(plug_ins != [], detail, f"{what}: the plug-in was found")
        check(not any(running(pid) for pid in plug_ins), detail,
              f"{what}: the plug-in has ended")


def test_signal_during_save(tmp):
    # Noise does not compress, so the save lasts long enough to be caught.
    side = 3000
    image = os.path.join(tmp, "noise.png")
    Image.frombytes("RGB", (side, side), random.Random(5).randbytes(side * side * 3)).save(
        image, compress_level=0)
    out = os.path.join(tmp, "out.png")
    for number in (signal.SIGTERM, signal.SIGINT):
        with open(out, "wb") as f:
            f.write(OLD_OUTPUT)
        proc = subprocess.Popen([RUNNER, "--image", image, "--output", out, "--arg", "merge=no",
                                 PLUG_IN, "test-image"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        caught = False
        while proc.poll() is None:
            if leftovers(tmp):
                proc.send_signal(number)
                caught = True
                break
        err = proc.communicate(timeout=120)[1].decode(errors="replace")
        what = f"{signal.Signals(number).name} during a save"
        check(caught, err, f"{what}: the save was seen under way")
        check(proc.returncode == 128 + number, err,
              f"{what}: status {128 + number}, not {proc.returncode}")
        with open(out, "rb") as f:
            check(f.read() == OLD_OUTPUT, err, f"{what}: the old output is untouched")
        check(leftovers(tmp) == [], err, f"{what}: the temporary file is removed")


def main():
    tap = Tap()
    for test in (test_selection, test_empty_selection, test_merge_choices, test_drawables,
                 test_gray, test_bad_images, test_second_image_refused, test_bad_outputs,
                 test_no_save_unless_success, test_full_disk, test_replace_keeps_mode, test_png_round_trips,
                 test_png_kinds, test_jpeg_round_trips, test_output_formats, test_tags_in_other_formats,
                 test_other_inputs, test_flipping_symlink, test_unusable_icc,
                 test_signal_during_run, test_signal_during_save):
        workdir = tempfile.mkdtemp(prefix="vesk-images-test-")
        try:
            tap.case(test.__name__, test, workdir)
        finally:
            os.chmod(workdir, 0o755)
            shutil.rmtree(workdir, ignore_errors=True)
    tap.finish()


if __name__ == "__main__":
    main()
