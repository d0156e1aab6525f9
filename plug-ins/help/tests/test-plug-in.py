#!/usr/bin/python3
"""The help plug-in run through vesk-plug-in-runner with file: manuals.

Usage: test-plug-in.py RUNNER PLUG-IN DEFAULT-DOMAIN
"""

import os
import pathlib
import re
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from help_e2e import Tap, index, request, run_extension, write_manual  # noqa: E402

RUNNER, PLUG_IN, DEFAULT_DOMAIN = sys.argv[1:4]

TMP = tempfile.TemporaryDirectory(prefix="help-plug-in-")

# Manual "alpha": en, de and fr; "beta": en only, registered with a
# trailing slash; "gamma": de only, so every failed lookup is fatal.
ALPHA = os.path.join(TMP.name, "alpha")
BETA = os.path.join(TMP.name, "beta")
GAMMA = os.path.join(TMP.name, "gamma")
write_manual(ALPHA, {
    "en/vesk-help.xml": index({"vesk-main": "index.html", "en-only": "en-only.html"}),
    "de/vesk-help.xml": index({"vesk-main": "start.html", "de-only": "nur-de.html"}),
    "fr/vesk-help.xml": index({"vesk-main": "accueil.html"}, missing="manquant.html"),
})
write_manual(BETA, {
    "en/vesk-help.xml": index({"vesk-main": "beta.html", "tool": "tools/tool.html"}),
})
write_manual(GAMMA, {
    "de/vesk-help.xml": index({"vesk-main": "gamma.html"}),
})
ALPHA_URI = pathlib.Path(ALPHA).as_uri()
BETA_URI = pathlib.Path(BETA).as_uri()
GAMMA_URI = pathlib.Path(GAMMA).as_uri()


def browse(url, browser="web-browser"):
    return "call %s url=%s" % (browser, url)


def describe(tap):
    import subprocess
    out = subprocess.run([RUNNER, PLUG_IN], capture_output=True, text=True, timeout=60)
    text = out.stdout
    tap.check(out.returncode == 0, "describe: status 0", out.stderr)
    for needle in ("extension-vesk-help", "domain-names", "Domain Names",
                   "domain-uris", "Domain URIs", "1999-2008",
                   "Mira Okonkwo, Tomas Lindqvist & Aiko Brandt"):
        tap.check(needle in text, "describe: shows %r" % needle, text)


def serves_in_order(tap):
    run = run_extension(
        RUNNER, PLUG_IN,
        names=["alpha", "beta"], uris=[ALPHA_URI, BETA_URI + "/"],
        requests=[
            request(help_proc="web-browser", help_domain="alpha", help_locales="de", help_id="vesk-main"),
            request(help_proc="web-browser", help_domain="beta", help_locales="de:fr", help_id="tool"),
            request(help_proc="web-browser", help_domain="alpha", help_locales="fr:de", help_id="de-only"),
            request(help_proc="web-browser", help_domain="alpha", help_locales="de", help_id="en-only"),
            request(help_proc="web-browser", help_domain="alpha", help_locales="de:fr", help_id="unknown-id"),
            request(help_proc="other-browser", help_domain="alpha", help_locales="fr", help_id="vesk-main"),
        ],
        browsers=["web-browser", "other-browser"])
    expected = [
        browse(ALPHA_URI + "/de/start.html"),
        browse(BETA_URI + "/en/tools/tool.html"),
        browse(ALPHA_URI + "/de/nur-de.html"),
        browse(ALPHA_URI + "/en/en-only.html"),
        browse(ALPHA_URI + "/fr/manquant.html"),
        browse(ALPHA_URI + "/fr/accueil.html", "other-browser"),
    ]
    tap.check(run.calls() == expected, "serve: pages delivered in request order", run.show())
    queued = [e for e in run.events if e == "run extension-vesk-help-temp status=3"]
    tap.check(len(queued) == 6, "serve: every request queued with status 3", run.show())
    tap.check(run.progress() == [], "serve: file: domains show no progress", run.show())
    tap.check("Message" not in run.stderr, "serve: nothing logged", run.stderr)
    tap.clean(run, "serves in order")


def defaults(tap):
    run = run_extension(
        RUNNER, PLUG_IN, names=[DEFAULT_DOMAIN, "beta"], uris=[ALPHA_URI, BETA_URI],
        requests=[
            request(help_proc="web-browser", help_locales="de"),
            request(help_proc="web-browser", help_locales="de", help_id="en-only"),
            request(help_proc="web-browser", help_domain="beta", help_locales="en"),
        ])
    expected = [
        browse(ALPHA_URI + "/de/start.html"),
        browse(ALPHA_URI + "/en/en-only.html"),
        browse(BETA_URI + "/en/beta.html"),
    ]
    tap.check(run.calls() == expected,
              "defaults: the default domain and the help ID vesk-main", run.show())
    tap.clean(run, "defaults")


NO_BROWSER = ('No browser procedure given: "help-proc" names the procedure '
              'that shows the page')
NO_LOCALES = ('No languages given: "help-locales" lists the locales to look in, '
              'separated by colons, such as "de:fr"')


def dropped_requests(tap):
    run = run_extension(
        RUNNER, PLUG_IN, names=["alpha"], uris=[ALPHA_URI],
        requests=[
            request(help_proc="web-browser", help_domain="nowhere", help_locales="de"),
            request(help_proc="web-browser", help_domain="alpha", help_id="vesk-main"),
            request(help_proc="web-browser", help_domain="alpha", help_locales="de", help_id="nope"),
            request(help_proc="no-such-browser", help_domain="alpha", help_locales="de"),
            request(help_domain="alpha", help_locales="de"),
            request(help_proc="web-browser", help_domain="alpha", help_locales="fr"),
        ])
    tap.check(run.calls() == [browse(ALPHA_URI + "/fr/accueil.html")],
              "dropped: only the last request reaches the browser", run.show())
    statuses = [e for e in run.events if e.startswith("run extension-vesk-help-temp ")]
    tap.check(statuses == ["run extension-vesk-help-temp status=3",
                           "run extension-vesk-help-temp status=1 error=" + NO_LOCALES,
                           "run extension-vesk-help-temp status=3",
                           "run extension-vesk-help-temp status=3",
                           "run extension-vesk-help-temp status=1 error=" + NO_BROWSER,
                           "run extension-vesk-help-temp status=3"],
              "dropped: a request without help-proc or help-locales is refused, saying why",
              run.show())
    tap.check("CRITICAL" not in run.stderr and "WARNING" not in run.stderr,
              "dropped: no critical or warning on the way", run.stderr)
    tap.check("Message: " in run.stderr and "Help ID 'nope' unknown" in run.stderr,
              "dropped: an unknown help ID is logged", run.stderr)
    tap.check("The help browser procedure 'no-such-browser' is not available." in run.stderr,
              "dropped: an unknown browser is logged", run.stderr)
    tap.check("nowhere" not in run.stderr, "dropped: an unknown domain is silent", run.stderr)
    tap.check("run extension-vesk-help status=3" not in run.events,
              "dropped: the extension keeps serving", run.show())
    tap.clean(run, "dropped requests")


def fatal(tap):
    run = run_extension(
        RUNNER, PLUG_IN, names=["gamma"], uris=[GAMMA_URI],
        requests=[
            request(help_proc="web-browser", help_domain="gamma", help_locales="de"),
            request(help_proc="web-browser", help_domain="gamma", help_locales="de", help_id="absent"),
            request(help_proc="web-browser", help_domain="gamma", help_locales="de"),
        ])
    tap.check(run.calls() == [browse(GAMMA_URI + "/de/gamma.html")],
              "fatal: requests after the fatal one are not delivered", run.show())
    tap.check("Message: " in run.stderr and
              "The help pages for 'gamma' are not available." in run.stderr,
              "fatal: the missing manual is logged", run.stderr)
    tap.check("run extension-vesk-help status=3" in run.events,
              "fatal: the extension ends with status 3", run.show())
    tap.clean(run, "fatal")


def main_manual_missing(tap):
    empty = os.path.join(TMP.name, "empty")
    os.makedirs(empty)
    run = run_extension(
        RUNNER, PLUG_IN, names=[DEFAULT_DOMAIN], uris=[pathlib.Path(empty).as_uri()],
        requests=[request(help_proc="web-browser", help_locales="de")])
    tap.check("The VESK user manual is not available.\n\n"
              "Please install the additional help package or use the online "
              "user manual at: " in run.stderr,
              "main manual: missing manual points to the online manual", run.stderr)
    tap.check("run extension-vesk-help status=3" in run.events and run.calls() == [],
              "main manual: the extension ends", run.show())
    tap.clean(run, "main manual missing")


def mismatched(tap):
    run = run_extension(
        RUNNER, PLUG_IN, names=["alpha", "beta"], uris=[ALPHA_URI],
        requests=[request(help_proc="web-browser", help_domain="alpha", help_locales="de")])
    tap.check("help: number of names doesn't match number of URIs.\n" in run.stderr,
              "mismatched: the message on standard error", run.stderr)
    tap.check("run extension-vesk-help status=1" in run.events,
              "mismatched: status 1", run.show())
    tap.check(not any(e.startswith("run extension-vesk-help-temp") for e in run.events)
              and run.calls() == [],
              "mismatched: no temporary procedure serves", run.show())
    tap.check(run.status != 0, "mismatched: the runner reports the failure", run.show())
    tap.clean(run, "mismatched")


def no_domains(tap):
    run = run_extension(
        RUNNER, PLUG_IN,
        requests=[request(help_proc="web-browser", help_domain="alpha", help_locales="de"),
                  request(help_proc="web-browser", help_locales="de")])
    tap.check([e for e in run.events if e.startswith("run extension-vesk-help-temp")] ==
              ["run extension-vesk-help-temp status=3"] * 2 and run.calls() == [],
              "no domains: the extension serves and drops every request", run.show())
    tap.check("Message" not in run.stderr and "CRITICAL" not in run.stderr,
              "no domains: silently", run.stderr)
    tap.clean(run, "no domains")


sys.exit(Tap().run([describe, serves_in_order, defaults, dropped_requests, fatal,
                    main_manual_missing, mismatched, no_domains]))
