#!/usr/bin/python3
"""goat-exercise-demo's dialog in interactive runs, driven through the
accessibility bus as a person would (TAP).  Runs inside
tests/lib/with-display.

Set GOAT_SCREENSHOTS to a directory to keep a screenshot of each dialog
state there."""

import sys
sys.dont_write_bytecode = True  # keep the source tree clean

import os
import shutil
import subprocess
import time

import goattest as gt  # also makes tests/lib importable
from goattest import check, check_equal
import vesk_runner
import vesk_xdg

tap = gt.Tap()
try:
    import vesk_atspi as ui
except ImportError as e:
    tap.skip_all(f"no accessibility bus bindings: {e}")

APP = "goat-exercise-demo"
TITLE = "Plug-In Example in C++"
HEADLINE = ("This plug-in is an exercise in 'C++' to demo plug-in creation.\n"
            "Check out the last version of the source code online by "
            "clicking the \"Source\" button.")

work, tree = gt.installed()
URL = tree.options["exercise_source_url"]
shots = os.environ.get("GOAT_SCREENSHOTS")


def screenshot(name):
    if shots:
        ui.screenshot(os.path.join(shots, name + ".png"))


# A URL handler of our own: the default for https in a private XDG
# configuration.  It records each address it is given, one a line.
urls_log = os.path.join(work, "urls.log")
RECORDING, _ = vesk_xdg.url_handler(os.path.join(work, "recording"), record=urls_log)
# A handler that cannot start: its working directory does not exist.
BROKEN, _ = vesk_xdg.url_handler(os.path.join(work, "broken"), record=urls_log,
                                 extra_entry=f"Path={os.path.join(work, 'no-such-directory')}\n")


class Session:
    """One interactive run of the plug-in through the runner."""

    def __init__(self, name, selection=None, env=None):
        self.input = gt.fixture_png(os.path.join(work, name + "-in.png"))
        self.output = os.path.join(work, name + "-out.png")
        # Standard error goes to a file, which can be read during the run.
        self.stderr_path = os.path.join(work, name + "-stderr.txt")
        with open(self.stderr_path, "w") as stderr:
            self.process = subprocess.Popen(
                [tree.runner] + gt.runner_args(tree.plug_in, [self.input],
                                               selection, self.output,
                                               mode="interactive"),
                stdout=subprocess.PIPE, stderr=stderr, text=True,
                env=env or tree.env(**RECORDING))
        self.run = None
        try:
            self.app = ui.wait_for_app(APP)
        except Exception:
            self.end()
            raise

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def wait_for_stderr(self, text, count, timeout=20):
        deadline = time.monotonic() + timeout
        while self.stderr().count(text) < count and time.monotonic() < deadline:
            time.sleep(0.1)
        return self.stderr().count(text)

    def button(self, name):
        return ui.find(self.app, "push button", name)

    def abort(self):
        """After a failed case: end the run without waiting long."""
        return self.end(timeout=5)

    def end(self, timeout=60):
        if self.run is None:
            try:
                out, _ = self.process.communicate(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                out, _ = self.process.communicate()
            self.run = vesk_runner.Run(self.process.args, self.process.returncode, out,
                                       self.stderr())
            # The next run must not find this one's application.
            deadline = time.monotonic() + 10
            while APP in ui.apps() and time.monotonic() < deadline:
                time.sleep(0.1)
        return self.run


def check_cancelled(session):
    run = session.end()
    check_equal(run.run_line(gt.PROC), f"run {gt.PROC} status=4",
                "status\n" + run.describe())
    check_equal(run.undo_steps(), 0, "undo steps")
    check_equal(run.exit_line(), "exit 0", "plug-in exit\n" + run.describe())
    if os.path.exists(session.output):
        gt.check_inverted(session.input, session.output, None)
    return run


def check_ran(session, rect):
    run = session.end()
    check_equal(run.run_line(gt.PROC), f"run {gt.PROC} status=3",
                "status\n" + run.describe())
    check_equal(run.undo_steps(), 1, "undo steps")
    check_equal(run.exit_line(), "exit 0", "plug-in exit\n" + run.describe())
    gt.check_inverted(session.input, session.output, rect)


def wait_for_urls(count, timeout=20):
    deadline = time.monotonic() + timeout
    while True:
        lines = vesk_xdg.recorded(urls_log)
        if len(lines) >= count or time.monotonic() > deadline:
            return lines
        time.sleep(0.1)


def test_source_then_run():
    with open(tree.source, encoding="utf-8") as f:
        source = f.read()
    if os.path.exists(urls_log):
        os.unlink(urls_log)
    s = Session("source", selection=(4, 4, 20, 10))
    try:
        dialog = ui.find(s.app, "dialog", TITLE)
        check(HEADLINE in ui.texts(dialog),
              f"headline missing; labels: {ui.texts(dialog)}")
        check_equal(ui.text_of(ui.find(dialog, "text")), source,
                    "text shown in the dialog")
        for name in ("Cancel", "Source", "Run"):
            s.button(name)
        screenshot("dialog")
        for n in range(1, 4):
            ui.press(s.button("Source"))
            lines = wait_for_urls(n)
            check_equal(lines, [URL] * n, f"addresses opened after {n} presses")
            check(s.process.poll() is None, "the run ended after Source")
            ui.find(s.app, "dialog", TITLE)
        check(not os.path.exists(s.output), "the image was saved before Run")
        screenshot("dialog-after-source")
        ui.press(s.button("Run"))
        check_ran(s, (4, 4, 20, 10))
        check_equal(len(wait_for_urls(4, timeout=1)), 3, "addresses opened")
    finally:
        s.abort()


def test_cancel(how):
    s = Session("cancel-" + how.split()[0])
    try:
        ui.find(s.app, "dialog", TITLE)
        if how == "Cancel button":
            ui.press(s.button("Cancel"))
        elif how == "Escape key":
            ui.key("Escape", window_title=TITLE)
        else:
            ui.close_window(TITLE)
        check_cancelled(s)
    finally:
        s.abort()


def test_help():
    s = Session("help")
    try:
        ui.press(s.button("Help"))
        ui.find(s.app, "dialog", TITLE)
        ui.press(s.button("Cancel"))
        run = check_cancelled(s)
        check_equal(run.of("call"), [f"call vesk-help help-id={gt.PROC}"],
                    "help requests")
    finally:
        s.abort()


def test_missing_source():
    empty = os.path.join(work, "no-plug-ins")
    os.makedirs(empty, exist_ok=True)
    s = Session("missing", env=tree.env(VESK_PLUG_IN_DIR=empty, **RECORDING))
    try:
        text = ui.text_of(ui.find(s.app, "text"))
        check(text.startswith("Couldn't get file contents: "),
              f"text shown: {text!r}")
        check(os.path.join(empty, "extensions", gt.EXTENSION_ID, gt.SOURCE_FILE)
              in text and "No such file or directory" in text,
              f"reason missing: {text!r}")
        screenshot("dialog-missing-source")
        # The run goes on all the same.
        ui.press(s.button("Run"))
        check_ran(s, (0, 0, 48, 32))
    finally:
        s.abort()


def test_damaged_source():
    plug_ins = os.path.join(work, "damaged")
    ext = os.path.join(plug_ins, "extensions", gt.EXTENSION_ID)
    os.makedirs(ext, exist_ok=True)
    with open(os.path.join(ext, gt.SOURCE_FILE), "wb") as f:
        f.write(b"int main;\n\xff\xfe /* caf\xc3\xa9 */\n")
    s = Session("damaged", env=tree.env(VESK_PLUG_IN_DIR=plug_ins, **RECORDING))
    try:
        text = ui.text_of(ui.find(s.app, "text"))
        check_equal(text, "int main;\n\ufffd\ufffd /* caf\u00e9 */\n",
                    "text shown")
        ui.press(s.button("Cancel"))
        check_cancelled(s)
    finally:
        s.abort()


def test_browser_fails():
    s = Session("broken", env=tree.env(**BROKEN))
    want = f"{gt.SOURCE_FILE}:127: Couldn't launch browser for {URL}: "
    try:
        for n in (1, 2):
            ui.press(s.button("Source"))
            check_equal(s.wait_for_stderr(want, n), n,
                        f"warnings {want!r} in:\n{s.stderr()}")
            check(s.process.poll() is None, "the run ended after Source")
        screenshot("dialog-browser-failed")
        ui.press(s.button("Cancel"))
        check_cancelled(s)
    finally:
        s.abort()


def test_german():
    s = Session("german", env=tree.env(LANGUAGE="de", **RECORDING))
    try:
        dialog = ui.find(s.app, "dialog", "Plug-In-Beispiel in C++")
        check(any(t.startswith("Dieses Plug-in ist eine Übung in „C++“")
                  for t in ui.texts(dialog)),
              f"German headline missing: {ui.texts(dialog)}")
        # Help is the host library's button, translated by GTK's catalogue.
        for name in ("Hilfe", "Abbrechen", "Quelltext", "Ausführen"):
            s.button(name)
        screenshot("dialog-german")
        ui.press(s.button("Abbrechen"))
        check_cancelled(s)
    finally:
        s.abort()


tap.case("dialog shows title, text and source; Source opens the address "
         "each time; Run inverts", test_source_then_run)
for how in ("Cancel button", "Escape key", "window close"):
    tap.case(f"{how}: status 4, image unchanged", test_cancel, how)
tap.case("Help asks the host for help on the procedure", test_help)
tap.case("missing source file: the reason is shown and Run still works",
         test_missing_source)
tap.case("source file with invalid UTF-8 is shown repaired",
         test_damaged_source)
tap.case("browser that cannot start: warning, dialog stays", test_browser_fails)
tap.case("German dialog", test_german)

shutil.rmtree(work, ignore_errors=True)
tap.finish()
