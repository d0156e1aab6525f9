#!/usr/bin/python3
"""vesk-plug-in-runner.exe under Wine with the installed Windows plug-ins:
the help plug-in finds pages in a local manual and in one on an HTTP
server (GIO's own Windows back end, no gvfs), and goat-exercise-demo
inverts an image whose pixels PIL checks; outputs are written only after
a success, the formats this build has no library for are refused, and
Ctrl+C during a run (Wine turns SIGINT into the console's control event)
ends the plug-in and leaves the old output as it was.

    test_runner.py WINE-RUN STACK BINDIR

Prints TAP.
"""

import functools
import http.server
import os
import queue
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # keep the source tree clean
WINE_RUN, STACK, BINDIR = sys.argv[1:4]
# Every run of vesk_runner goes through Wine.
os.environ["VESK_TEST_WRAPPER"] = shlex.join([WINE_RUN, STACK])

ROOT = os.environ["MESON_SOURCE_ROOT"]
sys.path.insert(0, os.path.join(ROOT, "tests", "lib"))
sys.path.insert(0, os.path.join(ROOT, "plug-ins", "help", "tests"))
sys.path.insert(0, os.path.join(ROOT, "extensions", "goat-exercises", "tests"))
from vesk_runner import host_path, procedures, run  # noqa: E402
from vesk_tap import Tap, check, check_equal  # noqa: E402
from help_e2e import index, request, run_extension, write_manual  # noqa: E402
import goattest as gt  # noqa: E402

RUNNER = os.path.join(BINDIR, "vesk-plug-in-runner.exe")
PREFIX = os.path.dirname(BINDIR)
PLUG_INS = os.path.join(PREFIX, "lib", "vesk", "3.0")
HELP = os.path.join(PLUG_INS, "plug-ins", "help", "help.exe")
GOAT = os.path.join(PLUG_INS, "extensions", gt.EXTENSION_ID, "goat-exercise-demo.exe")

TMP = tempfile.TemporaryDirectory(prefix="windows-runner-")
MANUAL = os.path.join(TMP.name, "manual")
write_manual(MANUAL, {
    "en/vesk-help.xml": index({"vesk-main": "index.html", "en-only": "en-only.html"}),
    "de/vesk-help.xml": index({"vesk-main": "start.html", "de-only": "nur-de.html"}),
})


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(
    ("127.0.0.1", 0), functools.partial(QuietHandler, directory=TMP.name))
threading.Thread(target=server.serve_forever, daemon=True).start()


def file_uri(path):
    """A file: URI as Windows programs write it: file:///Z:/..."""
    return "file:///" + host_path(path).replace("\\", "/")


def browse(url):
    return "call web-browser url=" + url


def test_describe():
    r = run([RUNNER, "help"], timeout=120)
    check(r.status == 0 and r.lines[-1] == "exit 0", r, "status 0, the plug-in ended")
    check(r.lines[0] == "plug-in " + host_path(HELP).replace("\\", "\\\\"), r,
          "found by name in the plug-in directory, escaped as any value")
    procs = procedures(r)
    check(list(procs) == ["extension-vesk-help"], r, "its one procedure")
    check(procs["extension-vesk-help"]["kind"] == ["persistent"], r, "persistent")


def serve(uri):
    """The extension with one domain at URI, asked for three pages."""
    r = run_extension(RUNNER, HELP, names=["manual"], uris=[uri], requests=[
        request(help_proc="web-browser", help_domain="manual", help_locales="de"),
        request(help_proc="web-browser", help_domain="manual", help_locales="fr:de",
                help_id="de-only"),
        request(help_proc="web-browser", help_domain="manual", help_locales="de",
                help_id="en-only"),
    ], timeout=120)
    check(r.calls() == [browse(uri + "/de/start.html"), browse(uri + "/de/nur-de.html"),
                        browse(uri + "/en/en-only.html")], r, "the pages, in request order")
    check(r.of("run") == ["run extension-vesk-help-temp status=3"] * 3, r,
          "each request succeeds")
    check(r.status == 0 and r.lines[-1] == "exit 0", r, "status 0, the plug-in ended")
    check("CRITICAL" not in r.stderr and "WARNING" not in r.stderr, r, "nothing logged")
    return r


def test_local_manual():
    r = serve(file_uri(MANUAL))
    check(r.progress() == [], r, "file: domains show no progress")


def test_http_manual():
    r = serve("http://127.0.0.1:%d/manual" % server.server_address[1])
    check([line for line in r.progress() if line.startswith("progress-init ")] ==
          ["progress-init Loading index from 'http://127.0.0.1:%d/manual/%s/vesk-help.xml'"
           % (server.server_address[1], locale) for locale in ("de", "fr", "en")], r,
          "one progress per index loaded over HTTP")


def goat(images, output, selection=None):
    args = gt.runner_args(GOAT, images=images, selection=selection, output=output)
    return run([RUNNER] + args, timeout=180)


def test_goat_inverts():
    for mode in ("RGBA", "RGB"):
        src = gt.fixture_png(os.path.join(TMP.name, f"in-{mode}.png"), mode=mode)
        out = os.path.join(TMP.name, f"out-{mode}.png")
        r = goat([src], out, (5, 3, 17, 11))
        check(r.status == 0, r, f"{mode}: status 0")
        check(r.lines == ["update drawable=2 x=5 y=3 width=17 height=11", "flush",
                          f"run {gt.PROC} status=3", "undo-steps 1", "exit 0"], r,
              f"{mode}: the event lines of Linux")
        gt.check_inverted(src, out, (5, 3, 17, 11))


def test_output_kept_on_failure():
    src = gt.fixture_png(os.path.join(TMP.name, "kept.png"))
    out = os.path.join(TMP.name, "old.png")
    with open(out, "wb") as f:
        f.write(b"the old file")
    r = goat([src], out, (100, 100, 3, 3))
    check(r.status == 1 and r.run_line(gt.PROC) ==
          f"run {gt.PROC} status=1 error={gt.NO_PIXELS}", r, "the procedure fails")
    check("nothing was saved as " in r.stderr, r, "says so")
    with open(out, "rb") as f:
        check_equal(f.read(), b"the old file", "the old file stays")
    check([name for name in os.listdir(TMP.name) if name.startswith(".vesk-save-")] == [],
          r, "no temporary file is left")

    # A success replaces it, through a temporary file that does not stay.
    r = goat([src], out)
    check(r.status == 0, r, "then status 0")
    gt.check_inverted(src, out, (0, 0, 48, 32))
    check([name for name in os.listdir(TMP.name) if name.startswith(".vesk-save-")] == [],
          r, "no temporary file is left")


def test_formats_without_library():
    src = gt.fixture_png(os.path.join(TMP.name, "formats.png"))
    for extension in ("webp", "tif"):
        r = goat([src], os.path.join(TMP.name, "out." + extension))
        check(r.status == 2 and r.lines == [], r, f".{extension}: a usage error, no run")
        check(f"images cannot be saved as .{extension} by this build for Windows, which "
              "has no library for the format; the formats are .png, .jpg, .jpeg"
              in r.stderr, r, f".{extension}: says why")
    # A WebP file as input, by its content.
    webp = os.path.join(TMP.name, "in.webp")
    with open(webp, "wb") as f:
        f.write(b"RIFF\x24\0\0\0WEBPVP8L" + bytes(24))
    r = goat([webp], None)
    check(r.status == 2 and "WebP images cannot be read by this build for Windows" in r.stderr,
          r, "a WebP input is refused, saying why")


def test_interrupted_run():
    # A copy of the test plug-in under a name of this test's own, so that
    # whether it still runs can be told from the other tests' plug-ins.
    plug_in = os.path.join(TMP.name, "interrupted-plug-in.exe")
    shutil.copy(os.path.join(os.environ["MESON_BUILD_ROOT"], "libvesk", "tests",
                             "vesk-test-plug-in.exe"), plug_in)
    src = gt.fixture_png(os.path.join(TMP.name, "interrupted.png"))
    out = os.path.join(TMP.name, "interrupted-out.png")
    with open(out, "wb") as f:
        f.write(b"the old file")
    # The Wine process of the runner is this very process: wine-run and
    # wine replace themselves with it.
    proc = subprocess.Popen([WINE_RUN, STACK, RUNNER, "--image", host_path(src), "--output",
                             host_path(out), "--timeout", "0", host_path(plug_in), "test-hang"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    lines = queue.Queue()

    def read_lines():
        for line in proc.stderr:
            lines.put(line.decode(errors="replace"))

    # Wine's own processes may hold the pipe after the runner ends: lines
    # are read by a thread, and the run is over when the process is.
    threading.Thread(target=read_lines, daemon=True).start()
    seen = []

    def wait_for(text, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                seen.append(lines.get(timeout=0.2))
            except queue.Empty:
                continue
            if text in seen[-1]:
                return True
        return False

    try:
        check(wait_for("about to test-hang", 120), "".join(seen), "the procedure runs")
        proc.send_signal(signal.SIGINT)
        check(wait_for("stopped by Ctrl+C", 60), "".join(seen), "the runner says why it stops")
        status = proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    check_equal(status, 130, "the status of an interruption")
    with open(out, "rb") as f:
        check_equal(f.read(), b"the old file", "the old output stays")
    check([name for name in os.listdir(TMP.name) if name.startswith(".vesk-save-")] == [],
          "".join(seen), "no temporary file is left")
    # The plug-in ends with the runner, within the runner's grace period.
    still = []
    for _ in range(50):
        still = processes_named("interrupted-plug-in")
        if not still:
            break
        time.sleep(0.1)
    check(still == [], still, "the plug-in has ended")


def processes_named(text):
    """The command lines of the processes whose command line holds TEXT."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                line = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if text in line:
            found.append(line)
    return found


if __name__ == "__main__":
    tap = Tap()
    for case in (test_describe, test_local_manual, test_http_manual, test_goat_inverts,
                 test_output_kept_on_failure, test_formats_without_library,
                 test_interrupted_run):
        tap.case(case.__name__, case)
    tap.finish()
