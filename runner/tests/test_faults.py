#!/usr/bin/python3
"""Plug-ins that misbehave: the runner reports, stops them and ends with
status 3, never hanging.

Usage: test_faults.py RUNNER TEST-PLUG-IN"""

import os
import sys

sys.path.insert(0, os.path.join(os.environ["MESON_SOURCE_ROOT"], "tests", "lib"))
from vesk_tap import check, main  # noqa: E402
from vesk_runner import run  # noqa: E402

RUNNER, PLUG_IN = sys.argv[1], sys.argv[2]


def fault(*args, env=None):
    return run([RUNNER, PLUG_IN, *args], env=env, timeout=60)


def test_crash(tmp):
    # A sanitizer would turn the signal into an abort of its own.
    asan = os.environ.get("ASAN_OPTIONS", "")
    r = fault("test-crash", env={"ASAN_OPTIONS": asan + ":handle_segv=0"})
    check(r.status == 3, r, "status 3")
    check(r.lines == ["exit signal=SEGV"], r, "the signal's name")
    check("crashed (signal SEGV) before test-crash returned" in r.stderr, r, "says what")
    check("about to test-crash" in r.stderr, r, "the plug-in's own standard error passes")


def test_early_exit(tmp):
    r = fault("test-early-exit")
    check(r.status == 3 and r.lines == ["exit 0"], r, "an exit before the result")
    check("exited with status 0 before test-early-exit returned" in r.stderr, r, "says what")


def test_garbage(tmp):
    for kind, reason in (("huge", "out of bounds"), ("junk", "not a well-formed"),
                         ("type", "payload of type s instead of d")):
        r = fault("test-garbage", "--arg", f"kind={kind}")
        check(r.status == 3, r, f"{kind}: status 3")
        check("malformed message" in r.stderr and reason in r.stderr, r, f"{kind}: why")
        check(r.lines == ["exit signal=KILL"], r, f"{kind}: the plug-in is stopped")


def test_hang(tmp):
    r = fault("test-hang", "--timeout", "0.5")
    check(r.status == 3, r, "status 3")
    check("did not answer within 0.5 s" in r.stderr, r, "says what")
    check(r.lines == ["exit signal=KILL"], r, "the plug-in is stopped")


def test_hang_while_serving(tmp):
    requests = os.path.join(tmp, "requests")
    with open(requests, "w") as f:
        f.write("test-persistent-temp message=hang\n")
    r = fault("test-persistent", "--requests", requests, "--timeout", "0.5")
    check(r.status == 3 and "did not answer within 0.5 s" in r.stderr, r, "says what")
    check(r.lines == ["exit signal=KILL"], r, "the plug-in is stopped")


if __name__ == "__main__":
    sys.exit(main([test_crash, test_early_exit, test_garbage, test_hang,
                   test_hang_while_serving]))
