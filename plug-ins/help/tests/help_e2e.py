"""Shared pieces of the help plug-in's end-to-end tests.

The tests run the built plug-in through vesk-plug-in-runner as the host
would, and read only the runner's event lines, the plug-in's standard error
and the exit status.
"""

import os
import shlex
import subprocess
import sys
import tempfile
import traceback


class Tap:
    """A minimal TAP producer: one numbered line per check."""

    def __init__(self):
        self.count = 0
        self.failed = 0

    def check(self, ok, name, detail=None):
        self.count += 1
        print(("ok" if ok else "not ok") + " %d %s" % (self.count, name))
        if not ok:
            self.failed += 1
            if detail:
                for line in str(detail).splitlines():
                    print("#   " + line)
        sys.stdout.flush()
        return ok

    def clean(self, run, name):
        """The plug-in ended by itself or when asked to, with status 0 and
        without a sanitizer report."""
        ok = ("exit 0" in run.events and "Sanitizer" not in run.stderr
              and "runtime error:" not in run.stderr)
        return self.check(ok, name + ": the plug-in exits cleanly", run.show())

    def run(self, cases):
        for case in cases:
            try:
                case(self)
            except Exception:  # a broken case fails, the others still run
                self.check(False, case.__name__, traceback.format_exc())
        print("1..%d" % self.count)
        return 1 if self.failed else 0


def write_manual(root, files):
    """Writes {relative path: text} below root."""
    for relative, text in files.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def index(items, missing=None):
    """The text of a help index with items {id: ref}."""
    lines = ["<?xml version='1.0' encoding='UTF-8'?>", "<vesk-help>"]
    for help_id, ref in items.items():
        lines.append("  <help-item id='%s' ref='%s'/>" % (help_id, ref))
    if missing:
        lines.append("  <help-missing ref='%s'/>" % missing)
    lines.append("</vesk-help>")
    return "\n".join(lines) + "\n"


def request(**arguments):
    """One line of a requests file calling the temporary procedure."""
    words = ["extension-vesk-help-temp"]
    for name, value in arguments.items():
        words.append(shlex.quote("%s=%s" % (name.replace("_", "-"), value)))
    return " ".join(words)


class Run:
    def __init__(self, completed):
        self.status = completed.returncode
        self.stdout = completed.stdout
        self.stderr = completed.stderr
        self.events = completed.stdout.splitlines()

    def calls(self):
        return [e for e in self.events if e.startswith("call ")]

    def progress(self):
        return [e for e in self.events if e.startswith("progress-")]

    def show(self):
        return "status %d\n--- stdout\n%s--- stderr\n%s" % (
            self.status, self.stdout, self.stderr)


def run_extension(runner, plug_in, names=None, uris=None, requests=(),
                  browsers=(), env=None, timeout=60):
    """Runs extension-vesk-help with the domain arrays (None: left unset)
    and the request lines, and returns what the runner reported."""
    with tempfile.TemporaryDirectory(prefix="help-e2e-") as tmp:
        requests_path = os.path.join(tmp, "requests")
        with open(requests_path, "w", encoding="utf-8") as f:
            for line in requests:
                f.write(line + "\n")
        command = [runner, "--requests", requests_path]
        for browser in browsers:
            command += ["--browser", browser]
        for name in names or ():
            command += ["--arg-array", "domain-names=" + name]
        for uri in uris or ():
            command += ["--arg-array", "domain-uris=" + uri]
        command += [plug_in, "extension-vesk-help"]
        completed = subprocess.run(command, capture_output=True, text=True,
                                   env=env, timeout=timeout)
        return Run(completed)
