"""Helpers of the clipboard bench's end-to-end tests: the TAP runner of
tests/lib, xclip as the independent peer, and the bench run as a person
runs it.

The tests run on the X server that tests/lib/with-display started."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.environ["MESON_SOURCE_ROOT"], "tests", "lib"))
from vesk_tap import Tap  # noqa: E402

TARGET = "application/x-vesk-test"
SELECTIONS = ("clipboard", "primary", "secondary")
PEER_WAIT = 30  # seconds a peer may take to take or answer a selection

skip_all = Tap.skip_all


def need(*programs):
    for program in programs:
        if shutil.which(program) is None:
            skip_all(f"{program} is not installed")


class Workdir:
    """A temporary directory of the test's own."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="vesk-clipboard-test-")

    def file(self, name, data=None):
        path = os.path.join(self.path, name)
        if data is not None:
            with open(path, "wb") as f:
                f.write(data)
        return path

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


def sample_bytes(size, seed):
    """Binary data with NUL bytes, CR/LF and high bytes, different per seed."""
    block = bytes((i * 131 + seed * 17) % 256 for i in range(4096))
    block = b"\0\r\n" + block[3:]
    data = (block * (size // len(block) + 1))[:size]
    # Number the blocks so a shifted or repeated chunk is noticed.
    out = bytearray(data)
    for offset in range(0, size - 8, 4096):
        out[offset + 3:offset + 11] = (offset // 4096 + seed).to_bytes(8, "little")
    return bytes(out)


def assert_same_bytes(got, expected, what="bytes"):
    if got == expected:
        return
    first = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b),
                 min(len(got), len(expected)))
    raise AssertionError(f"{what} differ: got {len(got)} bytes, expected "
                         f"{len(expected)}, first difference at {first}")


def assert_equal(got, expected, what):
    if got != expected:
        raise AssertionError(f"{what}: got {got!r}, expected {expected!r}")


class Bench:
    """The program under test, run the way a person runs it."""

    def __init__(self, program):
        self.program = program

    def run(self, *args, env=None, stdout=subprocess.PIPE, wrapper=(),
            cwd=None, timeout=120):
        return subprocess.run([*wrapper, self.program, *args], env=env,
                              stdout=stdout, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, cwd=cwd,
                              timeout=timeout)

    def start(self, workdir, *args):
        """Starts a long-running copy; its output goes to files."""
        out = open(workdir.file("bench.out"), "wb")
        err = open(workdir.file("bench.err"), "wb")
        process = subprocess.Popen([self.program, *args], stdout=out,
                                   stderr=err, stdin=subprocess.DEVNULL)
        out.close()
        err.close()
        return process

    @staticmethod
    def output(workdir):
        with open(workdir.file("bench.out"), "rb") as f:
            out = f.read()
        with open(workdir.file("bench.err"), "rb") as f:
            err = f.read()
        return out, err


def stop(process):
    if process.poll() is None:
        process.terminate()
    try:
        process.wait(timeout=PEER_WAIT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def xclip_targets(selection):
    result = subprocess.run(["xclip", "-o", "-selection", selection,
                             "-t", "TARGETS"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, timeout=PEER_WAIT)
    if result.returncode != 0:
        return None
    return result.stdout


def wait_offered(selection, target, owner=None):
    """Waits until the owner of @selection offers @target."""
    deadline = time.monotonic() + PEER_WAIT
    while time.monotonic() < deadline:
        targets = xclip_targets(selection)
        if targets is not None and target.encode() in targets.split(b"\n"):
            return
        if owner is not None and owner.poll() is not None:
            raise AssertionError(f"the owner of {selection} ended with "
                                 f"status {owner.returncode}")
        time.sleep(0.05)
    raise AssertionError(f"{selection} never offered {target}")


def xclip_offer(selection, target, path):
    """Starts xclip offering the bytes of @path; stop() it afterwards."""
    process = subprocess.Popen(["xclip", "-quiet", "-i", "-selection",
                                selection, "-t", target, path],
                               stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL,
                               stdin=subprocess.DEVNULL)
    wait_offered(selection, target, process)
    return process


def xclip_paste(selection, target):
    result = subprocess.run(["xclip", "-o", "-selection", selection, "-t",
                             target], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=120)
    return result


def clear_selection(selection):
    """Leaves @selection without an owner: a short-lived xclip takes it and
    ends, and the X server drops a selection with its owner's window."""
    process = subprocess.Popen(["xclip", "-quiet", "-i", "-selection",
                                selection, "-t", "application/x-vesk-none",
                                os.devnull], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    wait_offered(selection, "application/x-vesk-none", process)
    stop(process)
    deadline = time.monotonic() + PEER_WAIT
    while xclip_targets(selection) is not None:
        if time.monotonic() > deadline:
            raise AssertionError(f"{selection} still has an owner")
        time.sleep(0.05)


# Takes the selection named in argv[1] with a window of its own, says
# "owned" and then never reads from the X server again: every request
# goes unanswered until the process is ended.
SILENT_OWNER = """
import sys, time
from Xlib import X, display
connection = display.Display()
window = connection.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
selection = connection.intern_atom(sys.argv[1].upper())
window.set_selection_owner(selection, X.CurrentTime)
connection.sync()
print("owned", flush=True)
while True:
    time.sleep(3600)
"""


def silent_owner(selection):
    """Starts a process that owns @selection and never answers; stop() it
    afterwards."""
    process = subprocess.Popen([sys.executable, "-c", SILENT_OWNER,
                                selection], stdout=subprocess.PIPE,
                               stdin=subprocess.DEVNULL)
    line = process.stdout.readline()
    if line != b"owned\n":
        stop(process)
        raise AssertionError(f"the silent owner did not start: {line!r}")
    return process
