#!/usr/bin/python3
"""Plug-ins that misbehave: the runner reports, stops them and ends with
the documented status, never hanging, crashing or printing a line that
the plug-in made up.

Usage: test_faults.py RUNNER TEST-PLUG-IN HOSTILE-PLUG-IN

The same cases run against a Windows build under Wine (VESK_TEST_WRAPPER,
see vesk_runner), which must end each fault as Linux does; the few that
reach past the runner into Linux itself (a terminal, the plug-in's side of
a socket and memfds) are skipped there, and the hostile plug-in's attacks
on the shared memory are Windows' own."""

import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.environ["MESON_SOURCE_ROOT"], "tests", "lib"))
from vesk_tap import Skip, Tap, check  # noqa: E402
from vesk_runner import WINDOWS, run, run_measured  # noqa: E402

if not WINDOWS:
    import fcntl
    import pty
    import socket
    from gi.repository import GLib

RUNNER, PLUG_IN, HOSTILE = sys.argv[1], sys.argv[2], sys.argv[3]
IMAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "small.png")
NAME = os.path.basename(HOSTILE)

# Whether the runner is built with AddressSanitizer.
with open(RUNNER, "rb") as runner_file:
    SANITIZED = b"__asan_init" in runner_file.read()

# What every event line starts with; anything else on standard output
# was forged.
EVENT = re.compile(r"^(run|call|progress-init|progress-update|progress-end|update"
                   r"|flush|undo-steps|exit) ")
SANITIZER = re.compile(r"AddressSanitizer|LeakSanitizer|runtime error:")


def fault(*args, env=None, plug_in=PLUG_IN):
    return run([RUNNER, plug_in, *args], env=env, timeout=90)


def hostile(*args):
    """A run of the hostile plug-in (options first, then the procedure)."""
    r = run([RUNNER, *args[:-1], HOSTILE, args[-1]], timeout=90)
    check(not SANITIZER.search(r.stderr), r, "no sanitizer report")
    for line in r.lines:
        check(EVENT.match(line + " ") is not None, r, f"an event line: {line!r}")
    return r


def test_crash():
    # A sanitizer would turn the signal into an abort of its own.
    asan = os.environ.get("ASAN_OPTIONS", "")
    r = fault("test-crash", env={"ASAN_OPTIONS": asan + ":handle_segv=0"})
    check(r.status == 3, r, "status 3")
    check(r.lines == ["exit signal=SEGV"], r, "the signal's name")
    check("crashed (signal SEGV) before test-crash returned" in r.stderr, r, "says what")
    check("about to test-crash" in r.stderr, r, "the plug-in's own standard error passes")


def test_early_exit():
    r = fault("test-early-exit")
    check(r.status == 3 and r.lines == ["exit 0"], r, "an exit before the result")
    check("exited with status 0 before test-early-exit returned" in r.stderr, r, "says what")


def test_garbage():
    for kind, reason in (("huge", "out of bounds"), ("junk", "not a well-formed"),
                         ("type", "payload of type s instead of d")):
        r = fault("test-garbage", "--arg", f"kind={kind}")
        check(r.status == 3, r, f"{kind}: status 3")
        check("malformed message" in r.stderr and reason in r.stderr, r, f"{kind}: why")
        check(r.lines == ["exit signal=KILL"], r, f"{kind}: the plug-in is stopped")


def test_hang():
    r = fault("test-hang", "--timeout", "0.5")
    check(r.status == 3, r, "status 3")
    check("did not answer within 0.5 s" in r.stderr, r, "says what")
    check(r.lines == ["exit signal=KILL"], r, "the plug-in is stopped")


def test_hang_while_serving():
    with tempfile.TemporaryDirectory() as tmp:
        requests = os.path.join(tmp, "requests")
        with open(requests, "w") as f:
            f.write("test-persistent-temp message=hang\n")
        r = fault("test-persistent", "--requests", requests, "--timeout", "0.5")
    check(r.status == 3 and "did not answer within 0.5 s" in r.stderr, r, "says what")
    check(r.lines == ["exit signal=KILL"], r, "the plug-in is stopped")


def test_truncated_memory():
    # The memory cannot change size under the runner: on Linux the plug-in
    # cannot shrink or grow it, nor seal it against the runner's writes; on
    # Windows it cannot map past the section's end nor extend it.  The
    # merge that follows is served either way.
    for memory in ("pixels", "shadow"):
        r = hostile("--image", IMAGE, "--arg", f"memory={memory}", "hostile-truncate")
        check(r.status == 0, r, f"{memory}: status 0")
        check(r.lines == ["run hostile-truncate status=3", "undo-steps 1", "exit 0"], r,
              f"{memory}: the run ends normally")
        if WINDOWS:
            check(re.search(f"hostile: mapping the {memory} beyond its end: (?!done)", r.stderr),
                  r, f"{memory}: a view past its end is refused")
            # Refused, or no handle is left to try: the library closes its
            # own once the run is done.
            check(re.search(f"hostile: growing the {memory}: (refused|no section)", r.stderr),
                  r, f"{memory}: extending it is refused")
        else:
            for what in ("shrinking", "growing"):
                check(f"hostile: {what} the {memory}: Operation not permitted" in r.stderr, r,
                      f"{memory}: {what} is refused")
            check("hostile: adding a seal against writing: Operation not permitted"
                  in r.stderr, r, f"{memory}: no seal can be added")
        check("hostile: merged 1" in r.stderr, r, f"{memory}: the merge is served")


def test_flood():
    # Two million requests and no reply read: the runner stops reading once
    # its queue is full, and ends the plug-in when it drains none in time.
    r = hostile("--timeout", "1", "hostile-flood")
    check(r.status == 3, r, "status 3")
    check(f"vesk-plug-in-runner: {NAME}: it did not read its replies within 1 s; "
          "allow longer with --timeout=SECONDS (0: no limit)\n" in r.stderr, r, "says why")
    check(r.lines[-1] == "exit signal=KILL", r, "the plug-in is stopped")
    check(set(r.lines[:-1]) == {"flush"}, r, "only the flushes it was served")
    check("took all of the flood" not in r.stderr, r, "the runner stopped reading")


def test_oversized():
    # Nothing over the frame limit reaches the wire; the library tells the
    # plug-in, and the runner sees a well-behaved plug-in.
    too_large = re.compile(r'the message "progress-init" takes \d+ bytes, more '
                           r'than the 16777216 that a frame can hold')
    r = hostile("--arg", "what=progress", "hostile-oversized")
    check(r.status == 0 and r.lines == ["run hostile-oversized status=3", "exit 0"], r,
          "progress: the run goes on")
    check(too_large.search(r.stderr) and "progress-init gave 0" in r.stderr, r,
          "progress: FALSE with a warning")

    r = hostile("--arg", "what=temp", "hostile-oversized")
    check(r.status == 0 and r.lines == ["run hostile-oversized status=3", "exit 0"], r,
          "temp: the run goes on")
    check('the procedure "hostile-temp" cannot be installed: the message "temp-add" takes '
          in r.stderr, r, "temp: a warning that says why")

    # Each fits, but the runner keeps only so much of them.
    r = hostile("--arg", "what=temp-flood", "hostile-oversized")
    check(r.status == 3 and r.lines == ["exit signal=KILL"], r, "temp-flood: status 3")
    check(f"vesk-plug-in-runner: {NAME}: it installed more temporary procedures than the "
          "runner keeps (64 MiB of descriptions)\n" in r.stderr, r, "temp-flood: says why")
    check("kept all of them" not in r.stderr, r, "temp-flood: stopped in time")

    # Small ones count by the memory they hold, not by their messages.
    r = run_measured([RUNNER, "--arg", "what=temp-many", HOSTILE, "hostile-oversized"],
                     timeout=240)
    check(r.status == 3 and r.lines == ["exit signal=KILL"], r, "temp-many: status 3")
    check(f"vesk-plug-in-runner: {NAME}: it installed more temporary procedures than the "
          "runner keeps (64 MiB of descriptions)\n" in r.stderr, r, "temp-many: says why")
    check("kept all of them" not in r.stderr, r, "temp-many: stopped in time")
    # Kept whole they take 900 MB, and far more under AddressSanitizer, whose
    # own share of many small blocks is larger than theirs.
    bound = 1200 if SANITIZED else 400
    check(r.peak_mib < bound, r, f"temp-many: peak memory bounded ({r.peak_mib:.0f} MiB)")

    # Not a size, but a text that could not travel either.
    r = hostile("--arg", "what=latin1", "hostile-oversized")
    check(r.status == 1 and r.lines == ["run hostile-oversized status=0 error=caf\ufffd au lait",
                                        "exit 0"], r, "latin1: made valid UTF-8")

    r = hostile("--arg", "what=call", "hostile-oversized")
    check(r.status == 1 and len(r.lines) == 2 and r.lines[1] == "exit 0", r,
          "call: the procedure fails")
    check(re.fullmatch(r'run hostile-oversized status=1 error=the message "call" takes '
                       r'\d+ bytes, more than the 16777216 that a frame can hold',
                       r.lines[0]), r, "call: a calling error that says why")

    r = hostile("--arg", "what=result", "hostile-oversized")
    check(r.status == 1 and len(r.lines) == 2 and r.lines[1] == "exit 0", r,
          "result: the result arrives")
    cut = 17 * 1024 * 1024 - 65536
    check(r.lines[0] == ("run hostile-oversized status=0 error=" + "x" * 65536 +
                         f"\u2026 ({cut} bytes cut)"), r, "result: a shortened text")
    check("malformed" not in r.stderr, r, "the plug-in is not blamed")


def test_oversized_request():
    # A request too large for a frame is the caller's error, named by its
    # line; it never reaches the plug-in as a broken message.
    with tempfile.TemporaryDirectory() as tmp:
        requests = os.path.join(tmp, "requests")
        with open(requests, "w") as f:
            f.write("test-persistent-temp message=" + "x" * (17 * 1024 * 1024) + "\n")
            f.write("test-persistent-temp message=stop\n")
        r = fault("test-persistent", "--requests", requests)
    check(r.status == 2, r, "a usage error")
    check("vesk-plug-in-runner: requests: line 1: " in r.stderr, r, "names the line")
    check("malformed" not in r.stderr and "exit 0" in r.lines, r, "the plug-in is not blamed")


def test_forged_lines():
    # Each value is escaped, so that one event stays one line; UTF-8 stays.
    r = hostile("hostile-newlines")
    check(r.status == 1, r, "status 1")
    check(r.lines == [
        r"progress-init half\nrun hostile-newlines status=3",
        "progress-end",
        r"call web-browser url=x.html\nrun extension-vesk-help status=3\nexit 0",
        "run hostile-newlines status=0 error=bad\\r\\nexit 0\\x1b[2J\\\\ \u00fcn\u00efcode"
        "\\x7f\\x09",
        "exit 0",
    ], r, "escaped values")

    r = run([RUNNER, HOSTILE], timeout=90)
    check(r.status == 0, r, "described")
    block = r.stdout.split("\nprocedure hostile-newlines\n", 1)[1].split("\nprocedure ", 1)[0]
    check(block.splitlines() == [
        "  kind: plug-in",
        r"  menu-path: <Image>/\r\nexit 0",
        "  sensitivity: 0",
        r"  blurb: Lists\nprocedure forged-procedure",
    ], r, "the description's values are escaped too")
    check([line for line in r.lines if line.startswith("procedure ")] ==
          ["procedure hostile-" + name for name in
           ("truncate", "flood", "oversized", "newlines", "exit", "progress", "undo")], r, "no forged procedure")


def test_exit_mid_message():
    for when, how in (("mid-frame", "in the middle of a message before"),
                      ("mid-request", "before")):
        r = hostile("--arg", f"when={when}", "hostile-exit")
        check(r.status == 3 and r.lines == ["exit 0"], r, f"{when}: status 3")
        check(f"vesk-plug-in-runner: {NAME}: it exited with status 0 {how} hostile-exit "
              "returned\n" in r.stderr, r, f"{when}: says what")


def test_exit_with_child_holding_connection():
    # The plug-in has ended although its connection is still open.
    r = run([RUNNER, "--timeout", "60", HOSTILE], env={"HOSTILE_LEAVE_CHILD": "1"},
            timeout=90)
    check(r.status == 3 and r.lines == ["exit 1"], r, "status 3, the plug-in's own exit")
    check(f"vesk-plug-in-runner: {NAME}: it exited with status 1 before it listed its "
          "procedures" in r.stderr, r, "says how it ended")
    check("within 60 s" not in r.stderr, r, "not taken for a plug-in that is silent")


def test_raw_progress():
    # Fractions sent past the library: NaN and anything below 0 pulse,
    # anything above 1 is done, on the event lines and on a terminal.
    r = hostile("hostile-progress")
    check(r.status == 0, r, "status 0")
    check(r.lines == ["progress-init raw", "progress-update -1", "progress-update 0.5",
                      "progress-update 1", "progress-update 0.5", "progress-update -1",
                      "progress-update 0.5", "progress-update 1", "progress-update -1",
                      "progress-end", "run hostile-progress status=3", "exit 0"], r,
          "the fractions as the library would have sent them")
    if WINDOWS:
        return  # the bar on a terminal is the same code, tried on Linux

    primary, secondary = pty.openpty()
    proc = subprocess.Popen([RUNNER, HOSTILE, "hostile-progress"], stdout=secondary,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    os.close(secondary)
    shown = b""
    while True:
        try:
            data = os.read(primary, 65536)
        except OSError:  # the terminal's other end closed
            break
        if not data:
            break
        shown += data
    os.close(primary)
    stderr = proc.communicate(timeout=90)[1].decode()
    text = shown.decode(errors="replace")
    percents = re.findall(r"\] *(-?\d+)% raw", text)
    check(proc.returncode == 0 and not SANITIZER.search(stderr), text + stderr,
          "terminal: status 0")
    check(percents and all(0 <= int(p) <= 100 for p in percents), text,
          f"terminal: every figure from 0 to 100 ({percents})")
    check("100% raw" in text and " 50% raw" in text, text, "terminal: done and half")
    check(re.search(r"\[-*#####-*\]      raw", text), text, "terminal: a pulse")


def png_of_size(path, width, height):
    """An opaque black RGBA PNG of the size."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    row = b"\0" + b"\0\0\0\xff" * width
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


def test_undo_flood():
    # 600 undoable merges of a 1024x1024 drawable would keep 2.4 GB of
    # pixels; the oldest steps give theirs up, and every step still counts.
    with tempfile.TemporaryDirectory() as tmp:
        image = os.path.join(tmp, "big.png")
        png_of_size(image, 1024, 1024)
        r = run_measured([RUNNER, "--image", image, "--arg", "count=600", HOSTILE,
                          "hostile-undo"], timeout=240)
    check(r.status == 0 and r.lines == ["run hostile-undo status=3", "undo-steps 600",
                                        "exit 0"], r, "status 0, 600 steps")
    check("hostile: merged 600 times" in r.stderr, r, "every merge served")
    check(r.peak_mib < 1024, r, f"peak memory bounded ({r.peak_mib:.0f} MiB)")
    check(not SANITIZER.search(r.stderr), r, "no sanitizer report")


def read_frame(sock):
    def exactly(n):
        data = b""
        while len(data) < n:
            more = sock.recv(n - len(data))
            if not more:
                raise AssertionError("the plug-in closed the connection")
            data += more
        return data
    size = struct.unpack("<I", exactly(4))[0]
    return GLib.Variant.new_from_bytes(GLib.VariantType("(sv)"),
                                       GLib.Bytes.new(exactly(size)), False).unpack()


def write_frame(sock, name, payload):
    data = GLib.Variant("(sv)", (name, payload)).get_data_as_bytes().get_data()
    sock.sendall(struct.pack("<I", len(data)) + data)


def test_unsealed_memory_refused():
    # The plug-in's side: memory that its host could still shrink under it
    # is not mapped, whether it is unsealed, too small or not a file.
    if WINDOWS:
        raise Skip("a host of memfds and a socket; libvesk's own tests try the "
                   "sections of Windows")
    width, height = 4, 2
    for case in ("unsealed", "too-small", "pipe"):
        if case == "pipe":
            pixels, shadow = os.pipe()
        else:
            pixels = os.memfd_create("pixels", os.MFD_ALLOW_SEALING)
            shadow = os.memfd_create("shadow", os.MFD_ALLOW_SEALING)
            size = width * height * 4 - (1 if case == "too-small" else 0)
            for fd in (pixels, shadow):
                os.ftruncate(fd, size)
                if case == "too-small":
                    fcntl.fcntl(fd, fcntl.F_ADD_SEALS, fcntl.F_SEAL_SHRINK)
        parent, child = socket.socketpair()
        # The runner's layout: the connection at 3, the drawable's at 4 and 5.
        high = [fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
                for fd in (child.fileno(), pixels, shadow)]

        def arrange():
            for target, fd in enumerate(high, 3):
                os.dup2(fd, target)
        proc = subprocess.Popen([HOSTILE, "-vesk", "3"], pass_fds=[3, 4, 5],
                                preexec_fn=arrange, stderr=subprocess.PIPE, text=True)
        for fd in (*high, pixels, shadow):
            os.close(fd)
        child.close()
        try:
            check(read_frame(parent)[0] == "procedures", case, "the plug-in lists")
            run_type = "(sia{sv}i(biiii)a(iiiii))"
            write_frame(parent, "run", GLib.Variant(run_type, (
                "hostile-truncate", 1, {}, 1, (False, 0, 0, 0, 0),
                [(2, width, height, 4, 5)])))
            name, result = read_frame(parent)
            _, err = proc.communicate(timeout=60)
        finally:
            proc.kill()
            parent.close()
        check(name == "result" and result == ("hostile-truncate", 0, "no pixels"),
              (name, result, err), f"{case}: no buffer is given out")
        reason = {"unsealed": "its shared memory is not sealed against shrinking",
                  "too-small": "its shared memory is not a file of at least 32 bytes",
                  "pipe": "its shared memory is not a file of at least 32 bytes"}[case]
        check(f"the pixels of drawable 2 are not available: {reason}" in err, err,
              f"{case}: says why")
        check("hostile: shrinking" not in err, err, f"{case}: the plug-in did not go on")


if __name__ == "__main__":
    tap = Tap()
    for test in (test_crash, test_early_exit, test_garbage, test_hang,
                 test_hang_while_serving, test_truncated_memory, test_flood,
                 test_oversized, test_oversized_request, test_forged_lines, test_exit_mid_message,
                 test_exit_with_child_holding_connection, test_unsealed_memory_refused,
                 test_raw_progress, test_undo_flood):
        tap.case(test.__name__, test)
    tap.finish()
