"""Fixtures of the help plug-in's end-to-end tests: manuals written below
a directory, index texts, request lines, and one run of the extension.

The tests run the built plug-in through vesk-plug-in-runner as the host
would, and read only the runner's event lines, the plug-in's standard error
and the exit status (tests/lib/vesk_runner.py); they report with the TAP
producer of tests/lib/vesk_tap.py, which this module passes on as Tap.
"""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ["MESON_SOURCE_ROOT"], "tests", "lib"))
from vesk_runner import run  # noqa: E402
# The tests take the TAP producer from here too.
from vesk_tap import Tap  # noqa: E402,F401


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
        return run(command, base_env=env, timeout=timeout)


def reexec_in_private_bus(prefix):
    """Runs this test again inside a private D-Bus session (gvfs lives on
    the session bus) with a runtime directory of its own, and exits with
    its status; inside that session, returns at once."""
    if os.environ.get("HELP_TEST_PRIVATE_BUS"):
        return
    if not shutil.which("dbus-run-session"):
        Tap.skip_all("dbus-run-session is not installed")
    runtime = tempfile.mkdtemp(prefix=prefix + "-runtime-")
    os.chmod(runtime, 0o700)
    env = dict(os.environ, HELP_TEST_PRIVATE_BUS="1", XDG_RUNTIME_DIR=runtime)
    env.pop("GIO_USE_VFS", None)
    try:
        status = subprocess.call(["dbus-run-session", "--", sys.executable] + sys.argv,
                                 env=env)
    finally:
        shutil.rmtree(runtime, ignore_errors=True)
    sys.exit(status)
