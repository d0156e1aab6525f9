#!/usr/bin/python3
"""The plug-in dialog, driven through the accessibility bus: buttons in
the header bar, Help asking the host, a dialog run several times, and
closing the window.  Runs inside tests/lib/with-display.

Usage: test_dialog.py RUNNER TEST-PLUG-IN
With VESK_TEST_SHOTS=DIR set, each dialog state is saved there."""

import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.environ["MESON_SOURCE_ROOT"], "tests", "lib"))
from vesk_tap import check, main  # noqa: E402

import vesk_atspi as ui

RUNNER, PLUG_IN = sys.argv[1], sys.argv[2]
SHOTS = os.environ.get("VESK_TEST_SHOTS")


class Running:
    """The runner in the background, its event lines collected as they come."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([RUNNER, "--run-mode", "interactive", *args, PLUG_IN,
                                      "test-dialog"], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.lines = []
        self.err = []
        threading.Thread(target=self._read, args=(self.proc.stdout, self.lines),
                         daemon=True).start()
        threading.Thread(target=self._read, args=(self.proc.stderr, self.err),
                         daemon=True).start()

    @staticmethod
    def _read(stream, into):
        for line in stream:
            into.append(line.rstrip("\n"))

    @staticmethod
    def wait_for(probe, timeout=20):
        """Polls until PROBE() holds, for TIMEOUT seconds at most."""
        deadline = time.monotonic() + timeout
        while not probe():
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.05)
        return True

    def wait_line(self, line, timeout=20):
        if not self.wait_for(lambda: line in self.lines, timeout):
            raise AssertionError(f"no line {line!r} in {self.lines}; stderr {self.err}")

    def finish(self):
        try:
            self.proc.wait(timeout=30)
        finally:
            self.proc.kill()
        time.sleep(0.2)
        return self.proc.returncode

    def __repr__(self):
        return f"stdout {self.lines}\nstderr {self.err}"


def shot(name):
    if SHOTS:
        time.sleep(0.5)
        ui.screenshot(os.path.join(SHOTS, name + ".png"))


def dialog_buttons(app):
    dialog = ui.find(app, "dialog", "Test Dialog", timeout=20)
    ui.find(dialog, "push button", "OK")
    return dialog


def test_help_again_ok(tmp):
    r = Running("--image", os.path.join(os.environ["MESON_SOURCE_ROOT"], "runner", "tests",
                                        "data", "small.png"))
    app = ui.wait_for_app("vesk-test-plug-in")
    dialog = dialog_buttons(app)
    names = ui.button_names(dialog)
    for name in ("Help", "Cancel", "Again", "OK"):
        check(name in names, r, f"the {name} button is there: {names}")
    shot("dialog-first")

    ui.press(ui.find(dialog, "push button", "Help"))
    r.wait_line("call vesk-help help-id=test-dialog-help")
    check(not any(l.startswith("test-plug-in: response") for l in r.err), r,
          "Help does not end the run")

    ui.press(ui.find(dialog, "push button", "Again"))
    r.wait_for(lambda: any("response 1 (run 1)" in l for l in r.err))
    check(any("response 1 (run 1), header bar yes" in l for l in r.err), r,
          "the first run ends with the button's response; the buttons sit in a header bar")
    dialog = dialog_buttons(app)
    shot("dialog-second-run")
    ui.press(ui.find(dialog, "push button", "Help"))
    r.wait_for(lambda: r.lines.count("call vesk-help help-id=test-dialog-help") >= 2)
    check(r.lines.count("call vesk-help help-id=test-dialog-help") == 2, r,
          "Help works in the second run too")
    ui.press(ui.find(dialog, "push button", "OK"))
    status = r.finish()
    check(status == 0, r, "success")
    check(any("response -5 (run 2)" in l for l in r.err), r, "the second run returns OK")
    check(r.lines[-3:] == ["run test-dialog status=3", "undo-steps 0", "exit 0"], r, "events")


def test_close_window(tmp):
    r = Running()
    app = ui.wait_for_app("vesk-test-plug-in")
    dialog_buttons(app)
    ui.close_window("Test Dialog")
    status = r.finish()
    check(status == 1, r, "not success")
    check(any("response -4 (run 1)" in l for l in r.err), r, "closing is a delete event")
    check(r.lines[-2:] == ["run test-dialog status=4", "exit 0"], r, "cancelled")


def test_cancel(tmp):
    r = Running()
    app = ui.wait_for_app("vesk-test-plug-in")
    dialog = dialog_buttons(app)
    ui.press(ui.find(dialog, "push button", "Cancel"))
    check(r.finish() == 1, r, "not success")
    check(r.lines[-2:] == ["run test-dialog status=4", "exit 0"], r, "cancelled")


def test_noninteractive(tmp):
    r = subprocess.run([RUNNER, PLUG_IN, "test-dialog"], capture_output=True, text=True,
                       timeout=60)
    check(r.stdout.splitlines() == ["run test-dialog status=3", "exit 0"], r,
          "no dialog without interaction")


if __name__ == "__main__":
    sys.exit(main([test_help_again_ok, test_close_window, test_cancel, test_noninteractive]))
