#!/usr/bin/python3
"""End-to-end tests of vesk-debug-tool-3.2, driven as a person would:
through the accessibility bus, the clipboard (read back with xclip), the
desktop's URL handler and the window manager's close.

    test_dialog.py TOOL SCENARIO

Runs inside tests/lib/with-display.  Exit 0: pass, 77: skip.  With
VESK_TEST_SCREENSHOTS naming a directory, each dialog state is saved there.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.environ["MESON_SOURCE_ROOT"], "tests", "lib"))
import pyatspi  # noqa: E402
import vesk_atspi as ui  # noqa: E402
import vesk_xdg  # noqa: E402

APP = "vesk-debug-tool-3.2"
TITLE = "VESK Crash Debug"
TRACKER_URL = os.environ.get("VESK_TEST_TRACKER_URL", "")
DOWNLOAD_URL = os.environ.get("VESK_TEST_DOWNLOAD_URL", "")
SAMPLE = os.path.join(os.environ["MESON_SOURCE_ROOT"], "app-tools", "data", "sample-crash.txt")
HEADER_START = ("<!-- Copy-paste this whole debug data to report to developers -->\n"
                "\n\n```\nQuillmere version 3.2.0-RC3\ngit-describe: VESK_3_2_0_RC3\n")
REPORT_BUTTONS = ["Copy Bug Information", "Open Bug Tracker", "Close", "Restart VESK"]
UPDATE_BUTTONS = ["Go to Download page", "Close", "Restart VESK"]


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def wait_until(probe, what, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if probe():
            return
        time.sleep(0.1)
    raise Failure(f"{what} within {timeout} s")


class Tool:
    """One run of the tool in a temporary directory of its own."""

    def __init__(self, tool, tmp, args, env=None, cwd=None):
        self.env = dict(os.environ)
        self.env.update(env or {})
        self.proc = subprocess.Popen([tool, *args], env=self.env, cwd=cwd or tmp,
                                     stdout=subprocess.PIPE)
        self.app = ui.wait_for_app(APP)

    def wait(self, timeout=15):
        try:
            out, _ = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.communicate()
            raise Failure("the tool did not end")
        return self.proc.returncode, out

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()

    def button(self, name):
        return ui.find(self.app, "push button", name)

    def report(self):
        return ui.text_of(ui.find(self.app, "text", showing=False))


def shot(name):
    """With VESK_TEST_SCREENSHOTS set to a directory, the screen goes there
    as NAME.png, for a person to look at."""
    where = os.environ.get("VESK_TEST_SCREENSHOTS")
    if where:
        time.sleep(0.5)  # let the last change draw
        ui.screenshot(os.path.join(where, name + ".png"))


def clipboard():
    """The clipboard's text as UTF-8 bytes, None while it holds none."""
    p = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
    return p.stdout if p.returncode == 0 else None


def expected_block(message, trace):
    return f"\n> {message}\n\nStack trace:\n```\n{trace}\n```"


# ---- scenarios ----

def reporting_layout(tool, tmp):
    """Texts, buttons in order, copying twice, the bug tracker, Close."""
    env, record = vesk_xdg.url_handler(tmp)
    with open(SAMPLE) as f:
        trace = f.read()
    t = Tool(tool, tmp, ["/nonexistent/vesk-3.2", "4242", "Segmentation fault",
                         "the image window was closed while painting", SAMPLE], env)
    try:
        message = "Segmentation fault: the image window was closed while painting"
        ui.find(t.app, "push button", "Restart VESK")
        check(ui.button_names(t.app) == REPORT_BUTTONS, f"buttons {ui.button_names(t.app)}")
        labels = ui.texts(t.app)
        check(f"VESK crashed with a fatal error: {message}" in labels, f"headline in {labels}")
        check(any(x.startswith("To help us improve VESK") and '"Copy Bug Information"' in x
                  and "inconsistent state" not in x for x in labels), f"crash steps in {labels}")
        check(any(x.startswith("You can also close the dialog directly") for x in labels),
              "reporting footnote")
        shot("reporting-layout")
        report = t.report()
        check(report.startswith(HEADER_START), "report header")
        check(report.endswith(expected_block(message, trace)), "message block")

        for _ in range(2):
            t.proc.poll()
            check(t.proc.returncode is None, "the dialog stays open after copying")
            ui.press(t.button("Copy Bug Information"))
            wait_until(lambda: clipboard() == report.encode(), "the whole report on the clipboard")

        ui.press(t.button("Open Bug Tracker"))
        wait_until(lambda: vesk_xdg.recorded(record) == [TRACKER_URL], "the tracker URL reached the handler")
        check(t.proc.poll() is None, "the dialog stays open after opening the tracker")

        ui.press(t.button("Close"))
        status, out = t.wait()
        check(status == 0, f"status {status} after Close")
        check(out == b"", f"nothing printed, got {out!r}")
    finally:
        t.kill()


def update_layout(tool, tmp):
    """Eight arguments: the update notice, the folded report and its copy
    button, the download page."""
    env, record = vesk_xdg.url_handler(tmp)
    t = Tool(tool, tmp, ["/nonexistent/vesk-3.2", "17", "Abort", "assertion failed", SAMPLE,
                         "3.2.4", "1766000000"], env)
    try:
        ui.find(t.app, "push button", "Restart VESK")
        check(ui.button_names(t.app) == UPDATE_BUTTONS, f"buttons {ui.button_names(t.app)}")
        labels = ui.texts(t.app)
        check(any(x.startswith("A new version of VESK (3.2.4) was released on ")
                  and x.endswith(".\nIt is recommended to update.") for x in labels),
              f"update notice in {labels}")
        check("You are running an unsupported version!" in labels, "unsupported footnote")
        check(not ui.find_all(t.app, "text"), "the report is folded away")
        shot("update-layout")

        ui.press(ui.find(t.app, "toggle button", "See bug details"))
        copy = ui.find(t.app, "push button", "Copy Bug Information")
        check(ui.button_names(t.app) == ["Copy Bug Information"] + UPDATE_BUTTONS,
              f"copy button inside the expander: {ui.button_names(t.app)}")
        shot("update-layout-details")
        report = t.report()
        ui.press(copy)
        wait_until(lambda: clipboard() == report.encode(), "the report on the clipboard")
        check(report.endswith(expected_block("Abort: assertion failed",
                                             open(SAMPLE).read())), "message block")

        ui.press(t.button("Go to Download page"))
        wait_until(lambda: vesk_xdg.recorded(record) == [DOWNLOAD_URL], "the download URL reached the handler")
        check(t.proc.poll() is None, "the dialog stays open")

        ui.close_window(TITLE)
        status, _ = t.wait()
        check(status == 0, f"status {status} after the window manager's close")
    finally:
        t.kill()


def restart(tool, tmp):
    """Restart VESK starts PROGRAM; a relative name that does not exist
    starts nothing, not even a program of that name on PATH."""
    marker = os.path.join(tmp, "restarted.txt")
    host = os.path.join(tmp, "fake-vesk")
    with open(host, "w") as f:
        f.write(f'#!/bin/sh\necho "restarted $#" > "{marker}"\n')
    os.chmod(host, 0o755)

    t = Tool(tool, tmp, [host, "1", "Segmentation fault", "x", SAMPLE])
    try:
        ui.press(t.button("Restart VESK"))
        status, _ = t.wait()
        check(status == 0, f"status {status} after Restart")
        wait_until(lambda: vesk_xdg.recorded(marker) == ["restarted 0"], "the host restarted without arguments")
    finally:
        t.kill()

    os.remove(marker)
    bindir = os.path.join(tmp, "bin")
    os.makedirs(bindir)
    shutil.copy(host, os.path.join(bindir, "vesk-missing"))
    t = Tool(tool, tmp, ["vesk-missing", "1", "Segmentation fault", "x", SAMPLE],
             {"PATH": bindir + os.pathsep + os.environ["PATH"]})
    try:
        ui.press(t.button("Restart VESK"))
        status, _ = t.wait()
        check(status == 0, f"status {status} after Restart of a missing program")
        time.sleep(1)
        check(not os.path.exists(marker), "nothing was started")
    finally:
        t.kill()


def escape(tool, tmp):
    """Escape closes the dialog with status 0."""
    t = Tool(tool, tmp, ["/nonexistent/vesk-3.2", "1", "Segmentation fault", "x", SAMPLE])
    try:
        ui.find(t.app, "push button", "Restart VESK")
        ui.key("Escape", window_title=TITLE)
        status, _ = t.wait()
        check(status == 0, f"status {status} after Escape")
    finally:
        t.kill()


def german(tool, tmp):
    """The dialog in German; the version report stays unlocalized."""
    t = Tool(tool, tmp, ["/nonexistent/vesk-3.2", "1", "Segmentation fault", "boom", SAMPLE],
             {"LANGUAGE": "de", "VESK_LOCALE_DIR": os.path.join(os.environ["MESON_BUILD_ROOT"], "po")})
    try:
        ui.find(t.app, "push button", "VESK neu starten")
        check(ui.button_names(t.app) == ["Fehlerinformationen kopieren", "Fehlerdatenbank öffnen",
                                         "Schließen", "VESK neu starten"],
              f"buttons {ui.button_names(t.app)}")
        labels = ui.texts(t.app)
        check("VESK ist mit einem schweren Fehler abgestürzt: Segmentation fault: boom" in labels,
              f"German headline in {labels}")
        check(any(x.startswith("Um uns zu helfen") and '"Fehlerinformationen kopieren"' in x
                  for x in labels), "German crash steps")
        shot("german")
        report = t.report()
        check(report.startswith("<!-- Kopieren Sie diese gesamten Fehlerdaten"), "German comment")
        check("\nQuillmere version 3.2.0-RC3\n" in report, "unlocalized version line")
        check("\nusing GLib version " in report and "verwendet" not in report,
              "unlocalized library lines")
        ui.close_window("VESK-Absturzbericht")
        status, _ = t.wait()
        check(status == 0, f"status {status}")
    finally:
        t.kill()


def odd_arguments(tool, tmp):
    """Numbers that are no numbers, dates that cannot be, invalid UTF-8, a
    zero byte in the trace and texts that look like GTK options."""
    bad_trace = os.path.join(tmp, "bad-trace.txt")
    with open(bad_trace, "wb") as f:
        f.write(b"#0 0x1 in paint (name=\"caf\xc3\xa9 \xff\xfe\") at x.c:1\n#1 main ()\0#2 after")
    cases = [
        (["abc", "3.2.4", "0"], "A new version of VESK (3.2.4) is available."),
        (["-5", "3.2.4", "-1"], "A new version of VESK (3.2.4) is available."),
        (["4242", "", "99999999999999999"], "A new version of VESK () is available."),
        (["12x", "3.2.4", "soon"], "A new version of VESK (3.2.4) is available."),
    ]
    for (pid, version, stamp), notice in cases:
        t = Tool(tool, tmp, [b"/nonexistent/vesk-3.2", pid.encode(), b"Bus \xff error",
                             b"--display=:4711 --gtk-module=vesk-nowhere", bad_trace.encode(),
                             version.encode(), stamp.encode()])
        try:
            ui.find(t.app, "push button", "Restart VESK")
            labels = ui.texts(t.app)
            check(any(x.startswith(notice) for x in labels), f"{notice!r} in {labels}")
            shot(f"odd-arguments-{stamp}")
            check("VESK crashed with a fatal error: Bus \ufffd error: "
                  "--display=:4711 --gtk-module=vesk-nowhere" in labels, f"headline in {labels}")
            ui.press(ui.find(t.app, "toggle button", "See bug details"))
            report = t.report()
            check(report.endswith(expected_block(
                "Bus \ufffd error: --display=:4711 --gtk-module=vesk-nowhere",
                "#0 0x1 in paint (name=\"caf\u00e9 \ufffd\ufffd\") at x.c:1\n#1 main ()\ufffd#2 after")),
                "the report keeps the text, invalid bytes replaced")
            ui.press(t.button("Close"))
            status, _ = t.wait()
            check(status == 0, f"status {status}")
        finally:
            t.kill()


BIDI_CONTROLS = "\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069\u200e\u200f\u061c"


def bidi(tool, tmp):
    """Direction controls in the message and the trace show as their code
    points in the headline and in the report; the clipboard holds the
    report as shown, with no control at all."""
    trace = os.path.join(tmp, "bidi-trace.txt")
    with open(trace, "w", encoding="utf-8") as f:
        f.write("#0 0x1 in open (name=\"\u2067txt.exe\u2069\") at x.c:1\n")
    t = Tool(tool, tmp, ["/nonexistent/vesk-3.2", "1", "Segmentation fault",
                         "Crash in \u202eexe.gnp\u202c viewer", trace])
    try:
        shown = "Segmentation fault: Crash in <U+202E>exe.gnp<U+202C> viewer"
        ui.find(t.app, "push button", "Restart VESK")
        labels = ui.texts(t.app)
        check(f"VESK crashed with a fatal error: {shown}" in labels, f"headline in {labels}")
        shot("bidi")
        scroll_to_end(t.app)
        shot("bidi-report-end")
        report = t.report()
        check(report.endswith(expected_block(
            shown, "#0 0x1 in open (name=\"<U+2067>txt.exe<U+2069>\") at x.c:1\n")),
            "the report shows the controls")
        ui.press(t.button("Copy Bug Information"))
        wait_until(lambda: clipboard() == report.encode(), "the report on the clipboard")
        pasted = clipboard().decode("utf-8")
        check(not any(c in pasted for c in BIDI_CONTROLS), "no direction control on the clipboard")
        ui.press(t.button("Close"))
        status, _ = t.wait()
        check(status == 0, f"status {status}")
    finally:
        t.kill()


def peak_memory(proc):
    """The most memory the process has held so far, in bytes."""
    with open(f"/proc/{proc.pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise Failure("no VmHWM in /proc")


MEMORY_BOUND = 1 << 30


def report_header(tool, tmp):
    """The report's header (the version report) as this build writes it,
    taken from the clipboard of a run on a one-line trace."""
    path = os.path.join(tmp, "one-line.txt")
    with open(path, "w") as f:
        f.write("#0 main ()\n")
    t = Tool(tool, tmp, ["/nonexistent/vesk-3.2", "1", "Segmentation fault", "small", path])
    try:
        block = expected_block("Segmentation fault: small", "#0 main ()\n").encode()
        ui.press(t.button("Copy Bug Information"))
        data = []

        def copied():
            data[:] = [clipboard()]
            return data[0] is not None and data[0].endswith(block)
        wait_until(copied, "the small report on the clipboard")
        ui.press(t.button("Close"))
        t.wait()
    finally:
        t.kill()
    header = data[0][:-len(block)]
    check(header.startswith(HEADER_START.encode()) and header.endswith(b"\n```"),
          f"a report header: {header[:200]!r}")
    return header


def show_big(tool, tmp, header, path, message, trace, name):
    """Runs the tool on the trace file PATH and checks that the whole
    report (HEADER and TRACE, as text) is what is copied, that the end of
    the report can be scrolled to (screenshot NAME) and that the tool
    stayed below the memory bound."""
    t = Tool(tool, tmp, ["/nonexistent/vesk-3.2", "1", "Segmentation fault", message, path])
    try:
        ui.find(t.app, "push button", "Restart VESK", timeout=60)
        text = ui.find(t.app, "text").queryText()
        check(text.characterCount > len(trace), "the whole trace in the view")
        scroll_to_end(t.app)
        shot(name)
        ui.press(t.button("Copy Bug Information"))
        expected = header + expected_block(f"Segmentation fault: {message}", trace).encode()
        data = []

        def copied():
            data[:] = [clipboard()]
            return data[0] is not None and len(data[0]) == len(expected)
        wait_until(copied, "the whole report on the clipboard", timeout=120)
        check(data[0] == expected, "the copied report is the header and the trace as shown")
        peak = peak_memory(t.proc)
        print(f"{name}: peak memory {peak >> 20} MiB", file=sys.stderr)
        check(peak < MEMORY_BOUND, f"peak memory {peak >> 20} MiB")
        ui.press(t.button("Close"))
        status, _ = t.wait(timeout=60)
        check(status == 0, f"status {status}")
    finally:
        t.kill()


def scroll_to_end(app):
    """Drags the report's vertical scroll bar to its end, as a person
    would, until the end stays put: the view learns the heights of its
    lines while it lays them out, and the end moves while it does.  (The
    keyboard's ctrl+End does not stay at the end while that goes on.)"""
    bar = next(b for b in ui.find_all(app, "scroll bar")
               if b.getState().contains(pyatspi.STATE_VERTICAL)).queryValue()

    def at_end():
        end = bar.maximumValue
        bar.currentValue = end
        time.sleep(0.3)
        return end > 0 and bar.currentValue == bar.maximumValue == end
    wait_until(at_end, "the report scrolled to its end", timeout=300)


# Under the sanitizers GTK takes minutes to lay out 64 MiB of text; those
# rows are left to the normal build.
SANITIZED = os.environ.get("VESK_TEST_SANITIZED") == "1"


def too_slow_here(name):
    if SANITIZED:
        print(f"skipped {name}: 64 MiB of text is too slow to lay out under the sanitizers",
              file=sys.stderr)
    return SANITIZED


def sample_lines(size):
    with open(SAMPLE) as f:
        sample = f.read()
    return (sample * (size // len(sample) + 1))[:size]


def huge_trace(tool, tmp):
    """A trace of 10 MB (some 100000 lines) opens, scrolls and copies whole."""
    header = report_header(tool, tmp)
    trace = sample_lines(10 * 1000 * 1000)
    path = os.path.join(tmp, "huge.txt")
    with open(path, "w") as f:
        f.write(trace)
    show_big(tool, tmp, header, path, "big", trace, "huge-trace-end")


NBSP = "\u00a0"


def lines_of(count, length, first=0):
    """COUNT numbered lines of LENGTH bytes each, the line break included."""
    return "".join(f"#{i} ".ljust(length - 1, "f") + "\n" for i in range(first, first + count))


def bounds(tool, tmp):
    """Files over each bound: the report holds what fits, cut after the
    last line that fits (a long line at a character), and one line that
    says how much was left out."""
    header = report_header(tool, tmp)
    mib = 1024 * 1024
    # 70 MiB of 1000-byte lines: 67108 lines fit in 64 MiB.
    by_bytes = lines_of(73400, 1000) + "x" * 320
    # 300000 lines of 40 bytes.
    by_lines = lines_of(300000, 40)
    # One line of 20 MiB, two-byte characters, the last cut must not split.
    long_line = "#0 " + "\u00e9" * (10 * mib) + "\n#1 main ()\n"
    kept_long = "#0 " + "\u00e9" * ((256 * 1024 - 3) // 2)
    cases = [
        ("bytes", by_bytes, by_bytes[:67108000] +
         f"[Stack trace cut here: it is larger than 64.0{NBSP}MiB; 6.0{NBSP}MiB "
         f"(6292320 bytes) of the file left out.]"),
        ("lines", by_lines, by_lines[:200000 * 40] +
         f"[Stack trace cut here: it has more than 200000 lines; 3.8{NBSP}MiB "
         f"(4000000 bytes) of the file left out.]"),
        ("line-length", long_line, kept_long +
         f"\n[Stack trace cut here: a line is longer than 256.0{NBSP}KiB; 19.8{NBSP}MiB "
         f"({len(long_line.encode()) - len(kept_long.encode())} bytes) of the file left out.]"),
    ]
    for name, contents, shown in cases:
        if name == "bytes" and too_slow_here("bounds bytes"):
            continue
        path = os.path.join(tmp, f"{name}.txt")
        with open(path, "w") as f:
            f.write(contents)
        show_big(tool, tmp, header, path, name, shown, f"bounds-{name}-end")
        os.remove(path)


def endless_pipe(tool, tmp):
    """A named pipe whose writer never stops: the tool takes what fits and
    says that the rest was left out; the writer then meets a closed pipe."""
    header = report_header(tool, tmp)
    for name, line_length, shown_lines, why in [
            ("lines", 20, 200000, "it has more than 200000 lines"),
            ("bytes", 1000, 67108, f"it is larger than 64.0{NBSP}MiB")]:
        if name == "bytes" and too_slow_here("endless bytes"):
            continue
        fifo = os.path.join(tmp, f"endless-{name}")
        os.mkfifo(fifo)
        done = threading.Event()

        def feed():
            try:
                with open(fifo, "wb") as f:
                    i = 0
                    while True:
                        f.write(lines_of(1000, line_length, i).encode())
                        i += 1000
            except (BrokenPipeError, OSError):
                pass
            done.set()
        writer = threading.Thread(target=feed, daemon=True)
        writer.start()
        shown = (lines_of(shown_lines, line_length) +
                 f"[Stack trace cut here: {why}; the rest of the file was left out.]")
        show_big(tool, tmp, header, fifo, f"endless {name}", shown, f"endless-pipe-{name}-end")
        check(done.wait(30), "the writer met the closed pipe")
        os.remove(fifo)


SCENARIOS = {f.__name__.replace("_", "-"): f for f in
             (reporting_layout, update_layout, restart, escape, german, odd_arguments, bidi,
              huge_trace, bounds, endless_pipe)}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in SCENARIOS:
        print(f"usage: {sys.argv[0]} TOOL {{{','.join(SCENARIOS)}}}", file=sys.stderr)
        return 2
    for program in ("xclip", "xdotool"):
        if shutil.which(program) is None:
            print(f"{program} is not installed", file=sys.stderr)
            return 77
    with tempfile.TemporaryDirectory(prefix="vesk-crash-test-") as tmp:
        try:
            SCENARIOS[sys.argv[2]](os.path.abspath(sys.argv[1]), tmp)
        except (Failure, ui.NotFound) as e:
            print(f"FAIL {sys.argv[2]}: {e}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
