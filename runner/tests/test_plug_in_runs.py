#!/usr/bin/python3
"""The runner with the C test plug-in: description, arguments, statuses,
the procedure database, persistence and requests, finding plug-ins by
name, and a plug-in run by hand.

Usage: test_plug_in_runs.py RUNNER TEST-PLUG-IN"""

import os
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.environ["MESON_SOURCE_ROOT"], "tests", "lib"))
from vesk_tap import check, main  # noqa: E402
from vesk_runner import WINDOWS, linux_only, run, shown_path  # noqa: E402
import vesk_xdg  # noqa: E402

RUNNER, PLUG_IN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])


def runner(*args, **kwargs):
    return run([RUNNER, *args], **kwargs)


def test_describe(tmp):
    r = runner(PLUG_IN)
    check(r.status == 0, r, "describing succeeds")
    check(r.lines[0] == f"plug-in {shown_path(os.path.realpath(PLUG_IN))}", r, "plug-in line")
    text = r.stdout
    block = text[text.index("procedure test-echo\n"):text.index("procedure test-typed\n")]
    expected = """procedure test-echo
  kind: plug-in
  menu-label: _Echo
  menu-path: <Image>/Filters/Test/
  menu-path: <Toolbox>/Test/
  image-types: RGB*, GRAY*
  sensitivity: 5
  icon: vesk-test
  authors: Ann Author
  copyright: Ann Author, Bo Holder
  date: 2024-2025
  blurb: Echoes its arguments
  help: Prints each argument; status chooses the result.
  help-id: test-echo-help
  argument: text string
    nick: Text
    blurb: Some text
  argument: items string-array
    nick: Items
    blurb: Some items
  argument: status string
    nick: Status
    blurb: success, failure, cancel or none
    default: success
"""
    check(block == expected, r, "the whole description of test-echo")
    check("procedure test-persistent\n  kind: persistent\n" in text, r, "kinds")
    names = [l.split()[1] for l in r.lines if l.startswith("procedure ")]
    check(names == ["test-echo", "test-typed", "test-lookup", "test-persistent", "test-image",
                    "test-dialog", "test-crash", "test-garbage", "test-early-exit",
                    "test-hang"], r, "procedures in the plug-in's order")
    check(r.lines[-1] == "exit 0", r, "the plug-in ends with 0")


def test_arguments(tmp):
    r = runner(PLUG_IN, "test-echo", "--arg", "text=a b=c", "--arg-array", "items=x",
               "--arg-array", "items=", "--arg-array", "items=ü z")
    check(r.status == 0, r, "run succeeds")
    check("test-plug-in: echo text=a b=c items=3:x||ü z\n" in r.stderr, r,
          "string and array arguments arrive whole, in order")
    check(r.lines == ["run test-echo status=3", "exit 0"], r, "event lines")
    check("test-plug-in: plug-in is the same" in r.stderr, r, "vesk_get_plug_in")

    r = runner(PLUG_IN, "test-echo")
    check("echo text=(null) items=(null)" in r.stderr, r, "unset arguments read NULL")

    for bad in (["--arg", "nosuch=1"], ["--arg", "items=1"], ["--arg-array", "text=1"],
                ["--arg", "text=1", "--arg", "text=2"], ["--arg", "novalue"],
                ["--arg", "=value"]):
        r = runner(PLUG_IN, "test-echo", *bad)
        check(r.status == 2, r, f"{bad} is refused")
        check("run " not in r.stdout, r, f"{bad}: nothing runs")

    # Invalid UTF-8 cannot be a string argument.  (A Windows command line
    # is UTF-16: Wine makes such bytes into other characters before the
    # runner sees them.)
    if not WINDOWS:
        r = run([os.fsencode(RUNNER), os.fsencode(PLUG_IN), b"test-echo", b"--arg", b"text=\xff"])
        check(r.status == 2 and r.stderr and "run " not in r.stdout, r,
              "invalid UTF-8 is refused")

    r = runner(PLUG_IN, "no-such-procedure")
    check(r.status == 2 and 'no procedure "no-such-procedure"' in r.stderr, r,
          "unknown procedure")
    check(r.lines[-1] == "exit 0", r, "the plug-in is ended cleanly")


def test_statuses(tmp):
    cases = [
        ("success", 0, "run test-echo status=3"),
        ("cancel", 1, "run test-echo status=4"),
        ("failure", 1, "run test-echo status=1 error=asked to fail: failure"),
        ("none", 1, "run test-echo status=0 error=the procedure returned no values"),
    ]
    for status, exit_status, line in cases:
        r = runner(PLUG_IN, "test-echo", "--arg", f"status={status}")
        check(r.status == exit_status, r, f"{status}: exit status")
        check(r.lines == [line, "exit 0"], r, f"{status}: event lines")


def test_pdb(tmp):
    r = runner(PLUG_IN, "test-lookup", "--arg", "name=web-browser",
               "--arg", "url=https://example.org/a?b=c d")
    check(r.status == 0, r, "run succeeds")
    check(r.lines == ["call web-browser url=https://example.org/a?b=c d",
                      "run test-lookup status=3", "exit 0"], r, "the call is reported")
    check("web-browser returned 3" in r.stderr, r, "the browser's status")
    check("second lookup same" in r.stderr, r, "lookups are kept")

    r = runner(PLUG_IN, "test-lookup", "--browser", "my-browser",
               "--arg", "name=web-browser", "--arg", "url=x")
    check(r.lines[0] == "run test-lookup status=1 error=no procedure web-browser", r,
          "--browser replaces the default name")
    r = runner(PLUG_IN, "test-lookup", "--browser", "my-browser", "--browser", "b2",
               "--arg", "name=b2", "--arg", "url=x")
    check(r.lines[0] == "call b2 url=x", r, "several browsers")
    r = runner(PLUG_IN, "test-lookup", "--arg", "name=vesk-help", "--arg", "url=x")
    check(r.lines[0] == "run test-lookup status=1 error=no procedure vesk-help", r,
          "any other name finds nothing")


def requests_run(tmp, text, *extra, stdin=None):
    path = os.path.join(tmp, "requests")
    with open(path, "w") as f:
        f.write(text)
    return runner(PLUG_IN, "test-persistent", "--requests",
                  "-" if stdin is not None else path, *extra, stdin=stdin)


DELIVERY = ["progress-init Delivering", "progress-update 0.5", "progress-update -1",
            "progress-end"]


def test_persistent(tmp):
    r = requests_run(tmp, "test-persistent-temp message=https://a.example/one\n"
                          "# a comment\n\n"
                          "test-persistent-temp 'message=https://a.example/t w' browser=b2",
                     "--browser", "web-browser", "--browser", "b2")
    check(r.status == 0, r, "all requests served")
    # The next request waits until the plug-in has done the work the last
    # one queued, so the order is fixed.
    check(r.lines == ["run test-persistent-temp status=3", *DELIVERY,
                      "call web-browser url=https://a.example/one",
                      "run test-persistent-temp status=3", *DELIVERY,
                      "call b2 url=https://a.example/t w", "exit 0"], r,
          "each request is answered and its queued work done before the next")

    text = "test-persistent-temp message=one\ntest-persistent-temp message=two\n"
    r = requests_run(tmp, "", stdin=text)
    check(r.status == 0, r, "requests from standard input")
    check([l for l in r.lines if l.startswith("call")] ==
          ["call web-browser url=one", "call web-browser url=two"], r, "both served")

    r = runner(PLUG_IN, "test-persistent")
    check(r.status == 0 and r.lines == ["exit 0"], r, "no requests: shut down when ready")


def test_persistent_ends_itself(tmp):
    r = requests_run(tmp, "test-persistent-temp message=stop\n"
                          "test-persistent-temp message=late\n")
    check(r.lines[0] == "run test-persistent-temp status=3", r, "stop is answered")
    check(r.lines[-2:] == ["run test-persistent status=3", "exit 0"], r,
          "the extension returns when its loop stops")
    check("call" not in r.stdout, r, "the late request is never delivered")
    check("test-plug-in: served" in r.stderr, r, "the run went past its loop")


def test_progress_terminal(tmp):
    # On a terminal, progress is a bar redrawn in place, not three lines.
    linux_only("a terminal of Linux (pty) on standard output")
    import pty
    path = os.path.join(tmp, "requests")
    with open(path, "w") as f:
        f.write("test-persistent-temp message=one\n")
    master, slave = pty.openpty()
    proc = subprocess.Popen([RUNNER, PLUG_IN, "test-persistent", "--requests", path],
                            stdout=slave, stderr=subprocess.DEVNULL)
    os.close(slave)
    out = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    proc.wait(timeout=30)
    os.close(master)
    text = out.decode()
    check(proc.returncode == 0, text, "success")
    check("progress-" not in text, text, "no progress lines")
    check("[" in text and "Delivering" in text and " 50% " in text, text, "a bar")
    check("\r\x1b[K" in text, text, "redrawn in place")
    check("call web-browser url=one" in text and "exit 0" in text, text, "other events stay")


def test_open_urls(tmp):
    # A desktop whose handler of the "vesktest" scheme records what it opens;
    # the runner needs nothing of the system's desktop, so the directories
    # are its only ones.
    linux_only("the desktop's own browser command, faked on Linux's PATH")
    env, record = vesk_xdg.url_handler(tmp, scheme="vesktest")
    env["XDG_DATA_DIRS"] = env["XDG_DATA_HOME"]
    env["XDG_CONFIG_DIRS"] = env["XDG_CONFIG_HOME"]

    r = runner(PLUG_IN, "test-lookup", "--arg", "name=web-browser",
               "--arg", "url=vesktest://page/one", env=env)
    check(r.status == 0 and not os.path.exists(record), r, "only reported by default")

    r = runner("--open-urls", PLUG_IN, "test-lookup", "--arg", "name=web-browser",
               "--arg", "url=vesktest://page/two", env=env)
    check(r.status == 0 and r.lines[0] == "call web-browser url=vesktest://page/two", r,
          "reported and opened")
    for _ in range(100):
        if os.path.exists(record):
            break
        time.sleep(0.1)
    with open(record) as f:
        check(f.read() == "vesktest://page/two\n", r, "the handler got the address")

    r = runner("--open-urls", PLUG_IN, "test-lookup", "--arg", "name=web-browser",
               "--arg", "url=nohandler-xyz://a", env=env)
    check(r.lines[1] == "run test-lookup status=0", r, "a failed launch is the browser's error")
    check("web-browser returned 0" in r.stderr, r, "seen by the plug-in")


def test_bad_requests(tmp):
    r = requests_run(tmp, "no-such-temp message=x\n"
                          "test-persistent-temp nosuch=1\n"
                          "test-persistent-temp notanassignment\n"
                          "test-persistent-temp 'message=unclosed\n"
                          "test-persistent-temp message=good\n")
    check(r.status == 2, r, "bad requests make the run fail")
    check("line 1" in r.stderr and "no-such-temp" in r.stderr, r, "unknown procedure")
    check("line 2" in r.stderr and "nosuch" in r.stderr, r, "unknown argument")
    check("line 3" in r.stderr and "NAME=VALUE" in r.stderr, r, "not an assignment")
    check("line 4" in r.stderr, r, "bad quoting")
    check("call web-browser url=good" in r.lines, r, "good requests are still served")

    r = runner(PLUG_IN, "test-persistent", "--requests", os.path.join(tmp, "missing"))
    check(r.status == 2 and "missing" in r.stderr, r, "unreadable requests file")


def test_temp_missing_argument(tmp):
    r = requests_run(tmp, "test-persistent-temp browser=x\n")
    check(r.lines[0] == "run test-persistent-temp status=1", r,
          "a temporary procedure's failure is reported")


def install(tmp, *parts):
    path = os.path.join(tmp, *parts)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    # A link, so that the build tree's relative library path still holds.
    os.symlink(os.path.realpath(PLUG_IN), path)
    return path


def test_locate(tmp):
    linux_only("Linux executables installed by name; windows-runner finds the installed help and goat-exercise-demo by name")
    user, machine = os.path.join(tmp, "user"), os.path.join(tmp, "machine")
    env = {"VESK_USER_DIR": user, "VESK_PLUG_IN_DIR": machine}

    r = runner("probe", "test-echo", env=env)
    check(r.status == 2 and "no plug-in" in r.stderr, r, "not found")

    ext = install(machine, "extensions", "org.example.probe", "probe")
    r = runner("probe", "test-echo", env=env)
    check(r.status == 0, r, "found as an extension")
    check(f"text domain org.example.probe in " in r.stderr, r,
          "an extension's text domain is its identifier")

    os.makedirs(os.path.join(os.path.dirname(ext), "locale"))
    r = runner("probe", "test-echo", env=env)
    check(f"text domain org.example.probe in {os.path.dirname(ext)}/locale" in r.stderr, r,
          "the catalogues beside the executable")

    install(machine, "plug-ins", "probe", "probe")
    r = runner("probe", "test-echo", env=env)
    check(f"text domain probe in " in r.stderr, r, "the machine's plug-ins come first")
    install(user, "plug-ins", "probe", "probe")
    r = runner("probe", "test-echo", env=env)
    check(r.status == 0, r, "the user's plug-in")

    for bad in ("..", "", "no/such/path"):
        r = runner(bad, env=env)
        check(r.status == 2, r, f"{bad!r} is refused")


def test_by_hand(tmp):
    linux_only("the plug-in started without the runner")
    for args in ([], ["-vesk", "99"], ["-vesk", "x"], ["--help"]):
        r = run([PLUG_IN, *args])
        check(r.status == 1, r, f"{args}: exit status 1")
        name = os.path.basename(PLUG_IN)
        check(r.stderr == f"{name} is a plug-in for VESK and is started by the host; "
                          f"try: vesk-plug-in-runner {PLUG_IN}\n", r, "one line")
        check(r.stdout == "", r, "nothing on standard output")


def typed_command(hint):
    """The command of a hint, as a user would type it, with this build's
    runner in place of the installed one."""
    import shlex
    words = shlex.split(hint)
    check(words[0] == "vesk-plug-in-runner", hint, "the hint names the runner")
    return [RUNNER, *words[1:]]


def test_hints(tmp):
    # Each hint that names a command names one that works as typed, here.
    linux_only("the execute bit and the shell's quoting of Linux")
    user, machine = os.path.join(tmp, "user"), os.path.join(tmp, "machine")
    env = {"VESK_USER_DIR": user, "VESK_PLUG_IN_DIR": machine}
    os.symlink(os.path.realpath(PLUG_IN), os.path.join(tmp, "tp"))
    os.symlink(os.path.realpath(PLUG_IN), os.path.join(tmp, "my plug"))
    for name in ("nc-blur.cpp", "my blur.c", "notes.txt"):
        with open(os.path.join(tmp, name), "w") as f:
            f.write("int main (void) { return 0; }\n")
    os.chmod(os.path.join(tmp, "my blur.c"), 0o755)
    places = f"{user}/plug-ins, {machine}/plug-ins or {machine}/extensions"

    cases = [
        (["./tp", "nosuch"],
         'tp has no procedure "nosuch"; run "vesk-plug-in-runner ./tp" to list them', True),
        (["./my plug", "test-echo", "--arg", "nosuch=1"],
         'procedure test-echo has no argument "nosuch"; '
         'run "vesk-plug-in-runner \'./my plug\'" to list its arguments', True),
        ([os.path.join(tmp, "tp"), "nosuch"],
         f'tp has no procedure "nosuch"; run "vesk-plug-in-runner {tmp}/tp" to list them',
         True),
        (["tp"],
         f'no plug-in "tp" in {places}; give its path, or install it with vesktool-3.2 '
         '--install-bin FILE; for the file tp here, run vesk-plug-in-runner ./tp', True),
        (["./nc-blur.cpp"],
         "./nc-blur.cpp is a source file, not a plug-in: build it with vesktool-3.2 --build "
         "./nc-blur.cpp, then run vesk-plug-in-runner ./nc-blur", False),
        (["nc-blur.cpp"],
         f'no plug-in "nc-blur.cpp" in {places}; give its path, or install it with '
         'vesktool-3.2 --install-bin FILE; nc-blur.cpp here is a source file: build it with '
         'vesktool-3.2 --build nc-blur.cpp, then run vesk-plug-in-runner ./nc-blur', False),
        (["./my blur.c"],
         "./my blur.c is a source file, not a plug-in: build it with vesktool-3.2 --build "
         "'./my blur.c', then run vesk-plug-in-runner './my blur'", False),
        (["./notes.txt"], "./notes.txt is not executable; make it so with chmod +x ./notes.txt",
         False),
    ]
    for args, message, runnable in cases:
        r = runner(*args, cwd=tmp, env=env)
        check(r.status == 2, r, f"{args}: exit status 2")
        check(r.stderr == f"vesk-plug-in-runner: {message}\n", r, f"{args}: {message}")
        if runnable:
            hint = message.split('run "', 1)[1].split('"', 1)[0] if 'run "' in message \
                else message.rsplit("run ", 1)[1]
            listed = run(typed_command(hint), cwd=tmp, env=env)
            check(listed.status == 0 and "procedure test-echo" in listed.stdout, listed,
                  f"{args}: the hint's command lists the plug-in")

    # Started by hand through a path, the plug-in names that path.
    r = run(["./my plug"], cwd=tmp)
    check(r.stderr == "my plug is a plug-in for VESK and is started by the host; "
                      "try: vesk-plug-in-runner './my plug'\n", r, "by hand, by path")
    listed = run(typed_command(r.stderr.split("try: ", 1)[1]), cwd=tmp)
    check(listed.status == 0, listed, "the plug-in's own hint works as typed")


def test_usage(tmp):
    for args in ([], [PLUG_IN, "a", "b"], ["--run-mode", "sometimes", PLUG_IN, "test-echo"],
                 ["--selection", "1,2,3", PLUG_IN, "test-echo"],
                 ["--selection", "1,2,-3,4", PLUG_IN, "test-echo"],
                 ["--output", os.path.join(tmp, "x.png"), PLUG_IN, "test-echo"],
                 ["--timeout", "-1", PLUG_IN], ["--timeout", "soon", PLUG_IN],
                 ["--timeout", "nan", PLUG_IN], ["--no-such-option", PLUG_IN]):
        r = runner(*args)
        check(r.status == 2 and r.stderr, r, f"{args} is a usage error")
        check(r.stdout == "", r, f"{args}: no plug-in started")


def test_host_garbage(tmp):
    # The plug-in's side of the checks: a host that sends junk is left.
    linux_only("a host of Linux's sockets faked by the test")
    for junk in (b"\x05\x00\x00\x00hello", b"\xff\xff\xff\x7f", b"\x00\x00\x00\x00"):
        parent, child = socket.socketpair()
        proc = subprocess.Popen([PLUG_IN, "-vesk", str(child.fileno())],
                                pass_fds=[child.fileno()], stderr=subprocess.PIPE,
                                text=True)
        child.close()
        header = parent.recv(4)
        size = struct.unpack("<I", header)[0]
        got = 0
        while got < size:
            got += len(parent.recv(size - got))
        parent.sendall(junk)
        try:
            _, err = proc.communicate(timeout=20)
        finally:
            proc.kill()
        parent.close()
        check(proc.returncode == 1, err, f"{junk!r}: the plug-in ends with 1")
        check("malformed message came from the host" in err, err, f"{junk!r}: says why")

    # A host that goes away.
    parent, child = socket.socketpair()
    proc = subprocess.Popen([PLUG_IN, "-vesk", str(child.fileno())],
                            pass_fds=[child.fileno()], stderr=subprocess.PIPE, text=True)
    child.close()
    parent.close()
    _, err = proc.communicate(timeout=20)
    check(proc.returncode == 1 and "host" in err, err, "host gone")


if __name__ == "__main__":
    sys.exit(main([test_describe, test_arguments, test_statuses, test_pdb,
                   test_persistent, test_persistent_ends_itself, test_bad_requests,
                   test_temp_missing_argument, test_progress_terminal, test_open_urls, test_locate, test_by_hand, test_hints, test_usage,
                   test_host_garbage]))
