#!/usr/bin/python3
"""The example of the index format's manual page, run through the plug-in:
the index of its first marked block is installed as a manual's "de"
index, and every help ID of its second block must open the page given
beside it.

Usage: test-man-example.py RUNNER PLUG-IN PAGE
"""

import os
import re
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "lib"))
from help_e2e import request, run_extension, write_manual  # noqa: E402
from vesk_tap import Tap  # noqa: E402

RUNNER, PLUG_IN, PAGE = sys.argv[1:4]


def unescape(line):
    """The text of one roff line of an example block."""
    return line.replace("\\-", "-").replace("\\&", "").replace("\\e", "\\")


def block(lines, marker):
    """The lines of the .EX block that follows the comment naming marker."""
    start = next(i for i, l in enumerate(lines) if l.startswith('.\\" ' + marker))
    ex = lines.index(".EX", start)
    return [unescape(l) for l in lines[ex + 1:lines.index(".EE", ex)]]


def main():
    tap = Tap()
    with open(PAGE, encoding="utf-8") as f:
        lines = f.read().splitlines()
    xml = "\n".join(block(lines, "example-index:")) + "\n"
    pages = [l.split() for l in block(lines, "example-pages:") if l.strip()]
    domain = re.search(r'xmlns:\w+="([^"]+)"', xml).group(1)

    tap.result("the page holds an index and a table of pages",
               [] if pages and all(len(p) == 2 for p in pages) and "<vesk-help" in xml
               else ["index %r, pages %r" % (xml, pages)])

    with tempfile.TemporaryDirectory(prefix="help-man-") as tmp:
        write_manual(tmp, {"de/vesk-help.xml": xml})
        base = "file://" + tmp
        run = run_extension(RUNNER, PLUG_IN, names=[domain], uris=[base],
                            requests=[request(help_proc="web-browser", help_domain=domain,
                                              help_locales="de", help_id=help_id)
                                      for help_id, _ in pages])
    wanted = ["call web-browser url=%s/%s" % (base, page) for _, page in pages]
    problems = []
    if run.calls() != wanted:
        problems.append("calls %r, wanted %r" % (run.calls(), wanted))
    if "exit 0" not in run.events or run.stderr.strip():
        problems.append("the plug-in did not end quietly")
    tap.result("every help ID of the page opens the page given for it",
               problems + ([run.show()] if problems else []))
    tap.finish()


main()
