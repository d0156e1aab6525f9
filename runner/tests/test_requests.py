#!/usr/bin/python3
"""The requests file of a persistent plug-in: inputs the runner refuses
before the plug-in starts, the limit of a request line, FIFOs whose writer
takes its time, and the warning about requests left over.

Usage: test_requests.py RUNNER TEST-PLUG-IN"""

import os
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.environ["MESON_SOURCE_ROOT"], "tests", "lib"))
from vesk_tap import check, main  # noqa: E402
from vesk_runner import linux_only, run  # noqa: E402

RUNNER, PLUG_IN = sys.argv[1], sys.argv[2]
LIMIT = 1024 * 1024
LEFT_OVER = "it ended its procedure before all requests were served"


def runner(*args, stdin=None, prefix=()):
    return run([*prefix, RUNNER, PLUG_IN, "test-persistent", *args], stdin=stdin)


def write(tmp, name, data):
    path = os.path.join(tmp, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def without_dac_override():
    """A prefix that runs a command without root's right to read any file,
    or None when that cannot be had."""
    if os.geteuid() != 0:
        return ()
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        return None
    caps = "-dac_override,-dac_read_search"
    return (setpriv, f"--inh-caps={caps}", f"--bounding-set={caps}", "--")


def test_refused_inputs(tmp):
    """Each of these ends the run with status 2 and one line naming the
    input and the reason, before the plug-in runs."""
    linux_only("Linux devices, directories and sockets as request inputs")
    directory = os.path.join(tmp, "a-directory")
    os.mkdir(directory)
    unreadable = write(tmp, "unreadable", b"test-persistent-temp message=x\n")
    os.chmod(unreadable, 0)
    prefix = without_dac_override()
    cases = [
        ("a directory", [directory], None, (),
         f"cannot read the requests {directory}: it is a directory"),
        ("a device", ["/dev/zero"], None, (),
         "cannot read the requests /dev/zero: it is a device, not a file"),
        ("a device on standard input", ["-"], "/dev/zero", (),
         "cannot read the requests standard input: it is a device, not a file"),
        ("a missing file", [os.path.join(tmp, "missing")], None, (),
         f"cannot open the requests {tmp}/missing: No such file or directory"),
    ]
    if prefix is not None:
        cases.append(("an unreadable file", [unreadable], None, prefix,
                      f"cannot open the requests {unreadable}: Permission denied"))
    else:
        print("# setpriv is missing: the unreadable file is not tried")
    problems = []
    for what, requests, stdin_path, pre, message in cases:
        stdin = open(stdin_path, "rb") if stdin_path else None
        try:
            proc = subprocess.run(
                [*pre, RUNNER, PLUG_IN, "test-persistent", "--requests", *requests],
                stdin=stdin, capture_output=True, text=True, timeout=60)
        finally:
            if stdin:
                stdin.close()
        expected = f"vesk-plug-in-runner: {message}\n"
        if proc.returncode != 2 or proc.stderr != expected or proc.stdout != "":
            problems.append(f"{what}: status {proc.returncode}, stdout {proc.stdout!r}, "
                            f"stderr {proc.stderr!r}, wanted {expected!r}")
    check(not problems, "\n".join(problems), "refused inputs")


def test_line_limit(tmp):
    # A line of exactly the limit is served (its carriage return does not
    # count); one byte more is refused by its number, and the lines after
    # it are still served.
    at_limit = b"test-persistent-temp message="
    at_limit += b"a" * (LIMIT - len(at_limit))
    over = b"test-persistent-temp message=" + b"b" * LIMIT
    path = write(tmp, "requests", at_limit + b"\r\n" + over + b"\r\n" +
                 b"test-persistent-temp message=after\n" + b"c" * (3 * LIMIT))
    r = runner("--requests", path)
    check(r.status == 2, r, "a line over the limit makes the run fail")
    check(r.stderr.count("vesk-plug-in-runner: requests: line 2: longer than 1048576 "
                         "bytes, the limit of a request line\n") == 1, r, "line 2 named")
    check("vesk-plug-in-runner: requests: line 4: longer than 1048576 bytes, the limit "
          "of a request line\n" in r.stderr, r, "a last line without a line feed too")
    calls = [l for l in r.lines if l.startswith("call ")]
    check(len(calls) == 2 and calls[0] == "call web-browser url=" + "a" * (LIMIT - 29)
          and calls[1] == "call web-browser url=after", r, "the other lines are served")
    check(r.lines[-1] == "exit 0", r, "the plug-in ends normally")


def test_fifo_writer(tmp):
    # The writer opens the FIFO after the runner has started, and sends
    # its lines apart; the runner waits for them and serves both.
    linux_only("a named pipe of Linux (mkfifo); Windows reads a pipe on standard "
               "input, which windows-plug_in_runs tries")
    path = os.path.join(tmp, "fifo")
    os.mkfifo(path)

    def writer():
        time.sleep(0.3)
        with open(path, "w") as f:
            f.write("test-persistent-temp message=one\n")
            f.flush()
            time.sleep(0.3)
            f.write("test-persistent-temp message=two\n")

    thread = threading.Thread(target=writer)
    thread.start()
    r = runner("--requests", path)
    thread.join()
    check(r.status == 0, r, "success")
    check([l for l in r.lines if l.startswith("call ")] ==
          ["call web-browser url=one", "call web-browser url=two"], r, "both served")
    check(LEFT_OVER not in r.stderr, r, "nothing left over")


def test_terminal(tmp):
    # A terminal on standard input is read as its lines are typed, up to
    # the end of input (^D).
    linux_only("a terminal of Linux (pty) on standard input")
    import pty
    master, slave = pty.openpty()
    proc = subprocess.Popen([RUNNER, PLUG_IN, "test-persistent", "--requests", "-"],
                            stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    os.close(slave)
    os.write(master, b"test-persistent-temp message=typed\n")
    time.sleep(0.3)
    os.write(master, b"\x04")
    out, err = proc.communicate(timeout=60)
    os.close(master)
    check(proc.returncode == 0, (out, err), "success")
    check(b"call web-browser url=typed\n" in out, (out, err), "the typed line is served")


def test_left_over(tmp):
    # "stop" makes the test plug-in end its loop when it has answered it.
    cases = [
        ("stop as the last request", "test-persistent-temp message=one\n"
         "test-persistent-temp message=stop\n# a comment\n\n", False),
        ("stop without a line feed", "test-persistent-temp message=stop", False),
        ("a request after stop", "test-persistent-temp message=stop\n\n"
         "test-persistent-temp message=late\n", True),
        ("a bad line after stop", "test-persistent-temp message=stop\n'unclosed\n", True),
    ]
    problems = []
    for what, text, left in cases:
        path = write(tmp, "requests", text.encode())
        r = runner("--requests", path)
        if r.status != 0 or r.lines[-2:] != ["run test-persistent status=3", "exit 0"]:
            problems.append(f"{what}: {r!r}")
        elif (LEFT_OVER in r.stderr) != left:
            problems.append(f"{what}: the warning is {'missing' if left else 'wrong'}: "
                            f"{r!r}")
        elif left and r.stderr.count(LEFT_OVER) != 1:
            problems.append(f"{what}: the warning is not given once: {r!r}")
    check(not problems, "\n".join(problems), "left-over requests")


def test_comments(tmp):
    # A comment is skipped whatever it holds: quotes that a shell would
    # take as unclosed, a lone "#", one indented by blanks.
    text = ("# the user's favourite page\n#\n   \t# \"half a quote\n"
            "test-persistent-temp message=one\n# it's 'done'\n"
            "test-persistent-temp message=two\n")
    r = runner("--requests", write(tmp, "requests", text.encode()))
    check(r.status == 0 and r.stderr == "", r, "no line is refused")
    calls = [line for line in r.lines if line.startswith("call web-browser")]
    check(calls == ["call web-browser url=one", "call web-browser url=two"], r,
          "the two requests are served in order")


if __name__ == "__main__":
    sys.exit(main([test_refused_inputs, test_line_limit, test_fifo_writer, test_terminal,
                   test_left_over, test_comments]))
