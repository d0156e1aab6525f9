#!/usr/bin/python3
"""The shared libraries export the public calls and nothing of their
insides; none defines a vesk_help_ name, which belongs to the help plug-in.

Usage: test_exports.py LIBRARY..."""

import subprocess
import sys

ALLOWED_PRIVATE = {"_vesk_plug_in_request_help"}  # libvesk -> libveskui


def main(paths):
    print(f"1..{len(paths)}")
    failed = 0
    for number, path in enumerate(paths, 1):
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
            failed += 1
            print(f"not ok {number} {path}\n# unexpected: {bad}\n# missing: {sorted(missing)}")
        else:
            print(f"ok {number} {path}: {len(names)} symbols")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
