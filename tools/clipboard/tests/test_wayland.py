#!/usr/bin/python3
"""End-to-end tests of vesk-test-clipboard-3.2 in a Wayland session: weston
with its X11 back end and XWayland, started by the test on the X server of
tests/lib/with-display, with wl-clipboard as the Wayland peer and xclip on
the XWayland display.

Usage: test_wayland.py PROGRAM.  Prints TAP."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cliptest import (PEER_WAIT, Tap, Workdir, assert_equal,  # noqa: E402
                      assert_same_bytes, need, skip_all, stop)

REFUSAL = ("cannot reach the clipboard on this Wayland display: GTK serves "
           "it only to a program with a focused window, and this one has "
           "none; run it on the session's X display (XWayland): set "
           "DISPLAY, and GDK_BACKEND to x11 or not at all\n")


def text_bytes(size, seed):
    """UTF-8 text, the one kind of data weston's bridge carries."""
    line = "".join(chr(0x61 + (i * 7 + seed) % 26) for i in range(63)) + "é\n"
    data = (line * (size // len(line.encode()) + 1)).encode()[:size]
    return data.rstrip(b"\xc3") if data.endswith(b"\xc3") else data


class Session:
    """weston on the test's X server, with XWayland, in a runtime directory
    and under a socket name of its own."""

    def __init__(self):
        self.runtime = tempfile.mkdtemp(prefix="vesk-clipboard-wayland-")
        os.chmod(self.runtime, 0o700)
        self.socket = f"vesk-clipboard-{os.getpid()}"
        log = os.path.join(self.runtime, "weston.log")
        self.weston = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--xwayland", "--no-config",
             f"--socket={self.socket}", f"--log={log}", "--width=640",
             "--height=480"],
            env=dict(os.environ, XDG_RUNTIME_DIR=self.runtime),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        # XWayland listens once weston has loaded it; weston logs where.
        deadline = time.monotonic() + PEER_WAIT
        self.x_display = None
        while self.x_display is None:
            if self.weston.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise AssertionError("weston did not start XWayland")
            time.sleep(0.05)
            try:
                with open(log) as f:
                    found = re.search(r"xserver listening on display (:\d+)",
                                      f.read())
            except FileNotFoundError:
                continue
            if found:
                self.x_display = found.group(1)

    def env(self, x11=True, **extra):
        """A session's environment: Wayland, with XWayland beside it unless
        @x11 is false; no GDK_BACKEND unless given."""
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime,
                   WAYLAND_DISPLAY=self.socket)
        env.pop("GDK_BACKEND", None)
        if x11:
            env["DISPLAY"] = self.x_display
        else:
            env.pop("DISPLAY", None)
        env.update(extra)
        return env

    def run(self, command, timeout=PEER_WAIT * 2, **env):
        return subprocess.run(command, env=self.env(**env),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=timeout)

    def start(self, command, **env):
        return subprocess.Popen(command, env=self.env(**env),
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL,
                                stdin=subprocess.DEVNULL)

    def wl_copy(self, path):
        """wl-copy offers @path's bytes as text; it runs until replaced."""
        with open(path, "rb") as data:
            subprocess.run(["wl-copy", "--type", "text/plain;charset=utf-8"],
                           env=self.env(x11=False), stdin=data,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=PEER_WAIT, check=True)

    def wl_paste(self):
        return self.run(["wl-paste", "--no-newline"], x11=False)

    def xclip_out(self, target):
        return self.run(["xclip", "-o", "-selection", "clipboard", "-t",
                         target])

    def wait(self, what, probe):
        deadline = time.monotonic() + PEER_WAIT
        while not probe():
            if time.monotonic() > deadline:
                raise AssertionError(f"{what} never happened")
            time.sleep(0.1)

    def close(self):
        stop(self.weston)
        shutil.rmtree(self.runtime, ignore_errors=True)


def wl_copy_pasted(session, bench, workdir, size):
    """What wl-copy offers is listed as xclip lists it and pasted byte for
    byte, into a file and to standard output."""
    data = text_bytes(size, size)
    session.wl_copy(workdir.file("wayland-source", data))
    session.wait("the offer reaching XWayland", lambda: (
        session.xclip_out("UTF8_STRING").stdout == data))
    listed = session.run([bench, "-l"])
    assert_equal((listed.returncode, listed.stderr), (0, b""),
                 "listing: status and stderr")
    assert_equal(listed.stdout, session.xclip_out("TARGETS").stdout,
                 "targets")
    out = workdir.file("pasted")
    pasted = session.run([bench, "-t", "UTF8_STRING", "-p", out])
    assert_equal((pasted.returncode, pasted.stdout, pasted.stderr),
                 (0, b"", b""), "paste into a file")
    with open(out, "rb") as f:
        assert_same_bytes(f.read(), data, "pasted file")
    printed = session.run([bench, "-t", "UTF8_STRING", "-p", "-"])
    assert_equal((printed.returncode, printed.stderr), (0, b""),
                 "paste to standard output")
    assert_same_bytes(printed.stdout, data, "standard output")


def bench_offer_read(session, bench, workdir):
    """What the bench offers is read by xclip on XWayland, and through the
    compositor's bridge by wl-paste; a binary target by xclip alone."""
    text = text_bytes(200000, 3)
    copy = session.start([bench, "-t", "UTF8_STRING", "-c",
                          workdir.file("text", text)])
    try:
        session.wait("the bench's offer reaching Wayland", lambda: (
            session.wl_paste().stdout == text))
        got = session.xclip_out("UTF8_STRING")
        assert_equal(got.returncode, 0, "xclip status")
        assert_same_bytes(got.stdout, text, "xclip's paste")
        got = session.wl_paste()
        assert_equal(got.returncode, 0, "wl-paste status")
        assert_same_bytes(got.stdout, text, "wl-paste's paste")
        if copy.poll() is not None:
            raise AssertionError("the copy ended while offering")
    finally:
        stop(copy)
    binary = bytes(range(256)) * 4096
    copy = session.start([bench, "-t", "application/x-vesk-test", "-c",
                          workdir.file("binary", binary)])
    try:
        session.wait("the binary offer", lambda: (
            session.xclip_out("application/x-vesk-test").returncode == 0))
        got = session.xclip_out("application/x-vesk-test")
        assert_same_bytes(got.stdout, binary, "xclip's binary paste")
    finally:
        stop(copy)


def wayland_only_cases():
    # name, arguments (FILE: the paste file, SOURCE: a file to offer),
    # extra environment, stderr after the program's name (None: the
    # refusal)
    return [
        ("list", ["-l"], {}, None),
        ("list of the primary selection", ["-s", "primary", "-l"], {}, None),
        ("copy", ["-t", "UTF8_STRING", "-c", "SOURCE"], {}, None),
        ("store", ["-t", "UTF8_STRING", "-S", "SOURCE"], {}, None),
        ("paste into a file", ["-t", "UTF8_STRING", "-p", "FILE"], {}, None),
        ("paste to standard output", ["-t", "UTF8_STRING", "-p", "-"], {},
         None),
        ("GDK_BACKEND=wayland beside XWayland",
         ["-t", "UTF8_STRING", "-p", "FILE"], {"GDK_BACKEND": "wayland"},
         None),
        ("two operations are refused first", ["-c", "SOURCE", "-p", "FILE"],
         {}, "Can't perform two operations at the same time\n"),
    ]


def wayland_only(session, bench, workdir, args, extra, message):
    """Without an X display the bench says why it cannot work, with status
    1, creates no file and leaves the other program's offer alone."""
    data = text_bytes(1000, 5)
    session.wl_copy(workdir.file("wayland-offer", data))
    session.wait("wl-copy's offer", lambda: session.wl_paste().stdout == data)
    out = os.path.join(workdir.path, "not-created")
    source = workdir.file("source", b"from the bench")
    command = [bench] + [out if a == "FILE" else source if a == "SOURCE"
                         else a for a in args]
    result = session.run(command, x11="GDK_BACKEND" in extra, **extra)
    expected = REFUSAL if message is None else message
    if message is None:
        expected = os.path.basename(bench) + ": " + expected
    assert_equal((result.returncode, result.stdout,
                  result.stderr.decode(errors="replace")),
                 (1, b"", expected), "status, stdout and stderr")
    if os.path.exists(out):
        raise AssertionError("a file was created")
    assert_same_bytes(session.wl_paste().stdout, data, "wl-copy's offer")


def main():
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} PROGRAM")
    need("weston", "Xwayland", "wl-copy", "wl-paste", "xclip")
    if not os.environ.get("DISPLAY"):
        skip_all("no display; run under tests/lib/with-display")
    os.environ["NO_AT_BRIDGE"] = "1"
    if "ASAN_OPTIONS" in os.environ:
        os.environ["ASAN_OPTIONS"] += ":fast_unwind_on_malloc=0"
    bench = os.path.abspath(sys.argv[1])
    tap = Tap()
    workdir = Workdir()
    session = Session()
    try:
        for size in (100, 60000):
            tap.case(f"wl-copy's {size} bytes listed and pasted",
                     wl_copy_pasted, session, bench, workdir, size)
        tap.case("the bench's offer read by xclip and wl-paste",
                 bench_offer_read, session, bench, workdir)
        for name, args, extra, message in wayland_only_cases():
            tap.case(f"Wayland only: {name}", wayland_only, session, bench,
                     workdir, args, extra, message)
    finally:
        session.close()
        workdir.close()
    tap.finish()


if __name__ == "__main__":
    main()
