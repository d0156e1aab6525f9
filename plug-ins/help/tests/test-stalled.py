#!/usr/bin/python3
"""The help plug-in against HTTP servers that misbehave: one that accepts
and never answers, one that stalls after its headers or halfway through
the body, one that trickles the index slower than the read bound but
without pause, one that closes early and one that streams forever.  The
servers run on 127.0.0.1 in this process; the plug-in reaches them through
GIO's gvfs backend in a private D-Bus session, with the read bound cut to
a second and a half (HELP_TEST_READ_TIMEOUT).

Usage: test-stalled.py RUNNER PLUG-IN
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # keep the source tree clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "lib"))
from help_e2e import reexec_in_private_bus, index, request, run_extension  # noqa: E402
from vesk_tap import Tap  # noqa: E402

RUNNER, PLUG_IN = sys.argv[1:3]
BOUND = "1.5"

# gvfs lives on the session bus: run in a private one.
reexec_in_private_bus("help-stalled")

# 300 items, so that the body spans many chunks; "early" is among the
# first, "late" the last.
ITEMS = {"early": "early.html"}
ITEMS.update({"filler-%03d" % i: "filler/%03d.html" % i for i in range(300)})
ITEMS["late"] = "late.html"
BODY = index(ITEMS).encode()
FOREVER_HEAD = index({"early": "early.html"}).encode().replace(b"</vesk-help>\n", b"")

STOP = threading.Event()
# The paths asked of each server, by its mode: (method, path) in order.
ASKED = {}


def hold(conn):
    """Keeps a connection open and silent until the test ends."""
    STOP.wait()
    conn.close()


def serve(conn, mode):
    """Answers one HTTP request in the way of mode."""
    try:
        data = b""
        while b"\r\n\r\n" not in data:
            more = conn.recv(65536)
            if not more:
                return
            data += more
        method = data.split(b" ")[0]
        ASKED.setdefault(mode, []).append(
            (method.decode(), data.split(b" ")[1].decode()))
        body = BODY if mode != "forever" else b""
        head = b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
        if mode != "forever":
            head += b"Content-Length: %d\r\n" % len(body)
        head += b"Connection: close\r\n\r\n"
        if method == b"HEAD":
            conn.sendall(head)
        elif mode in ("headers", "many-locales", "fallback"):
            conn.sendall(head)
            hold(conn)
        elif mode == "mid":
            conn.sendall(head + body[:len(body) // 2])
            hold(conn)
        elif mode == "trickle":
            # Pieces a third of the bound apart, for three times the bound.
            conn.sendall(head)
            pieces = 10
            step = (len(body) + pieces - 1) // pieces
            for i in range(pieces):
                time.sleep(float(BOUND) / 3)
                conn.sendall(body[i * step:(i + 1) * step])
        elif mode == "closes":
            conn.sendall(head + body[:len(body) // 2])
        elif mode == "forever":
            conn.sendall(head + FOREVER_HEAD)
            pad = b"  <section><para>padding that never ends</para></section>\n" * 64
            while not STOP.is_set():
                conn.sendall(pad)
        else:
            conn.sendall(head + body)
    except OSError:
        pass
    finally:
        conn.close()


def listen(mode):
    """A server of its own for each way of misbehaving: gvfs keeps the
    connections of a stalled read open, and a server that has them all
    answers no one."""
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    sock.listen(64)

    def loop():
        while True:
            conn, _ = sock.accept()
            if mode == "accept":
                threading.Thread(target=hold, args=(conn,), daemon=True).start()
            else:
                threading.Thread(target=serve, args=(conn, mode), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()
    return "http://127.0.0.1:%d/manual" % sock.getsockname()[1]


BASE = {mode: listen(mode) for mode in
        ("accept", "headers", "trickle", "closes", "forever", "good")}
BASE["mid-early"] = listen("mid")
BASE["mid-late"] = listen("mid")
BASE["many-locales"] = listen("many-locales")
BASE["fallback"] = listen("fallback")
ENV = dict(os.environ, HELP_TEST_READ_TIMEOUT=BOUND, HELP_TEST_MAX_INDEX_BYTES="200000")


def run(domains, requests):
    names = [name for name, _ in domains]
    uris = [uri for _, uri in domains]
    return run_extension(RUNNER, PLUG_IN, names=names, uris=uris, env=ENV,
                         requests=[request(help_proc="web-browser", help_domain=d,
                                           help_locales="en", help_id=i)
                                   for d, i in requests])


def gave_up(prefix, uri):
    return (prefix % uri) + "Nothing arrived for %s seconds; the read was given up" % BOUND


OPEN = "Could not open '%s' for reading: "
PARSE = "Parse error in '%s':\n"

# name, the way the server misbehaves, the help ID asked of it, the
# message the request must log (None: none; otherwise it names the index
# after this prefix and says that the read gave up), the page it must get
# (None: none).  Every run then asks the good domain for "late", which must be
# served: a misbehaving server never stops the extension.
CASES = [
    ("stall after accept", "accept", "early", OPEN, None),
    ("stall after the headers", "headers", "early", PARSE, None),
    # The items before the stall stay recorded.
    ("stall mid-body, an item before it", "mid-early", "early", None, "early.html"),
    ("stall mid-body, an item after it", "mid-late", "late", PARSE, None),
    ("a trickle slower than the bound", "trickle", "late", None, "late.html"),
    ("an index that never ends", "forever", "early", None, "early.html"),
]


def case(tap, name, mode, help_id, prefix, page):
    r = run([("bad", BASE[mode]), ("good", BASE["good"])],
            [("bad", help_id), ("good", "late")])
    problems = []
    message = None if prefix is None else gave_up(prefix, BASE[mode] + "/en/vesk-help.xml")
    wanted = ([] if page is None else ["call web-browser url=%s/en/%s" % (BASE[mode], page)]) + \
        ["call web-browser url=%s/en/late.html" % BASE["good"]]
    if r.calls() != wanted:
        problems.append("calls %r, wanted %r" % (r.calls(), wanted))
    logged = re.findall(r"Message: [0-9:.]+: (.*(?:\n(?!\S+-Message|\(process).*)*)",
                        r.stderr)
    if message is None and logged:
        problems.append("unexpected messages %r" % logged)
    if message is not None and not any(m.startswith(message) for m in logged):
        problems.append("no message %r among %r" % (message, logged))
    if "exit 0" not in r.events or "Sanitizer" in r.stderr or "runtime error:" in r.stderr:
        problems.append("the plug-in did not end cleanly")
    if problems:
        problems.append(r.show())
    tap.result(name, problems)


def closes_early(tap):
    """A server that closes before the end: a failed read like any other,
    and, being the manual's fallback index, the end of the extension."""
    r = run([("bad", BASE["closes"]), ("good", BASE["good"])],
            [("bad", "late"), ("good", "late")])
    problems = []
    if r.calls():
        problems.append("calls %r, wanted none" % r.calls())
    if (PARSE % (BASE["closes"] + "/en/vesk-help.xml")) not in r.stderr:
        problems.append("no parse error naming the index")
    if "run extension-vesk-help status=3" not in r.events or "exit 0" not in r.events:
        problems.append("the extension did not end with status 3")
    if problems:
        problems.append(r.show())
    tap.result("a server that closes early", problems)


def forever_says_why(tap):
    r = run([("bad", BASE["forever"])], [("bad", "early")])
    line = ("help (parsing %s/en/vesk-help.xml): The index is longer than "
            "200000 bytes; the rest of it was not read" % BASE["forever"])
    tap.result("an index that never ends is cut at the bound",
               [] if line in r.stderr else ["no line %r" % line, r.show()])


def one_bound_per_request(tap):
    """Five locales of a manual whose reads stall after the headers, asked
    twice: a request's first read that gives up is its last, and a locale
    that gave up is never read again, so the first request reads only
    "de", the second only "fr" (not "de" again, nor the fallback "en");
    each says why it found nothing."""
    uri = BASE["many-locales"]
    started = time.monotonic()
    r = run_extension(RUNNER, PLUG_IN, names=["bad"], uris=[uri], env=ENV,
                      requests=[request(help_proc="web-browser", help_domain="bad",
                                        help_locales="de:fr:es:it", help_id="early")] * 2)
    elapsed = time.monotonic() - started
    problems = []
    gets = [path for method, path in ASKED.get("many-locales", []) if method == "GET"]
    if gets != ["/manual/de/vesk-help.xml", "/manual/fr/vesk-help.xml"]:
        problems.append("indexes read %r, wanted de, then fr" % gets)
    for locale in ("de", "fr"):
        message = gave_up(PARSE, uri + "/%s/vesk-help.xml" % locale)
        if r.stderr.count(message) != 1:
            problems.append("%r logged %d times, wanted once"
                            % (message, r.stderr.count(message)))
    if r.calls() or "exit 0" not in r.events:
        problems.append("calls %r; the plug-in did not end cleanly" % r.calls())
    if problems:
        problems.append(r.show())
    print("# two requests of five stalled locales took %.1f s (read bound %s s)"
          % (elapsed, BOUND))
    tap.result("a stalled manual costs one request one bound, and is not read again",
               problems)

    # The fallback index that gave up explains the next request too,
    # without being read again.
    uri = BASE["fallback"]
    r = run_extension(RUNNER, PLUG_IN, names=["bad"], uris=[uri], env=ENV,
                      requests=[request(help_proc="web-browser", help_domain="bad",
                                        help_locales="en", help_id="early")] * 3)
    problems = []
    gets = [path for method, path in ASKED.get("fallback", []) if method == "GET"]
    if gets != ["/manual/en/vesk-help.xml"]:
        problems.append("indexes read %r, wanted en once" % gets)
    message = gave_up(PARSE, uri + "/en/vesk-help.xml")
    if r.stderr.count(message) != 3:
        problems.append("%r logged %d times, wanted once per request"
                        % (message, r.stderr.count(message)))
    if r.calls() or "exit 0" not in r.events or "run extension-vesk-help status=3" in r.events:
        problems.append("calls %r; the plug-in did not keep serving" % r.calls())
    if problems:
        problems.append(r.show())
    tap.result("a fallback index that gave up is not read again to explain", problems)


def main():
    tap = Tap()
    gio = subprocess.run(["gio", "info", BASE["good"] + "/en/vesk-help.xml"],
                         capture_output=True, text=True) if shutil.which("gio") else None
    if gio is None or gio.returncode != 0:
        Tap.skip_all("gvfs cannot reach HTTP here")
    for row in CASES:
        case(tap, *row)
    closes_early(tap)
    forever_says_why(tap)
    one_bound_per_request(tap)
    STOP.set()
    tap.finish()


main()
