#!/usr/bin/python3
"""The example requests file of the help plug-in, run the way its comment
says, with the manual's base URI pointing at a manual written by the
test: every request must open its page, quietly.  The README's copy of
the file must be the file.

Usage: test-requests-example.py RUNNER PLUG-IN EXAMPLE README
"""

import os
import shlex
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "lib"))
from help_e2e import index, write_manual  # noqa: E402
from vesk_runner import run  # noqa: E402
from vesk_tap import Tap  # noqa: E402

RUNNER, PLUG_IN, EXAMPLE, README = sys.argv[1:5]


def command_of(text):
    """The words of the command in the file's comment."""
    comment = [l.lstrip("#").strip() for l in text.splitlines() if l.startswith("#")]
    start = next(i for i, l in enumerate(comment) if l.startswith("vesk-plug-in-runner"))
    joined = []
    for line in comment[start:]:
        joined.append(line.rstrip("\\"))
        if not line.endswith("\\"):
            break
    return shlex.split(" ".join(joined))


def main():
    tap = Tap()
    with open(EXAMPLE, encoding="utf-8") as f:
        example = f.read()
    with open(README, encoding="utf-8") as f:
        readme = f.read()
    tap.result("the README shows the example file as it is",
               [] if "```\n" + example + "```\n" in readme else ["the README's copy differs"])

    words = command_of(example)
    with tempfile.TemporaryDirectory(prefix="help-requests-") as tmp:
        write_manual(tmp, {
            "de/vesk-help.xml": index({"vesk-main": "index.html"}),
            "pt/vesk-help.xml": index({"vesk-layer-dialog": "dialogs/layers.html"}),
            "en/vesk-help.xml": index({"vesk-main": "index.html"}),
        })
        base = "file://" + tmp
        command = [RUNNER]
        for word in words[1:]:
            if word.startswith("--requests="):
                word = "--requests=" + EXAMPLE
            elif word.startswith("--arg-array=domain-uris="):
                word = "--arg-array=domain-uris=" + base
            elif word == "help":
                word = PLUG_IN
            command.append(word)
        r = run(command)
    wanted = ["call web-browser url=%s/%s" % (base, page)
              for page in ("de/index.html", "pt/dialogs/layers.html", "en/index.html")]
    problems = []
    if r.calls() != wanted:
        problems.append("calls %r, wanted %r" % (r.calls(), wanted))
    statuses = [e for e in r.events if e.startswith("run extension-vesk-help-temp")]
    if statuses != ["run extension-vesk-help-temp status=3"] * 3:
        problems.append("statuses %r" % statuses)
    if "exit 0" not in r.events or r.stderr.strip() or r.status != 0:
        problems.append("the run did not end quietly with status 0")
    tap.result("every request of the example opens its page",
               problems + ([r.show()] if problems else []))
    tap.finish()


main()
