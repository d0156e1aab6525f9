#!/usr/bin/python3
"""The shared libraries export the public calls and nothing of their
insides; none defines a vesk_help_ name, which belongs to the help plug-in.

Usage: test_exports.py LIBRARY..."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.environ["MESON_SOURCE_ROOT"], "tests", "lib"))
from vesk_tap import Tap  # noqa: E402

ALLOWED_PRIVATE = {"_vesk_plug_in_request_help"}  # libvesk -> libveskui


def problems(path):
    out = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True,
                         text=True, check=True).stdout
    names = [line.split()[-1] for line in out.splitlines() if line.split()]
    bad = [n for n in names
           if n.startswith("vesk_help_")
           or not (n.startswith("vesk_") or n in ALLOWED_PRIVATE)]
    needed = {"vesk_main", "vesk_procedure_run", "vesk_drawable_merge_shadow"} \
        if "libvesk-" in path else set()
    missing = needed - set(names)
    if bad or missing or not names:
        return [f"unexpected: {bad}", f"missing: {sorted(missing)}"]
    return []


def main(paths):
    tap = Tap()
    for path in paths:
        tap.result(os.path.basename(path), problems(path))
    tap.finish()


if __name__ == "__main__":
    main(sys.argv[1:])
