#!/usr/bin/python3
"""Typed arguments through the runner: every kind in the listing with its
range, choices and default; good values reaching the procedure exactly;
each kind of bad value refused before the procedure runs, on the command
line and in a requests file; and the plug-in library's own check of a
value that a host sends out of range.

Usage: test_arguments.py RUNNER TEST-PLUG-IN"""

import os
import socket
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.environ["MESON_SOURCE_ROOT"], "tests", "lib"))
from vesk_tap import check, main  # noqa: E402
from vesk_runner import run  # noqa: E402

RUNNER, PLUG_IN = sys.argv[1], sys.argv[2]

DEFAULTS = {"count": "7", "scale": "0.25", "sharpen": "false", "mode": "good",
            "label": "none", "tags": "(null)"}


def runner(*args, **kwargs):
    return run([RUNNER, *args], **kwargs)


def seen(stderr, procedure):
    """{argument: value} of each line the plug-in printed for a run of
    PROCEDURE, in order."""
    out = []
    prefix = f"test-plug-in: {procedure} "
    for line in stderr.splitlines():
        if line.startswith(prefix):
            out.append(dict(word.split("=", 1) for word in line[len(prefix):].split(" ")))
    return out


def same_values(got, want):
    """The plug-in prints the double with all its digits: it must be the
    very double the text means."""
    for name, value in want.items():
        if name == "scale":
            if float(got.get(name, "nan")) != float(value):
                return False
        elif got.get(name) != value:
            return False
    return True


def test_listing(tmp):
    r = runner(PLUG_IN)
    text = r.stdout
    block = text[text.index("procedure test-typed\n"):text.index("procedure test-lookup\n")]
    check(block == """procedure test-typed
  kind: plug-in
  sensitivity: 0
  argument: count int
    nick: Count
    blurb: How many
    range: -5 to 100
    default: 7
  argument: scale double
    nick: Scale
    blurb: How much
    range: -1.5 to 2.5
    default: 0.25
  argument: sharpen boolean
    nick: Sharpen
    blurb: Whether to
    default: false
  argument: mode choice
    nick: Mode
    blurb: How
    choices: fast, good, best
    default: good
  argument: label string
    nick: Label
    blurb: A name
    default: none
  argument: tags string-array
    nick: Tags
    blurb: Some words
""", r, "every kind with its range, choices and default")


# (given NAME=VALUE texts, what the procedure must read; the rest reads as
# the defaults).  Each row is one run on the command line and one request.
GOOD = [
    ([], {}),
    (["count=-5"], {"count": "-5"}),
    (["count=100"], {"count": "100"}),
    (["count=+42"], {"count": "42"}),
    (["count=007"], {"count": "7"}),
    (["count=-0"], {"count": "0"}),
    (["scale=-1.5"], {"scale": "-1.5"}),
    (["scale=2.5"], {"scale": "2.5"}),
    (["scale=0.1"], {"scale": "0.1"}),
    (["scale=.5"], {"scale": "0.5"}),
    (["scale=1e-3"], {"scale": "0.001"}),
    (["scale=25E-1"], {"scale": "2.5"}),
    (["scale=1"], {"scale": "1"}),
    (["sharpen=true"], {"sharpen": "true"}),
    (["sharpen=false"], {"sharpen": "false"}),
    (["mode=fast"], {"mode": "fast"}),
    (["mode=best"], {"mode": "best"}),
    (["label=a=b"], {"label": "a=b"}),
    (["label="], {"label": ""}),
    (["count=3", "scale=-1", "sharpen=true", "mode=fast", "label=x"],
     {"count": "3", "scale": "-1", "sharpen": "true", "mode": "fast", "label": "x"}),
]


def test_good_values(tmp):
    for given, want in GOOD:
        args = []
        for text in given:
            args += ["--arg", text]
        r = runner(PLUG_IN, "test-typed", *args)
        check(r.status == 0 and r.lines == ["run test-typed status=3", "exit 0"], r,
              f"{given}: the run succeeds")
        got = seen(r.stderr, "test-typed")
        check(len(got) == 1 and same_values(got[0], {**DEFAULTS, **want}), r,
              f"{given}: the procedure reads {want} and the defaults")

    r = runner(PLUG_IN, "test-typed", "--arg-array", "tags=x", "--arg-array", "tags=",
               "--arg-array", "tags=y")
    check(seen(r.stderr, "test-typed")[0]["tags"] == "x||y", r, "array items in order")

    # The same rows as requests, one file, served in order.
    lines = [" ".join(["test-persistent-typed", *given]) for given, _ in GOOD]
    lines.append("test-persistent-typed tags=a tags=b")
    r = requests_run(tmp, "\n".join(lines) + "\n")
    check(r.status == 0, r, "every request is served")
    got = seen(r.stderr, "test-persistent-typed")
    wants = [{**DEFAULTS, **want} for _, want in GOOD] + [{**DEFAULTS, "tags": "a|b"}]
    check(len(got) == len(wants) and all(same_values(g, w) for g, w in zip(got, wants)), r,
          "each request's values reach the procedure exactly")


COUNT = "an integer from -5 to 100"
SCALE = "a number from -1.5 to 2.5"

# (NAME=VALUE, what the message says the argument wants).
BAD = [
    ("count=abc", COUNT), ("count=", COUNT), ("count=1.5", COUNT), ("count=0x10", COUNT),
    ("count= 5", COUNT), ("count=5 ", COUNT), ("count=-", COUNT), ("count=101", COUNT),
    ("count=-6", COUNT), ("count=99999999999999999999", COUNT),
    ("scale=abc", SCALE), ("scale=", SCALE), ("scale=nan", SCALE), ("scale=inf", SCALE),
    ("scale=1e999", SCALE), ("scale=0x1p1", SCALE), ("scale=1,5", SCALE), ("scale=.", SCALE),
    ("scale=1e", SCALE), ("scale=2.6", SCALE), ("scale=-1.51", SCALE),
    ("sharpen=yes", "true or false"), ("sharpen=1", "true or false"),
    ("sharpen=TRUE", "true or false"), ("sharpen=", "true or false"),
    ("mode=slow", "fast, good or best"), ("mode=Fast", "fast, good or best"),
    ("mode=", "fast, good or best"),
]


def refusal(procedure, given, allowed):
    name, value = given.split("=", 1)
    return f'argument "{name}" of {procedure} wants {allowed}, not "{value}"'


def test_bad_values(tmp):
    for given, allowed in BAD:
        r = runner(PLUG_IN, "test-typed", "--arg", given)
        check(r.status == 2, r, f"{given}: exit status 2")
        check(f"vesk-plug-in-runner: {refusal('test-typed', given, allowed)}\n" in r.stderr, r,
              f"{given}: the message names the argument, the value and what it takes")
        check("run " not in r.stdout and not seen(r.stderr, "test-typed"), r,
              f"{given}: the procedure does not run")

    # A value with a line feed stays on its line.
    r = runner(PLUG_IN, "test-typed", "--arg", "mode=a\nb")
    check('wants fast, good or best, not "a\\nb"\n' in r.stderr, r, "the value is escaped")

    # All bad lines of a requests file are reported by number; a good line
    # between them is still served.
    lines = [f"test-persistent-typed {given!r}" for given, _ in BAD]
    lines.insert(3, "test-persistent-typed count=1")
    r = requests_run(tmp, "\n".join(lines) + "\n")
    check(r.status == 2, r, "bad requests: exit status 2")
    for number, (given, allowed) in enumerate(BAD, start=1):
        number += number > 3
        message = refusal("test-persistent-typed", given, allowed)
        check(f"vesk-plug-in-runner: requests: line {number}: {message}\n" in r.stderr, r,
              f"request {given}: line {number} is refused")
    got = seen(r.stderr, "test-persistent-typed")
    check(len(got) == 1 and got[0]["count"] == "1", r, "only the good request runs")


def test_wrong_use(tmp):
    listing = f'run "vesk-plug-in-runner {PLUG_IN}" to list its arguments'
    cases = [
        (["--arg", "nosuch=1"], f'procedure test-typed has no argument "nosuch"; {listing}'),
        (["--arg", "tags=x"], 'argument "tags" of test-typed is a string array: '
                              'give its items with --arg-array=tags=VALUE'),
        (["--arg-array", "count=1"], 'argument "count" of test-typed is not a string array: '
                                     'give it with --arg=count=VALUE'),
        (["--arg", "count=1", "--arg", "count=2"], 'the argument "count" is given twice'),
    ]
    for args, message in cases:
        r = runner(PLUG_IN, "test-typed", *args)
        check(r.status == 2 and f"vesk-plug-in-runner: {message}\n" in r.stderr, r,
              f"{args}: {message}")
        check(not seen(r.stderr, "test-typed"), r, f"{args}: nothing runs")

    r = requests_run(tmp, "test-persistent-typed count=1 count=2\n"
                          "test-persistent-typed nosuch=1\n")
    check(r.status == 2, r, "bad requests")
    check('requests: line 1: the argument "count" is given twice\n' in r.stderr, r, "twice")
    check('requests: line 2: procedure test-persistent-typed has no argument "nosuch"\n'
          in r.stderr, r, "unknown argument")


def requests_run(tmp, text):
    path = os.path.join(tmp, "requests")
    with open(path, "w") as f:
        f.write(text)
    return runner(PLUG_IN, "test-persistent", "--requests", path)


# --- A host of our own, to send what the runner never would.

def frame(name, payload):
    from gi.repository import GLib
    data = GLib.Variant("(sv)", (name, payload)).get_data_as_bytes().get_data()
    return struct.pack("<I", len(data)) + data


def read_frame(sock):
    from gi.repository import GLib

    def exactly(n):
        data = b""
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            if not chunk:
                raise AssertionError("the plug-in closed the connection")
            data += chunk
        return data
    size = struct.unpack("<I", exactly(4))[0]
    message = GLib.Variant.new_from_bytes(GLib.VariantType("(sv)"),
                                          GLib.Bytes.new(exactly(size)), False)
    return message.unpack()


def host_run(arguments):
    """Starts the plug-in as a host would, runs test-typed with ARGUMENTS
    (a dict of GLib.Variant) and returns the result's (status, message) and
    the plug-in's standard error."""
    from gi.repository import GLib
    parent, child = socket.socketpair()
    proc = subprocess.Popen([PLUG_IN, "-vesk", str(child.fileno())],
                            pass_fds=[child.fileno()], stderr=subprocess.PIPE, text=True)
    child.close()
    try:
        name, _ = read_frame(parent)
        check(name == "procedures", name, "the plug-in lists its procedures first")
        run_payload = GLib.Variant("(sia{sv}i(biiii)a(iiiii))",
                                   ("test-typed", 1, arguments, 0, (False, 0, 0, 0, 0), []))
        parent.sendall(frame("run", run_payload))
        name, payload = read_frame(parent)
        check(name == "result", name, "the plug-in answers the run")
        _, status, message = payload
        _, err = proc.communicate(timeout=20)
    finally:
        proc.kill()
        parent.close()
    return status, message, err


def test_library_checks(tmp):
    from gi.repository import GLib
    cases = [
        ({"count": GLib.Variant("i", 101)},
         'argument "count" of procedure "test-typed" wants an integer from -5 to 100, not 101'),
        ({"count": GLib.Variant("i", -2147483648)},
         'argument "count" of procedure "test-typed" wants an integer from -5 to 100, '
         'not -2147483648'),
        ({"scale": GLib.Variant("d", float("nan"))},
         'argument "scale" of procedure "test-typed" wants a number from -1.5 to 2.5, not nan'),
        ({"scale": GLib.Variant("d", 2.5000000000000004)},
         'argument "scale" of procedure "test-typed" wants a number from -1.5 to 2.5, '
         'not 2.5000000000000004'),
        ({"mode": GLib.Variant("s", "slow\n")},
         'argument "mode" of procedure "test-typed" wants fast, good or best, not "slow\\x0a"'),
        ({"sharpen": GLib.Variant("s", "true")},
         'argument "sharpen" of procedure "test-typed" has the wrong type'),
    ]
    for arguments, message in cases:
        status, got, err = host_run(arguments)
        check(status == 1 and got == message, (status, got, err),
              f"{arguments}: a calling error that says why")
        check("test-plug-in: test-typed" not in err, err, f"{arguments}: the procedure never runs")

    status, got, err = host_run({"count": GLib.Variant("i", 100),
                                 "scale": GLib.Variant("d", -1.5)})
    check(status == 3 and "count=100 scale=-1.5 " in err, (status, got, err),
          "the bounds themselves are taken")


FAKE_PLUG_IN = """#!/usr/bin/python3
# A plug-in that describes an argument whose default lies outside its
# range, then waits to be stopped.
import socket, struct, sys, time
from gi.repository import GLib
V = GLib.Variant
argument = ("count", "int", None, None,
            {"minimum": V("i", 1), "maximum": V("i", 10), "default": V("i", 11)})
procedure = ("p", 1, None, [], None, 0, None, None, None, None, None, None, None, [argument])
payload = V("a(simsasmsimsmsmsmsmsmsmsa(ssmsmsa{sv}))", [procedure])
data = V("(sv)", ("procedures", payload)).get_data_as_bytes().get_data()
channel = socket.socket(fileno=int(sys.argv[2]))
channel.sendall(struct.pack("<I", len(data)) + data)
time.sleep(60)
"""


def test_unsound_description(tmp):
    path = os.path.join(tmp, "fake")
    with open(path, "w") as f:
        f.write(FAKE_PLUG_IN)
    os.chmod(path, 0o755)
    r = runner(path, "p", timeout=30)
    check(r.status == 3, r, "a plug-in that describes an argument wrongly is faulty")
    check("vesk-plug-in-runner: fake: it described its procedures wrongly: the description "
          "of the argument \"count\" is not sound: its default is outside its range\n"
          in r.stderr, r, "the runner says which rule it broke")


if __name__ == "__main__":
    sys.exit(main([test_listing, test_good_values, test_bad_values, test_wrong_use,
                   test_library_checks, test_unsound_description]))
