#!/usr/bin/python3
"""The runner's own session bus: without a user's bus the plug-in gets
one for the run, so that GIO reaches a manual over HTTP; the bus and its
directory are gone after every way a run can end; a user's bus is used
as it is.

Usage: test_session_bus.py RUNNER TEST-PLUG-IN HELP-PLUG-IN"""

import functools
import http.server
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.environ["MESON_SOURCE_ROOT"], "tests", "lib"))
from vesk_tap import check, main  # noqa: E402
from vesk_runner import run  # noqa: E402

RUNNER, PLUG_IN, HELP = sys.argv[1], sys.argv[2], sys.argv[3]

# What the tests are run with, and what the bus is about: no bus of the
# user's, nowhere to find one.
NO_BUS = {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": None}


def bus_directory(stderr):
    """The directory of the bus the test plug-in was given."""
    found = re.search(r"^test-plug-in: session bus unix:path=(/[^,\n]*)/bus,guid=", stderr,
                      re.MULTILINE)
    check(found is not None, stderr, "the plug-in was given a bus of the runner's")
    return found.group(1)


def processes_holding(text):
    """The live processes whose command line or environment holds TEXT."""
    found = []
    needle = text.encode()
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat", "rb") as f:
                if f.read().rsplit(b")", 1)[1].split()[0] == b"Z":
                    continue  # ended; only its parent's wait is missing
            for part in ("cmdline", "environ"):
                with open(f"/proc/{pid}/{part}", "rb") as f:
                    if needle in f.read():
                        found.append(int(pid))
                        break
        except (OSError, IndexError):
            pass
    return found


def check_gone(directory, what):
    # gvfs's daemons notice the bus's end on their own; give them a moment.
    for _ in range(100):
        left = processes_holding(directory)
        if not left:
            break
        time.sleep(0.05)
    check(not left, left, f"{what}: no process of the bus is left")
    check(not os.path.exists(directory), directory, f"{what}: its directory is removed")


def test_every_end(tmp):
    cases = [
        ("an ordinary run", ["test-echo"], None),
        ("a plug-in that crashes", ["test-crash"], None),
        ("a plug-in that hangs", ["test-hang", "--timeout", "1"], None),
        ("a plug-in that ends early", ["test-early-exit"], None),
        ("SIGTERM to the runner", ["test-hang", "--timeout", "0"], signal.SIGTERM),
        ("SIGINT to the runner", ["test-hang", "--timeout", "0"], signal.SIGINT),
    ]
    for what, args, sent in cases:
        if sent is None:
            r = run([RUNNER, PLUG_IN, *args], env=NO_BUS)
            stderr = r.stderr
        else:
            proc = subprocess.Popen([RUNNER, PLUG_IN, *args], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True,
                                    env=environment(NO_BUS))
            stderr = wait_for_line(proc, "test-plug-in: about to")
            proc.send_signal(sent)
            proc.stdout.close()
            _, rest = proc.communicate(timeout=30)
            stderr += rest
            check(proc.returncode == 128 + sent, stderr, f"{what}: the runner ends")
        check_gone(bus_directory(stderr), what)

    # Killed outright, the runner cannot clean up; the kernel still ends
    # its daemon.
    proc = subprocess.Popen([RUNNER, PLUG_IN, "test-hang", "--timeout", "0"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=environment(NO_BUS), process_group=0)
    stderr = wait_for_line(proc, "test-plug-in: about to")
    directory = bus_directory(stderr)
    proc.kill()
    proc.wait()
    for _ in range(100):
        daemons = [p for p in processes_holding(directory)
                   if b"dbus-daemon" in open(f"/proc/{p}/cmdline", "rb").read()]
        if not daemons:
            break
        time.sleep(0.05)
    check(not daemons, daemons, "SIGKILL to the runner: its bus daemon ends too")
    os.killpg(proc.pid, signal.SIGKILL)  # the plug-in, left running
    shutil.rmtree(directory, ignore_errors=True)


def environment(changes):
    env = dict(os.environ)
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def wait_for_line(proc, start):
    """Standard error of PROC up to the line that starts with START."""
    text = ""
    while True:
        line = proc.stderr.readline()
        check(line != "", text, f"a line starting with {start!r}")
        text += line
        if line.startswith(start):
            return text


def test_users_bus(tmp):
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                               f"--address=unix:path={tmp}/user-bus"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        address = daemon.stdout.readline().strip()
        r = run([RUNNER, PLUG_IN, "test-early-exit"],
                env={**NO_BUS, "DBUS_SESSION_BUS_ADDRESS": address})
        check(f"test-plug-in: session bus {address}\n" in r.stderr, r, "the user's bus is used")

        # The bus GLib finds by itself in the runtime directory.
        runtime = os.path.join(tmp, "runtime")
        os.mkdir(runtime, 0o700)
        os.symlink(f"{tmp}/user-bus", os.path.join(runtime, "bus"))
        r = run([RUNNER, PLUG_IN, "test-early-exit"], env={**NO_BUS, "XDG_RUNTIME_DIR": runtime})
        check("test-plug-in: session bus (none)\n" in r.stderr, r,
              "$XDG_RUNTIME_DIR/bus is left to GLib")
    finally:
        daemon.terminate()
        daemon.wait()

    # An address where nothing listens any more is no bus.
    r = run([RUNNER, PLUG_IN, "test-early-exit"],
            env={**NO_BUS, "DBUS_SESSION_BUS_ADDRESS": f"unix:path={tmp}/user-bus"})
    check_gone(bus_directory(r.stderr), "a stale address")


def index(items):
    lines = ["<?xml version='1.0' encoding='UTF-8'?>", "<vesk-help>"]
    lines += [f"  <help-item id='{i}' ref='{ref}'/>" for i, ref in items.items()]
    return "\n".join(lines + ["</vesk-help>"]) + "\n"


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def test_remote_manual(tmp):
    if not os.path.exists("/usr/libexec/gvfsd-http"):
        print("# SKIP gvfs's HTTP backend is not installed")
        return
    for locale, items in {"en": {"vesk-main": "index.html"},
                          "de": {"vesk-main": "start.html", "vesk-layers": "ebenen.html"}}.items():
        os.makedirs(os.path.join(tmp, "manual", locale))
        with open(os.path.join(tmp, "manual", locale, "vesk-help.xml"), "w") as f:
            f.write(index(items))
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(QuietHandler, directory=tmp))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d/manual" % server.server_address[1]
    try:
        requests = os.path.join(tmp, "requests")
        with open(requests, "w") as f:
            f.write("extension-vesk-help-temp help-proc=web-browser help-domain=remote "
                    "help-locales=de help-id=vesk-layers\n")
        r = run([RUNNER, "--requests", requests, "--arg-array", "domain-names=remote",
                 "--arg-array", "domain-uris=" + base, HELP, "extension-vesk-help"],
                env={**NO_BUS, "GIO_USE_VFS": None})
    finally:
        server.shutdown()
    check(r.status == 0, r, "the request is served")
    check(r.calls() == [f"call web-browser url={base}/de/ebenen.html"], r,
          "the page is found through gvfs")
    check("A connection to the bus can't be made" not in r.stderr, r,
          "nothing complains of the bus")
    check("Operation not supported" not in r.stderr, r, "no backend is missing")


if __name__ == "__main__":
    sys.exit(main([test_every_end, test_users_bus, test_remote_manual]))
