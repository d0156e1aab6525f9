#!/usr/bin/python3
"""What a plug-in prints: passed on to the runner's standard error byte for
byte, and quoted on one line when the plug-in dies before it lists its
procedures.  The plug-ins here are shell scripts that never speak the
protocol.

Usage: test_output.py RUNNER"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.environ["MESON_SOURCE_ROOT"], "tests", "lib"))
from vesk_tap import check, main  # noqa: E402

RUNNER = sys.argv[1]
KEPT = 2048


def script(tmp, name, body):
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, 0o755)
    return path


def run_bytes(argv, timeout=60):
    # The timeout only keeps a hanging runner from stalling the suite.
    return subprocess.run(argv, capture_output=True, timeout=timeout)


def message(name, how, printed):
    return (f"vesk-plug-in-runner: {name}: {how} before it listed its procedures; "
            f"{printed}\n").encode()


def test_quoted(tmp):
    # printf's octal escapes make the bytes: a tab, a backslash, DEL, a
    # stray byte that is not UTF-8, a whole é, a carriage return.
    raw = (b"out\n" b"a\tb\\c\x7fd \xff \xc3\xa9\r\n"
           b"./p: error while loading shared libraries: libvesk-3.0.so.0: "
           b"cannot open shared object file: No such file or directory\n\n")
    body = ("printf 'out\\n'\n"
            "printf 'a\\tb\\\\c\\177d \\377 \\303\\251\\r\\n' >&2\n"
            "printf './p: error while loading shared libraries: libvesk-3.0.so.0: "
            "cannot open shared object file: No such file or directory\\n\\n' >&2\n")
    quoted = ("out\\na\\x09b\\\\c\\x7fd \\xff \u00e9\\r\\n./p: error while loading shared "
              "libraries: libvesk-3.0.so.0: cannot open shared object file: No such file "
              "or directory")
    cases = [
        ("the loader's complaint", body + "exit 127\n", raw,
         message("p", "it exited with status 127", "it printed: " + quoted), b"exit 127\n"),
        ("a crash", body + "kill -SEGV $$\n", raw,
         message("p", "it crashed (signal SEGV)", "it printed: " + quoted),
         b"exit signal=SEGV\n"),
        ("nothing", "exit 0\n", b"",
         message("p", "it exited with status 0", "it printed nothing"), b"exit 0\n"),
    ]
    problems = []
    for what, text, passed_on, wanted, exit_line in cases:
        r = run_bytes([RUNNER, script(tmp, "p", text)])
        if r.returncode != 3 or r.stdout != exit_line or r.stderr != passed_on + wanted:
            problems.append(f"{what}: status {r.returncode}, stdout {r.stdout!r}, "
                            f"stderr {r.stderr!r}, wanted {passed_on + wanted!r}")
    check(not problems, "\n".join(problems), "passed on and quoted")


def test_long_output(tmp):
    # Only the end of a long output is quoted, marked as cut.
    lines = [f"line {i:04d}" for i in range(1000)]
    r = run_bytes([RUNNER, script(tmp, "long",
                                  "i=0\nwhile [ $i -lt 1000 ]; do printf 'line %04d\\n' $i;"
                                  " i=$((i+1)); done\nexit 1\n")])
    passed_on = "".join(l + "\n" for l in lines).encode()
    check(r.returncode == 3 and r.stderr.startswith(passed_on), r, "all of it passed on")
    last = r.stderr[len(passed_on):].decode()
    tail = passed_on[-KEPT:].decode().rstrip().replace("\n", "\\n")
    check(last == f"vesk-plug-in-runner: long: it exited with status 1 before it listed "
                  f"its procedures; it printed: ...{tail}\n", last, "the end, cut")


def test_pipe_held_by_a_child(tmp):
    # A process the plug-in started keeps the output pipe (but not the
    # connection) open after the plug-in has died.  The runner still ends,
    # and what that process prints later still reaches the runner's
    # standard error.
    fifo = os.path.join(tmp, "go")
    os.mkfifo(fifo)
    plug_in = script(tmp, "forks", f"(read x <{fifo}; echo late) 3>&- &\n"
                                   "echo bye\nexit 2\n")
    err_path = os.path.join(tmp, "stderr")
    with open(err_path, "wb") as err:
        proc = subprocess.Popen([RUNNER, plug_in], stdout=subprocess.PIPE, stderr=err)
        out, _ = proc.communicate(timeout=60)
    with open(err_path, "rb") as f:
        err = f.read()
    check(proc.returncode == 3 and out == b"exit 2\n", (out, err), "a fault")
    check(err == b"bye\n" + message("forks", "it exited with status 2", "it printed: bye"),
          err, "quoted all the same")
    with open(fifo, "w") as f:
        f.write("now\n")
    for _ in range(600):
        with open(err_path, "rb") as f:
            err = f.read()
        if err.endswith(b"late\n"):
            break
        time.sleep(0.1)
    check(err.endswith(b"it printed: bye\nlate\n"), err, "later output still passed on")


if __name__ == "__main__":
    sys.exit(main([test_quoted, test_long_output, test_pipe_held_by_a_child]))
