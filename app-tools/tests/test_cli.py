#!/usr/bin/python3
"""The argument protocol of vesk-debug-tool-3.2: wrong argument counts and
unusable stack-trace files end with status 1 before any window shows.

    test_cli.py TOOL

Runs inside tests/lib/with-display, so a window that should not show would
have a display to show on.  Prints TAP.
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ["MESON_SOURCE_ROOT"], "tests", "lib"))
from vesk_tap import Tap  # noqa: E402

USAGE = (b"Usage: vesk-debug-tool-3.2 [PROGRAM] [PID] [REASON] [MESSAGE] [BT_FILE] "
         b"([LAST_VERSION] [RELEASE_TIMESTAMP])\n")


def main():
    tool = sys.argv[1]
    tap = Tap()
    with tempfile.TemporaryDirectory(prefix="vesk-crash-cli-") as tmp:
        trace = os.path.join(tmp, "trace.txt")
        with open(trace, "w") as f:
            f.write("#0 main ()\n")
        empty = os.path.join(tmp, "empty.txt")
        open(empty, "w").close()
        zero_first = os.path.join(tmp, "zero-first.txt")
        with open(zero_first, "wb") as f:
            f.write(b"\0#0 main ()\n")
        # Nobody ever writes: after the wait for data, nothing came.
        silent_pipe = os.path.join(tmp, "silent-pipe")
        os.mkfifo(silent_pipe)
        cases = []
        for n in (0, 1, 4, 6, 8, 9):
            args = (["p", "1", "r", "m", trace, "3.2.4", "0", "x", "y"])[:n]
            cases.append((f"usage with {n} arguments", args, USAGE))
        for name, path in (("missing", os.path.join(tmp, "nothing.txt")),
                           ("empty", empty), ("a directory", tmp),
                           ("zero-first-byte", zero_first),
                           ("an endless zero-filled", "/dev/zero"),
                           ("a named pipe nobody writes to as", silent_pipe)):
            for extra in ([], ["3.2.4", "1766000000"]):
                cases.append((f"{name} trace file, {5 + len(extra)} arguments",
                              ["p", "1", "r", "m", path, *extra], b""))
        for name, args, expected_out in cases:
            try:
                p = subprocess.run([tool, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   timeout=20)
                ok = p.returncode == 1 and p.stdout == expected_out and p.stderr == b""
                detail = f"status {p.returncode}, stdout {p.stdout!r}, stderr {p.stderr!r}"
            except subprocess.TimeoutExpired:
                ok, detail = False, "did not end: a window showed?"
            tap.check(ok, name, detail)
    return tap.end()


if __name__ == "__main__":
    sys.exit(main())
