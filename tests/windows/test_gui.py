#!/usr/bin/python3
"""The Windows builds of the crash report dialog and the clipboard bench,
run under Wine on the X server of tests/lib/with-display, with xclip as the
peer on the X side (Wine hands the Windows clipboard to X and back).

    test_gui.py WINE-RUN STACK BINDIR SCREENSHOT-DIR

BINDIR holds the installed programs and their DLLs.  Prints TAP.
"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.environ["MESON_SOURCE_ROOT"], "tests", "lib"))
from vesk_tap import Tap, check, check_equal  # noqa: E402

WINE_RUN, STACK, BINDIR, SHOTS = sys.argv[1:5]

# Bytes that a text-mode write or a C-string copy would change: a bare line
# feed, a NUL, a CR LF and a lone CR.
TRICKY = b"A\nB\0C\r\nD\rE"


def wine(program, *args, **kwargs):
    return [WINE_RUN, STACK, os.path.join(BINDIR, program), *args]


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def wait_until(probe, what, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = probe()
        if result:
            return result
        time.sleep(0.3)
    raise AssertionError(f"timed out waiting for {what}")


def window_of(name):
    def probe():
        p = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                           capture_output=True, text=True)
        return p.stdout.split()[0] if p.returncode == 0 and p.stdout.split() else None
    return wait_until(probe, f"a window named {name!r}")


def xclip_paste(target):
    return subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target],
                          capture_output=True, timeout=30)


def offered_targets():
    p = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"],
                       capture_output=True, text=True, timeout=30)
    return p.stdout.split() if p.returncode == 0 else []


def screenshot(name):
    path = os.path.join(SHOTS, name + ".png")
    subprocess.run(["import", "-window", "root", path], check=True, timeout=30)
    return path


def crash_dialog(tmp):
    """The dialog shows readable text (the screenshot is kept to look at),
    and Copy Bug Information puts the whole report on the clipboard."""
    trace = os.path.join(tmp, "trace.txt")
    with open(trace, "wb") as f:
        f.write(b"#0 main ()\n#1 start ()")
    proc = subprocess.Popen(wine("vesk-debug-tool-3.2.exe", "C:\\VESK\\bin\\vesk-3.2.exe", "4242",
                                 "Segmentation fault", "boom", windows_path(trace)),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = window_of("VESK Crash Debug")
        time.sleep(2)  # the first paint
        screenshot("crash-dialog")
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                                  capture_output=True, text=True, check=True).stdout
        size = dict(line.split("=") for line in geometry.split())
        width, height = int(size["WIDTH"]), int(size["HEIGHT"])
        # The first of the four buttons along the bottom edge.
        subprocess.run(["xdotool", "mousemove", "--window", window, str(width // 8),
                        str(height - 32), "click", "1"], check=True)
        wait_until(lambda: "UTF8_STRING" in offered_targets(), "the report on the clipboard")
        report = xclip_paste("UTF8_STRING").stdout
        screenshot("crash-dialog-copied")
        check(report.startswith(b"<!-- Copy-paste this whole debug data to report to developers -->\n"),
              report[:200], "the report opens with its header")
        check(b"\nBuild: org.vesk.Vesk.Windows rev 0 for windows\n" in report, report[:400],
              "the Windows build identifier")
        check(report.endswith(b"\n> Segmentation fault: boom\n\nStack trace:\n```\n"
                              b"#0 main ()\n#1 start ()\n```"), report[-200:],
              "the crash and its trace end the report")
        check(b"\r" not in report and b"\0" not in report, report[-200:],
              "line ends and length unchanged on the way through the Windows clipboard")
        check(proc.poll() is None, "the dialog stays open after copying")
    finally:
        proc.kill()
        proc.wait()


def bench(*args, **kwargs):
    return subprocess.run(wine("vesk-test-clipboard-3.2.exe", *args), capture_output=True,
                          timeout=60, **kwargs)


def listed_by_bench():
    p = bench("-l")
    return p.stdout.decode(errors="replace").split() if p.returncode == 0 else []


def offer(path, target):
    """A bench that offers the file's bytes, until it is killed; waits until
    another Wine process sees the target."""
    proc = subprocess.Popen(wine("vesk-test-clipboard-3.2.exe", "-t", target, "-c",
                                 windows_path(path)),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until(lambda: target in listed_by_bench(), f"{target} offered")
    return proc


def paste_both_ways(tmp, target, want):
    pasted = os.path.join(tmp, "pasted.bin")
    p = bench("-t", target, "-p", windows_path(pasted))
    check_equal(p.returncode, 0, f"paste of {target} to a file")
    with open(pasted, "rb") as f:
        check_equal(f.read(), want, f"{target} in the file")
    os.remove(pasted)
    p = bench("-t", target, "-p", "-")
    check_equal(p.returncode, 0, f"paste of {target} to standard output")
    check_equal(p.stdout, want, f"{target} on standard output")


def between_wine_processes(tmp):
    """One bench offers, another lists and pastes to a file and to standard
    output: bytes of a target of our own arrive unchanged, and text arrives
    without the NUL that ends a Windows clipboard text, on the X side too."""
    source = os.path.join(tmp, "tricky.bin")
    with open(source, "wb") as f:
        f.write(TRICKY)
    owner = offer(source, "application/x-vesk-test")
    try:
        paste_both_ways(tmp, "application/x-vesk-test", TRICKY)
    finally:
        owner.kill()
        owner.wait()

    text = "A\nB caf\u00e9 \u2603\n".encode()
    with open(source, "wb") as f:
        f.write(text)
    owner = offer(source, "UTF8_STRING")
    try:
        paste_both_ways(tmp, "UTF8_STRING", text)
        check_equal(xclip_paste("UTF8_STRING").stdout, text, "xclip's paste of the text")
    finally:
        owner.kill()
        owner.wait()


def with_xclip(tmp):
    """xclip offers on the X side; the bench pastes it through Wine, to a
    file and to standard output, without a NUL added to the text."""
    for target, data in (("text/plain", TRICKY), ("UTF8_STRING", "A\nB caf\u00e9 \u2603\n".encode())):
        owner = subprocess.Popen(["xclip", "-i", "-selection", "clipboard", "-t", target, "-quiet"],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        owner.stdin.write(data)
        owner.stdin.close()
        try:
            wait_until(lambda: target in offered_targets(), f"xclip offering {target}")
            paste_both_ways(tmp, target, data)
        finally:
            owner.kill()
            owner.wait()


def main():
    os.makedirs(SHOTS, exist_ok=True)
    tap = Tap()
    with tempfile.TemporaryDirectory(prefix="vesk-windows-gui-") as tmp:
        # A Wine prefix of this display's own: Wine's desktop process keeps
        # the display it started on.
        os.environ["WINEPREFIX"] = os.path.join(tmp, "wineprefix")
        subprocess.run([WINE_RUN, STACK, "wineboot", "--init"], capture_output=True, timeout=300)
        tap.case("the crash dialog under Wine: readable, Copy reaches X", crash_dialog, tmp)
        tap.case("the clipboard bench between two Wine processes", between_wine_processes, tmp)
        tap.case("the clipboard bench pastes what xclip offers", with_xclip, tmp)
        subprocess.run(["wineserver", "-k"], capture_output=True, timeout=60)
    tap.finish()


main()
