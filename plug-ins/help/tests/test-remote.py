#!/usr/bin/python3
"""The help plug-in with a manual served over HTTP, reached through GIO's
gvfs backend in a private D-Bus session, and with an https manual that no
backend can reach.

Usage: test-remote.py RUNNER PLUG-IN
"""

import functools
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from help_e2e import reexec_in_private_bus, Tap, index, request, run_extension, write_manual  # noqa: E402

RUNNER, PLUG_IN = sys.argv[1:3]

# gvfs lives on the session bus: run in a private one.
reexec_in_private_bus("help-remote")

TMP = tempfile.TemporaryDirectory(prefix="help-remote-")
MANUAL = os.path.join(TMP.name, "manual")
# A German index of several chunks, so its load shows several updates.
DE_ITEMS = {"vesk-main": "start.html"}
DE_ITEMS.update({"filler-%03d" % i: "filler/%03d.html" % i for i in range(250)})
write_manual(MANUAL, {
    "en/vesk-help.xml": index({"vesk-main": "index.html", "en-only": "en-only.html"}),
    "de/vesk-help.xml": index(DE_ITEMS),
})
os.symlink(MANUAL, os.path.join(TMP.name, "unsized"))


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    """Serves the temporary directory; below /unsized/ without a
    Content-Length, so that the size of an index is unknown."""

    def send_header(self, keyword, value):
        if keyword.lower() == "content-length" and self.path.startswith("/unsized/"):
            return
        super().send_header(keyword, value)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(
    ("127.0.0.1", 0), functools.partial(QuietHandler, directory=TMP.name))
threading.Thread(target=server.serve_forever, daemon=True).start()
BASE = "http://127.0.0.1:%d/manual" % server.server_address[1]


def loads(run):
    """The progress lines grouped into [message, [fractions], ended]."""
    groups = []
    for event in run.progress():
        if event.startswith("progress-init "):
            groups.append([event[len("progress-init "):], [], False])
        elif event.startswith("progress-update ") and groups:
            groups[-1][1].append(float(event.split(" ", 1)[1]))
        elif event == "progress-end" and groups:
            groups[-1][2] = True
    return groups


def index_of(locale):
    return "Loading index from '%s/%s/vesk-help.xml'" % (BASE, locale)


def http_manual(tap):
    if not shutil.which("gio"):
        tap.check(True, "http: # SKIP the gio tool is not installed")
        return
    gio = subprocess.run(["gio", "info", BASE + "/en/vesk-help.xml"],
                         capture_output=True, text=True)
    if gio.returncode != 0:
        tap.check(True, "http: # SKIP gvfs cannot reach HTTP here: " + gio.stderr.strip())
        return
    run = run_extension(
        RUNNER, PLUG_IN, names=["remote"], uris=[BASE],
        requests=[
            request(help_proc="web-browser", help_domain="remote", help_locales="fr:de"),
            request(help_proc="web-browser", help_domain="remote", help_locales="fr:de"),
            request(help_proc="web-browser", help_domain="remote", help_locales="de",
                    help_id="en-only"),
        ])
    tap.check(run.calls() == ["call web-browser url=%s/de/start.html" % BASE,
                              "call web-browser url=%s/de/start.html" % BASE,
                              "call web-browser url=%s/en/en-only.html" % BASE],
              "http: pages found through gvfs", run.show())
    groups = loads(run)
    tap.check([g[0] for g in groups] == [index_of("fr"), index_of("de"), index_of("en")],
              "http: one progress per index load, none for cached ones", run.show())
    tap.check(all(g[2] for g in groups), "http: every load ends its progress", run.show())
    if len(groups) == 3:
        fr, de, en = (g[1] for g in groups)
        tap.check(fr == [], "http: a missing index shows no advance", run.show())
        tap.check(len(de) >= 2 and de == sorted(de) and de[-1] == 1.0 and
                  all(0 < f <= 1 for f in de),
                  "http: a multi-chunk index advances to 1", run.show())
        tap.check(en == [1.0], "http: a one-chunk index advances to 1 at once", run.show())
    tap.clean(run, "http manual")


def http_unknown_size(tap):
    base = BASE.replace("/manual", "/unsized")
    run = run_extension(
        RUNNER, PLUG_IN, names=["unsized"], uris=[base],
        requests=[request(help_proc="web-browser", help_domain="unsized", help_locales="de")])
    tap.check(run.calls() == ["call web-browser url=%s/de/start.html" % base],
              "unsized: the page is found", run.show())
    groups = loads(run)
    tap.check(len(groups) == 1 and groups[0][2] and len(groups[0][1]) >= 1 and
              all(f == -1.0 for f in groups[0][1]),
              "unsized: an index of unknown size pulses", run.show())
    tap.clean(run, "unsized")


def https_without_backend(tap):
    uri = "https://127.0.0.1:%d/manual" % server.server_address[1]
    run = run_extension(
        RUNNER, PLUG_IN, names=["secure"], uris=[uri],
        requests=[request(help_proc="web-browser", help_domain="secure", help_locales="de"),
                  request(help_proc="web-browser", help_domain="secure", help_locales="de")],
        env=dict(os.environ, GIO_USE_VFS="local"))
    message = ("Could not open '%s/en/vesk-help.xml' for reading: Operation not supported"
               "\n\nPerhaps you are missing GIO backends and need to install GVFS?" % uri)
    tap.check(re.search(r"Message: [0-9:.]+: " + re.escape(message), run.stderr),
              "https: the GVFS hint is logged", run.show())
    tap.check("run extension-vesk-help status=3" in run.events and run.calls() == [],
              "https: the extension ends", run.show())
    groups = loads(run)
    tap.check([g[0] for g in groups] == [index_of_secure(uri, "de"), index_of_secure(uri, "en")]
              and all(g[2] and g[1] == [] for g in groups),
              "https: each failed load starts and ends its progress", run.show())
    tap.clean(run, "https without backend")


def index_of_secure(uri, locale):
    return "Loading index from '%s/%s/vesk-help.xml'" % (uri, locale)


status = Tap().run([http_manual, http_unknown_size, https_without_backend])
server.shutdown()
sys.exit(status)
