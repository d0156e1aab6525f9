#!/usr/bin/python3
"""End-to-end tests of vesk-test-clipboard-3.2 against xclip and a real
clipboard manager.

Usage: test_clipboard.py GROUP PROGRAM, run under tests/lib/with-display.
GROUP is one of: options, failures, refusals, xclip, large, store,
hostile (which takes the hostile peers' program as a third argument).
Prints TAP."""

import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cliptest import (PEER_WAIT, SELECTIONS, TARGET, Bench, Tap,  # noqa: E402
                      Workdir, assert_equal, assert_same_bytes,
                      clear_selection, need, sample_bytes, silent_owner,
                      skip_all, stop,
                      wait_offered, xclip_offer, xclip_paste, xclip_targets)

PROGRESS = (b"test_clipboard_copy_callback: data transfer in progress, "
            b"hit <ctrl>+c when pasted...")
VERSION = b"vesk-test-clipboard (VESK clipboard testbed) version 3.2.0-RC3\n"
# What xclip says when the owner refuses the target.
XCLIP_REFUSED = f"Error: target {TARGET} not available\n".encode()
# The bounds of a file that is not regular: its most bytes and the longest
# wait for its next ones.
STREAM_LIMIT = 64 << 20
STREAM_WAIT = 10
# Far above what the bench takes for the largest offer; a file read without
# bounds takes gigabytes.
PEAK_MEMORY = 1 << 30


def without_display():
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def check(result, status, stdout=b"", stderr=b""):
    """Compares a finished run; stdout and stderr are bytes or patterns."""
    for name, got, expected in (("stdout", result.stdout, stdout),
                                ("stderr", result.stderr, stderr)):
        if isinstance(expected, re.Pattern):
            if not expected.fullmatch(got):
                raise AssertionError(f"{name} {got!r} does not match "
                                     f"{expected.pattern!r}")
        else:
            assert_equal(got, expected, name)
    assert_equal(result.returncode, status, "exit status")


# -- options ---------------------------------------------------------------

def options_cases(bench):
    prog = bench.program.encode()
    two = b"Can't perform two operations at the same time\n"
    no_display = without_display()
    # name, arguments, environment, status, stdout, stderr
    return [
        ("version without a display", ["--version"], no_display, 0,
         VERSION, b""),
        ("short version option without a display", ["-v"], no_display, 0,
         VERSION, b""),
        ("version ends parsing before later options", ["-v", "--bogus"],
         no_display, 0, VERSION, b""),
        ("no display to open", [], no_display, 1, b"",
         re.compile(rb"Cannot open display: ?\n")),
        ("display that cannot be opened", ["--display", ":65000"], None, 1,
         b"", re.compile(rb"Cannot open display: :65000\n")),
        ("option that does not exist", ["--bogus"], None, 1, b"",
         b"Unknown option --bogus\n"),
        ("missing argument", ["-t"], None, 1, b"",
         b"Missing argument for -t\n"),
        ("capitalised selection word", ["-s", "Primary"], None, 1, b"",
         b"Error parsing option -s\n"),
        ("upper-case selection word", ["--selection-type=CLIPBOARD"], None,
         1, b"", b"Error parsing option --selection-type\n"),
        ("unknown selection word", ["-s", "buffer-cut", "-l"], None, 1, b"",
         b"Error parsing option -s\n"),
        ("copy and store without a target", ["-c", "a", "-S", "b"], None, 1,
         b"", two),
        ("copy and paste", ["-t", TARGET, "-c", "a", "-p", "b"], None, 1,
         b"", two),
        ("store and paste", ["-t", TARGET, "-S", "a", "-p", "b"], None, 1,
         b"", two),
        ("all three operations", ["-c", "a", "-S", "b", "-p", "c"], None, 1,
         b"", two),
        ("copy without a target", ["-c", "a"], None, 1, b"",
         b"Usage: " + prog + b" -t <target> -c <file>\n"),
        ("store without a target", ["--store=a"], None, 1, b"",
         b"Usage: " + prog + b" -t <target> -S <file>\n"),
        ("paste without a target", ["-p", "-"], None, 1, b"",
         b"Usage: " + prog + b" -t <target> -p <file>\n"),
        ("target alone", ["-t", TARGET], None, 0, b"", b""),
        ("no options", [], None, 0, b"", b""),
        ("every selection word", ["-s", "primary", "-s", "secondary",
                                  "-s", "clipboard"], None, 0, b"", b""),
    ]


def run_option_case(bench, args, env, status, stdout, stderr):
    check(bench.run(*args, env=env), status, stdout, stderr)


def help_lists_options_in_order(bench):
    result = bench.run("--help", env=without_display())
    assert_equal(result.returncode, 0, "exit status")
    text = result.stdout.decode()
    names = ["--selection-type=<type>", "--list-targets", "--target=<target>",
             "--copy=<file>", "--store=<file>", "--paste=<file>",
             "--version"]
    positions = [text.find(name) for name in names]
    if -1 in positions or positions != sorted(positions):
        raise AssertionError(f"options missing or out of order:\n{text}")
    for help_text in ("Selection type (primary|secondary|clipboard)",
                      "Paste clipboard into <file> ('-' pastes to STDOUT)",
                      "-S, --store"):
        if help_text not in text:
            raise AssertionError(f"{help_text!r} missing from:\n{text}")


def list_ignores_other_operations(bench, workdir):
    data = workdir.file("listed", b"listed")
    for selection in SELECTIONS:
        owner = xclip_offer(selection, TARGET, data)
        try:
            result = bench.run("-s", selection, "-l", "-c", "a", "-p", "b")
            check(result, 0, xclip_targets(selection))
            if TARGET.encode() + b"\n" not in result.stdout:
                raise AssertionError(f"{TARGET} not listed: {result.stdout!r}")
        finally:
            stop(owner)


def list_empty_selection(bench):
    for selection in SELECTIONS:
        clear_selection(selection)
        check(bench.run("-s", selection, "-l"), 0)


def group_options(tap, bench, workdir):
    for name, args, env, status, stdout, stderr in options_cases(bench):
        tap.case(name, run_option_case, bench, args, env, status, stdout,
                 stderr)
    tap.case("help lists the options in order", help_lists_options_in_order,
             bench)
    tap.case("listing ignores the other operations",
             list_ignores_other_operations, bench, workdir)
    tap.case("listing an empty selection prints nothing",
             list_empty_selection, bench)


# -- failures of the transfers ---------------------------------------------

def paste_not_offered(bench, workdir):
    """Nobody owns the selection, or its owner offers another target."""
    out = workdir.file("not-offered")
    for selection in SELECTIONS:
        clear_selection(selection)
        check(bench.run("-s", selection, "-t", TARGET, "-p", out), 0)
    source = workdir.file("source", b"other")
    copy = bench.start(workdir, "-t", "application/x-other", "-c", source)
    try:
        wait_offered("clipboard", "application/x-other", copy)
        check(bench.run("-t", TARGET, "-p", out), 0)
        check(bench.run("-t", TARGET, "-p", "-"), 0)
    finally:
        stop(copy)
    if os.path.exists(out):
        raise AssertionError("a file was created for a target nobody offers")


def copy_read_fails_after_serving(bench, workdir):
    """Once a request was served, a later failed read ends the program
    quietly with status 0."""
    path = workdir.file("served", b"served once")
    copy = bench.start(workdir, "-t", TARGET, "-c", path)
    try:
        wait_offered("clipboard", TARGET, copy)
        assert_same_bytes(xclip_paste("clipboard", TARGET).stdout,
                          b"served once")
        os.unlink(path)
        assert_equal(xclip_paste("clipboard", TARGET).stdout, b"",
                     "second paste")
        copy.wait(timeout=PEER_WAIT)
    finally:
        stop(copy)
    out, err = Bench.output(workdir)
    assert_equal(out, PROGRESS, "stdout")
    assert_equal(err, b"", "stderr")
    assert_equal(copy.returncode, 0, "exit status")


def paste_failures(bench, workdir):
    name = os.path.basename(bench.program).encode()
    data = workdir.file("offered", b"offered\0bytes")
    locked = os.path.join(workdir.path, "locked")
    os.mkdir(locked, 0o555)
    # As root, drop the capability that overrides file permissions.
    wrapper = ()
    if os.geteuid() == 0:
        if shutil.which("setpriv") is None:
            raise AssertionError("running as root needs setpriv")
        wrapper = ("setpriv", "--bounding-set=-dac_override,-dac_read_search",
                   "--")
    cases = [
        (os.path.join(locked, "out"), wrapper,
         b": open() filed: Permission denied"),
        (os.path.join(workdir.path, "no-such-dir", "out"), (),
         b": open() filed: No such file or directory"),
        (workdir.path, (), b": open() filed: Is a directory"),
        ("/dev/full", (), b": write() failed: No space left on device"),
    ]
    owner = xclip_offer("clipboard", TARGET, data)
    try:
        for path, wrap, message in cases:
            check(bench.run("-t", TARGET, "-p", path, wrapper=wrap), 1, b"",
                  name + message + b"\n")
    finally:
        stop(owner)
    if os.listdir(locked):
        raise AssertionError("a file was created in the locked directory")


def store_without_manager(bench, workdir):
    name = os.path.basename(bench.program).encode()
    data = workdir.file("store", b"store me")
    check(bench.run("-t", TARGET, "-S", data), 1, b"",
          name + b": could not contact clipboard manager\n")


def target_too_long(bench, workdir):
    """An atom name X cannot carry is refused before it reaches the server."""
    name = os.path.basename(bench.program).encode()
    target = "a" * 70000
    source = workdir.file("long-target", b"data")
    out = os.path.join(workdir.path, "long-target-out")
    for option, path in (("-c", source), ("-S", source), ("-p", out)):
        check(bench.run("-t", target, option, path), 1, b"",
              name + b": target name too long: 70000 bytes, at most 65535\n")
    if os.path.exists(out):
        raise AssertionError("a file was created for a refused target")


def owner_never_answers(bench, workdir):
    """Listing and pasting give up after GTK's own wait, as when nothing is
    offered: no output, no file, status 0.  The three runs wait side by
    side."""
    out = os.path.join(workdir.path, "never-answered")
    owner = silent_owner("clipboard")
    try:
        runs = [subprocess.Popen([bench.program, *args],
                                 stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE,
                                 stdin=subprocess.DEVNULL)
                for args in (["-l"], ["-t", TARGET, "-p", out],
                             ["-t", TARGET, "-p", "-"])]
        results = []
        for run in runs:
            try:
                # GTK gives up after half a minute; this bound only keeps a
                # hanging program from hanging the test.
                stdout, stderr = run.communicate(timeout=180)
            finally:
                stop(run)
            results.append((run.returncode, stdout, stderr))
    finally:
        stop(owner)
    for what, result in zip(("list", "paste into a file", "paste to stdout"),
                            results):
        assert_equal(result, (0, b"", b""), f"{what}: status, stdout, stderr")
    if os.path.exists(out):
        raise AssertionError("a file was created though nothing was pasted")


def group_failures(tap, bench, workdir):
    tap.case("paste of a target nobody offers", paste_not_offered, bench,
             workdir)
    tap.case("copy whose read fails after a served request",
             copy_read_fails_after_serving, bench, workdir)
    tap.case("paste destinations that fail", paste_failures, bench, workdir)
    tap.case("store without a clipboard manager", store_without_manager,
             bench, workdir)
    tap.case("target name too long for X", target_too_long, bench, workdir)
    try:
        import Xlib.display  # noqa: F401
    except ImportError:
        tap.result("an owner that never answers", skip="no python3-xlib")
    else:
        tap.case("an owner that never answers", owner_never_answers, bench,
                 workdir)


# -- files that cannot be read, never end or never speak --------------------

class Source:
    """A file to offer: a path, and for a named pipe the writer at its other
    end (a thread, or a descriptor held open without writing)."""

    def __init__(self, path, writer=None, held=None):
        self.path = path
        self.writer = writer
        self.held = held

    def close(self):
        if self.held is not None:
            os.close(self.held)
        if self.writer is not None:
            # A writer still waiting for a reader is let go by one.
            if self.writer.is_alive():
                os.close(os.open(self.path, os.O_RDONLY | os.O_NONBLOCK))
            self.writer.join(timeout=PEER_WAIT)


def fifo_writer(path, data):
    """A named pipe whose writer sends @data and closes it."""
    os.mkfifo(path)

    def write():
        try:
            with open(path, "wb") as pipe:
                pipe.write(data)
        except BrokenPipeError:
            pass   # the reader refused and hung up

    thread = threading.Thread(target=write, daemon=True)
    thread.start()
    return Source(path, writer=thread)


def source_missing(workdir):
    return Source(os.path.join(workdir.path, "missing"))


def source_sparse(workdir):
    path = workdir.file("huge")
    with open(path, "wb") as f:
        f.truncate(3 << 30)
    return Source(path)


def source_directory(workdir):
    path = os.path.join(workdir.path, "directory")
    os.mkdir(path)
    return Source(path)


def source_fifo(workdir, size):
    return fifo_writer(os.path.join(workdir.path, "fifo"),
                       sample_bytes(size, 8))


def source_no_writer(workdir):
    path = os.path.join(workdir.path, "fifo")
    os.mkfifo(path)
    return Source(path)


def source_silent(workdir, prefix):
    """A writer that holds the pipe open and sends nothing (after
    @prefix): opened for reading and writing, the pipe needs no reader."""
    path = os.path.join(workdir.path, "fifo")
    os.mkfifo(path)
    held = os.open(path, os.O_RDWR)
    os.write(held, prefix)
    return Source(path, held=held)


def refused_cases():
    not_regular = ("is not a regular file and gives more than "
                   f"{STREAM_LIMIT} bytes, the limit for such files")
    silent = ("is not a regular file and gave no data for "
              f"{STREAM_WAIT} seconds, the limit for such files")
    # name, source, the reason after the file's quoted name (or the whole
    # reason with {} for the name)
    return [
        ("missing file", source_missing,
         "Failed to open file “{}”: No such file or directory"),
        ("3 GiB sparse file", source_sparse,
         f"File “{{}}” is too large to offer on a selection: {3 << 30} "
         "bytes, the limit is 2147483647"),
        ("directory", source_directory,
         "Error reading file “{}”: Is a directory"),
        ("endless device", lambda workdir: Source("/dev/zero"),
         "File “{}” " + not_regular),
        ("pipe one byte over the bound",
         lambda workdir: source_fifo(workdir, STREAM_LIMIT + 1),
         "File “{}” " + not_regular),
        ("named pipe without a writer", source_no_writer,
         "File “{}” " + silent),
        ("pipe whose writer stays silent",
         lambda workdir: source_silent(workdir, b""), "File “{}” " + silent),
        ("pipe whose writer falls silent",
         lambda workdir: source_silent(workdir, b"begun"),
         "File “{}” " + silent),
    ]


def wait_with_usage(process, timeout):
    """Waits for @process to end; returns its peak resident memory in
    bytes."""
    deadline = time.monotonic() + timeout
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid == process.pid:
            process.returncode = os.waitstatus_to_exitcode(status)
            return usage.ru_maxrss * 1024
        if time.monotonic() > deadline:
            raise AssertionError(f"the program did not end within {timeout} s")
        time.sleep(0.02)


def copy_refused(bench, make_source, reason, workdir):
    """Nothing happens until the first request; the requester gets the
    refusal at once, and the program ends with the reason and status 1."""
    source = make_source(workdir)
    try:
        copy = bench.start(workdir, "-t", TARGET, "-c", source.path)
        try:
            wait_offered("clipboard", TARGET, copy)
            if copy.poll() is not None:
                raise AssertionError("the copy ended before any request")
            paste = xclip_paste("clipboard", TARGET)
            peak = wait_with_usage(copy, PEER_WAIT)
        finally:
            stop(copy)
    finally:
        source.close()
    assert_equal((paste.returncode, paste.stdout, paste.stderr),
                 (1, b"", XCLIP_REFUSED), "xclip's status, output and error")
    if peak >= PEAK_MEMORY:
        raise AssertionError(f"peak memory {peak} bytes")
    out, err = Bench.output(workdir)
    name = os.path.basename(bench.program)
    assert_equal(out, b"", "stdout")
    assert_equal(err.decode(errors="replace"),
                 f"{name}: copying failed: {reason.format(source.path)}\n",
                 "stderr")
    assert_equal(copy.returncode, 1, "exit status")


def pipe_offered_whole(bench, size, workdir):
    source = source_fifo(workdir, size)
    try:
        copy = bench.start(workdir, "-t", TARGET, "-c", source.path)
        try:
            wait_offered("clipboard", TARGET, copy)
            paste = xclip_paste("clipboard", TARGET)
            if copy.poll() is not None:
                raise AssertionError("the copy ended while offering")
        finally:
            stop(copy)
    finally:
        source.close()
    assert_equal(paste.returncode, 0, "xclip status")
    assert_same_bytes(paste.stdout, sample_bytes(size, 8), "pasted bytes")
    out, err = Bench.output(workdir)
    assert_equal((out, err), (PROGRESS, b""), "stdout and stderr")


def in_own_workdir(function, *args):
    """Runs @function(*args, workdir) in a directory of its own, so each
    case makes its files anew."""
    workdir = Workdir()
    try:
        function(*args, workdir)
    finally:
        workdir.close()


def group_refusals(tap, bench, workdir):
    for name, make_source, reason in refused_cases():
        tap.case(f"copy refused: {name}", in_own_workdir, copy_refused,
                 bench, make_source, reason)
    for name, size in (("5 bytes", 5), ("1 MiB and 3 bytes", (1 << 20) + 3),
                       ("exactly the bound", STREAM_LIMIT)):
        tap.case(f"pipe of {name} offered whole", in_own_workdir,
                 pipe_offered_whole, bench, size)


# -- xclip in both directions ----------------------------------------------

def copy_then_change(bench, workdir, selection, first, second):
    """Our copy read back by xclip twice, the file changed in between."""
    path = workdir.file("offered", first)
    copy = bench.start(workdir, "-s", selection, "-t", TARGET, "-c", path)
    try:
        wait_offered(selection, TARGET, copy)
        got = xclip_paste(selection, TARGET)
        assert_equal(got.returncode, 0, "first xclip status")
        assert_same_bytes(got.stdout, first, "first paste")
        workdir.file("offered", second)
        got = xclip_paste(selection, TARGET)
        assert_equal(got.returncode, 0, "second xclip status")
        assert_same_bytes(got.stdout, second, "second paste")
        if copy.poll() is not None:
            raise AssertionError("the copy ended while offering")
    finally:
        stop(copy)
    out, err = Bench.output(workdir)
    assert_equal(out, PROGRESS * 2, "stdout")
    assert_equal(err, b"", "stderr")
    assert_equal(copy.returncode, -signal.SIGTERM, "exit status")


def paste_from_xclip(bench, workdir, selection, data):
    """xclip's offer pasted by us into a file and to standard output."""
    source = workdir.file("source", data)
    out = workdir.file("pasted")
    if os.path.exists(out):
        os.unlink(out)
    owner = xclip_offer(selection, TARGET, source)
    try:
        listed = bench.run("-s", selection, "-l")
        check(listed, 0, xclip_targets(selection))
        check(bench.run("-s", selection, "-t", TARGET, "-p", out), 0)
        with open(out, "rb") as f:
            assert_same_bytes(f.read(), data, "pasted file")
        result = bench.run("-s", selection, "-t", TARGET, "-p", "-")
        assert_same_bytes(result.stdout, data, "standard output")
        check(result, 0, result.stdout)
    finally:
        stop(owner)


def paste_replaces_and_dash_names(bench, workdir):
    """An existing file is truncated; "-x" is a file name, not stdout."""
    data = b"short\0"
    source = workdir.file("source", data)
    longer = workdir.file("-existing", b"a much longer previous content")
    owner = xclip_offer("clipboard", TARGET, source)
    try:
        check(bench.run("-t", TARGET, "--paste=-existing", cwd=workdir.path),
              0)
    finally:
        stop(owner)
    with open(longer, "rb") as f:
        assert_same_bytes(f.read(), data, "pasted file")
    mode = os.stat(longer).st_mode & 0o777
    if mode & ~0o666:
        raise AssertionError(f"unexpected mode {oct(mode)}")


def group_xclip(tap, bench, workdir):
    for selection in SELECTIONS:
        tap.case(f"{selection}: copy read back by xclip, twice",
                 copy_then_change, bench, workdir, selection,
                 sample_bytes(70000, 1), b"second\0content\r\n")
        tap.case(f"{selection}: xclip's offer listed and pasted",
                 paste_from_xclip, bench, workdir, selection,
                 sample_bytes(5000, 2))
    tap.case("empty file copied and pasted", copy_then_change, bench,
             workdir, "clipboard", b"", b"\0")
    tap.case("empty offer pasted", paste_from_xclip, bench, workdir,
             "clipboard", b"")
    tap.case("paste replaces a file named like an option",
             paste_replaces_and_dash_names, bench, workdir)


# -- large transfers (incremental) -----------------------------------------

LARGE = 32 << 20


def large_copy(bench, workdir):
    copy_then_change(bench, workdir, "clipboard", sample_bytes(LARGE, 3),
                     sample_bytes(LARGE + 12345, 4))


def large_paste(bench, workdir):
    paste_from_xclip(bench, workdir, "clipboard", sample_bytes(LARGE, 5))


def large_paste_into_slow_pipe(bench, workdir):
    """Standard output is a non-blocking pipe that the reader empties
    slowly: the pipe takes the bytes in many short writes."""
    data = sample_bytes(LARGE, 6)
    source = workdir.file("source", data)
    owner = xclip_offer("clipboard", TARGET, source)
    try:
        read_end, write_end = os.pipe()
        os.set_blocking(write_end, False)
        paste = subprocess.Popen([bench.program, "-t", TARGET, "-p", "-"],
                                 stdout=write_end, stderr=subprocess.PIPE,
                                 stdin=subprocess.DEVNULL)
        os.close(write_end)
        chunks = []
        with os.fdopen(read_end, "rb", buffering=0) as pipe:
            while True:
                chunk = pipe.read(1 << 16)
                if not chunk:
                    break
                chunks.append(chunk)
                if len(chunks) % 64 == 0:
                    time.sleep(0.01)
        err = paste.stderr.read()
        paste.wait(timeout=PEER_WAIT)
    finally:
        stop(owner)
    assert_equal(err, b"", "stderr")
    assert_equal(paste.returncode, 0, "exit status")
    assert_same_bytes(b"".join(chunks), data, "piped bytes")


def group_large(tap, bench, workdir):
    tap.case("32 MiB copy read back by xclip, twice", large_copy, bench,
             workdir)
    tap.case("32 MiB paste from xclip", large_paste, bench, workdir)
    tap.case("32 MiB paste into a slow non-blocking pipe",
             large_paste_into_slow_pipe, bench, workdir)


# -- the clipboard manager -------------------------------------------------

def manager_owner():
    from Xlib import X, display
    connection = display.Display()
    try:
        owner = connection.get_selection_owner(
            connection.intern_atom("CLIPBOARD_MANAGER"))
        return owner != X.NONE
    finally:
        connection.close()


def start_manager(workdir):
    log = open(workdir.file("xfsettingsd.log"), "wb")
    manager = subprocess.Popen(["xfsettingsd", "--no-daemon"], stdout=log,
                               stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL)
    log.close()
    deadline = time.monotonic() + PEER_WAIT
    while not manager_owner():
        if manager.poll() is not None or time.monotonic() > deadline:
            stop(manager)
            with open(workdir.file("xfsettingsd.log"), "rb") as f:
                raise AssertionError("xfsettingsd took no CLIPBOARD_MANAGER: "
                                     + f.read().decode(errors="replace"))
        time.sleep(0.05)
    return manager


def store_outlives_program(bench, workdir, manager):
    data = sample_bytes(1 << 20, 7)
    path = workdir.file("stored", data)
    check(bench.run("-t", TARGET, "-S", path), 0, PROGRESS)
    os.unlink(path)
    # The manager takes the selection over once our window is gone.
    deadline = time.monotonic() + PEER_WAIT
    while True:
        got = xclip_paste("clipboard", TARGET)
        if got.returncode == 0 and got.stdout:
            break
        if time.monotonic() > deadline:
            raise AssertionError("the stored bytes never became available")
        time.sleep(0.05)
    assert_same_bytes(got.stdout, data, "stored bytes")


def store_refused(bench, make_source, reason, workdir):
    """The manager's request is refused; the program says why."""
    source = make_source(workdir)
    manager = start_manager(workdir)
    try:
        store = subprocess.Popen([bench.program, "-t", TARGET, "-S",
                                  source.path], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE,
                                 stdin=subprocess.DEVNULL)
        try:
            out, err = store.communicate(timeout=120)
        finally:
            stop(store)
    finally:
        source.close()
        stop_manager(manager)
    name = os.path.basename(bench.program)
    assert_equal(out, b"", "stdout")
    assert_equal(err.decode(errors="replace"),
                 f"{name}: storing failed: {reason.format(source.path)}\n",
                 "stderr")
    assert_equal(store.returncode, 1, "exit status")


def stop_manager(manager):
    stop(manager)
    deadline = time.monotonic() + PEER_WAIT
    while manager_owner():
        if time.monotonic() > deadline:
            raise AssertionError("CLIPBOARD_MANAGER still has an owner")
        time.sleep(0.05)


def group_store(tap, bench, workdir):
    need("xfsettingsd")
    try:
        import Xlib.display  # noqa: F401
    except ImportError:
        skip_all("python3-xlib is not installed")
    manager = start_manager(workdir)
    try:
        tap.case("stored bytes outlive the program", store_outlives_program,
                 bench, workdir, manager)
    finally:
        stop_manager(manager)
    # xfsettingsd takes no store at all after it was refused one: each
    # refusal gets a manager of its own.
    cases = {name: (make_source, reason)
             for name, make_source, reason in refused_cases()}
    for name in ("missing file", "endless device"):
        make_source, reason = cases[name]
        tap.case(f"store refused: {name}", in_own_workdir, store_refused,
                 bench, make_source, reason)


# -- hostile peers of incremental transfers --------------------------------

# What the paste waits for each piece before it gives up.
ANSWER_WAIT = 30
# The most incremental transfers one offer serves at once.
MAX_TRANSFERS = 64


def memory_bound():
    """Far below the sizes moved; the sanitizers add their own shadow."""
    return (768 if "ASAN_OPTIONS" in os.environ else 256) << 20


def pattern_at(offset, length):
    """Bytes @offset.. of the hostile owner's stream: byte N is N % 251."""
    block = bytes(range(251)) * ((length // 251) + 2)
    start = offset % 251
    return block[start:start + length]


class Hostile:
    """The hostile peers: an owner that breaks the incremental protocol,
    and requestors that never read."""

    def __init__(self, program):
        self.program = program

    def owner(self, mode, size):
        process = subprocess.Popen([self.program, "owner", mode, str(size),
                                    TARGET], stdout=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL)
        line = process.stdout.readline()
        if line != b"owned\n":
            stop(process)
            raise AssertionError(f"the hostile owner did not start: {line!r}")
        return process

    @staticmethod
    def wait_requested(owner):
        line = owner.stdout.readline()
        if line != b"requested\n":
            raise AssertionError(f"the hostile owner was not asked: {line!r}")

    def requestors(self, count):
        """Starts @count transfers that are never read; returns the process
        (its standard input ends it) and its report."""
        process = subprocess.Popen([self.program, "requestors", str(count),
                                    TARGET], stdout=subprocess.PIPE,
                                   stdin=subprocess.PIPE)
        return process, process.stdout.readline()


def start_paste(bench, destination, stdout):
    return subprocess.Popen([bench.program, "-t", TARGET, "-p", destination],
                            stdout=stdout, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL)


def count_stream(pipe, until=None):
    """Reads @pipe, checking every byte against the owner's pattern, until
    its end or until @until bytes came; returns the count."""
    got = 0
    while until is None or got < until:
        chunk = pipe.read(1 << 20)
        if not chunk:
            break
        if chunk != pattern_at(got, len(chunk)):
            raise AssertionError(f"the bytes from offset {got} are wrong")
        got += len(chunk)
    return got


def endless_transfer(bench, hostile, workdir):
    """A transfer that never ends streams out in bounded memory, past the
    2 GiB at which a 32-bit length would wrap."""
    wanted = (1 << 31) + (1 << 24)
    owner = hostile.owner("incr", -1)
    try:
        paste = start_paste(bench, "-", subprocess.PIPE)
        try:
            got = count_stream(paste.stdout, wanted)
            still_running = paste.poll() is None
            paste.terminate()
            peak = wait_with_usage(paste, PEER_WAIT)
            err = paste.stderr.read()
        finally:
            stop(paste)
    finally:
        stop(owner)
    if got < wanted or not still_running:
        raise AssertionError(f"the paste ended after {got} bytes "
                             f"(status {paste.returncode}): {err!r}")
    assert_equal(err, b"", "stderr")
    assert_equal(paste.returncode, -signal.SIGTERM, "exit status")
    if peak >= memory_bound():
        raise AssertionError(f"peak memory {peak} bytes")


def large_transfer_into_file(bench, hostile, workdir):
    """1 GiB and 5 bytes into a file, in bounded memory."""
    size = (1 << 30) + 5
    out = workdir.file("large-incr")
    owner = hostile.owner("incr", size)
    try:
        paste = start_paste(bench, out, subprocess.DEVNULL)
        try:
            peak = wait_with_usage(paste, 240)
            err = paste.stderr.read()
        finally:
            stop(paste)
    finally:
        stop(owner)
    try:
        assert_equal((paste.returncode, err), (0, b""), "status and stderr")
        assert_equal(os.path.getsize(out), size, "size of the file")
        with open(out, "rb") as f:
            assert_equal(count_stream(f), size, "bytes checked")
    finally:
        os.unlink(out)
    if peak >= memory_bound():
        raise AssertionError(f"peak memory {peak} bytes")


def stalled_owners(bench, hostile, workdir):
    """An owner that never sends a piece, or stops in the middle: status
    1 and why, with what came before, after one wait for a piece.  The
    pastes wait side by side."""
    name = os.path.basename(bench.program)
    cases = []
    for sent in (0, (3 << 20) + 7):
        for destination in ("file", "stdout"):
            cases.append((sent, destination))
    runs = []
    owners = []
    try:
        for sent, destination in cases:
            # One owner per paste, each serving one transfer: the next
            # takes the selection over once this one was asked.
            owner = hostile.owner("stall", sent)
            owners.append(owner)
            out = workdir.file(f"stalled-{sent}-{destination}")
            started = time.monotonic()
            paste = start_paste(bench, out if destination == "file" else "-",
                                subprocess.PIPE)
            runs.append((sent, destination, out, started, paste))
            hostile.wait_requested(owner)
        results = []
        for sent, destination, out, started, paste in runs:
            stdout, stderr = paste.communicate(timeout=ANSWER_WAIT * 4)
            elapsed = time.monotonic() - started
            results.append((sent, destination, out, paste.returncode, stdout,
                            stderr, elapsed))
    finally:
        for _, _, _, _, paste in runs:
            stop(paste)
        for owner in owners:
            stop(owner)
    for sent, destination, out, status, stdout, stderr, elapsed in results:
        what = f"{destination}, {sent} bytes before the stall"
        assert_equal((status, stderr.decode()),
                     (1, f"{name}: pasting failed: the owner of the selection "
                         f"sent nothing for {ANSWER_WAIT} seconds, after "
                         f"{sent} bytes\n"), what)
        if destination == "file":
            with open(out, "rb") as f:
                stdout = f.read()
        assert_same_bytes(stdout, pattern_at(0, sent), what)
        if elapsed > ANSWER_WAIT * 3:
            raise AssertionError(f"{what}: took {elapsed:.0f} s")


def proc_status(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"no {field} for process {pid}")


def requestors_never_read(bench, hostile, workdir):
    """Requestors that start a transfer and never read hold no memory of
    the copy and keep nobody out: beyond the bound the longest stalled
    gives way; all they held is given back when they quit."""
    data = sample_bytes(64 << 20, 9)
    path = workdir.file("offered-to-many", data)
    copy = bench.start(workdir, "-t", TARGET, "-c", path)
    try:
        wait_offered("clipboard", TARGET, copy)
        descriptors = len(os.listdir(f"/proc/{copy.pid}/fd"))
        stalled = []
        reports = []
        for _ in range(2):
            process, report = hostile.requestors(MAX_TRANSFERS + 36)
            stalled.append(process)
            reports.append(report)
        held = len(os.listdir(f"/proc/{copy.pid}/fd")) - descriptors
        peak = proc_status(copy.pid, "VmHWM")
        # Served all the same.
        got = xclip_paste("clipboard", TARGET)
        for process in stalled:
            process.stdin.close()
            process.wait(timeout=PEER_WAIT)
        deadline = time.monotonic() + PEER_WAIT
        while len(os.listdir(f"/proc/{copy.pid}/fd")) > descriptors:
            if time.monotonic() > deadline:
                raise AssertionError("the stalled transfers' files stay open")
            time.sleep(0.05)
        after = xclip_paste("clipboard", TARGET)
        if copy.poll() is not None:
            raise AssertionError("the copy ended while offering")
    finally:
        stop(copy)
    assert_equal(reports, [f"incr {MAX_TRANSFERS + 36} refused 0\n".encode()] * 2,
                 "the requestors' reports")
    assert_equal(held, MAX_TRANSFERS, "descriptors held for the stalled")
    if peak >= memory_bound():
        raise AssertionError(f"peak memory {peak} bytes")
    assert_equal((got.returncode, after.returncode), (0, 0), "xclip status")
    assert_same_bytes(got.stdout, data, "paste beside the stalled")
    assert_same_bytes(after.stdout, data, "paste after they quit")


def group_hostile(tap, bench, workdir):
    try:
        hostile = Hostile(os.path.abspath(sys.argv[3]))
    except IndexError:
        skip_all("the hostile peers' program is not given")
    for name, case in (
            ("an endless incremental transfer streams out",
             endless_transfer),
            ("1 GiB incremental transfer into a file", large_transfer_into_file),
            ("owners that stall or never send a piece", stalled_owners),
            ("requestors that start a transfer and never read",
             requestors_never_read)):
        tap.case(name, in_own_workdir, case, bench, hostile)


GROUPS = {
    "options": group_options,
    "failures": group_failures,
    "refusals": group_refusals,
    "xclip": group_xclip,
    "large": group_large,
    "store": group_store,
    "hostile": group_hostile,
}


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[1] not in GROUPS:
        sys.exit(f"usage: {sys.argv[0]} {{{'|'.join(GROUPS)}}} PROGRAM")
    need("xclip")
    if not os.environ.get("DISPLAY"):
        skip_all("no display; run under tests/lib/with-display")
    # The bench shows no window, so the accessibility bridge has nothing to
    # offer; its registry daemon would also print into the TAP stream.
    os.environ["NO_AT_BRIDGE"] = "1"
    # GLib and GTK are built without frame pointers: only the slow unwinder
    # sees the GTK frames that the leak suppressions name (GDK keeps a
    # byte of an incremental transfer).
    if "ASAN_OPTIONS" in os.environ:
        os.environ["ASAN_OPTIONS"] += ":fast_unwind_on_malloc=0"
    tap = Tap()
    workdir = Workdir()
    try:
        GROUPS[sys.argv[1]](tap, Bench(os.path.abspath(sys.argv[2])), workdir)
    finally:
        workdir.close()
    tap.finish()


if __name__ == "__main__":
    main()
