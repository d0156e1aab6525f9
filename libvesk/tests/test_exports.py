#!/usr/bin/python3
"""The shared libraries export the public calls and nothing of their
insides; none defines a vesk_help_ name, which belongs to the help plug-in.
The Windows build exports the names of a .def file kept beside each
library: it must name exactly what the library exports here.

On Windows the DLLs' export tables are read with OBJDUMP -p.

Usage: test_exports.py [--objdump=OBJDUMP] LIBRARY=DEF-FILE..."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.environ["MESON_SOURCE_ROOT"], "tests", "lib"))
from vesk_tap import Tap  # noqa: E402

ALLOWED_PRIVATE = {"_vesk_plug_in_request_help"}  # libvesk -> libveskui


def def_names(path):
    """The names after EXPORTS, without comments."""
    names, exports = set(), False
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split(";", 1)[0].strip()
            if line == "EXPORTS":
                exports = True
            elif line and exports:
                names.add(line.split()[0])
    return names


def exported(path, objdump):
    if objdump is None:
        out = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True,
                             text=True, check=True).stdout
        return [line.split()[-1] for line in out.splitlines() if line.split()]
    # GNU objdump's export table: "\t[   0] name" lines after its heading.
    out = subprocess.run([objdump, "-p", path], capture_output=True, text=True,
                         check=True).stdout
    table = out.split("[Ordinal/Name Pointer] Table", 1)
    if len(table) < 2:
        return []
    names = []
    for line in table[1].splitlines()[1:]:
        if not line.strip().startswith("["):
            break
        names.append(line.split("]", 1)[1].strip())
    return names


def problems(path, def_path, objdump):
    names = exported(path, objdump)
    listed = def_names(def_path)
    if listed != set(names):
        return [f"only in {os.path.basename(def_path)}: {sorted(listed - set(names))}",
                f"not in {os.path.basename(def_path)}: {sorted(set(names) - listed)}"]
    bad = [n for n in names
           if n.startswith("vesk_help_")
           or not (n.startswith("vesk_") or n in ALLOWED_PRIVATE)]
    needed = {"vesk_main", "vesk_procedure_run", "vesk_drawable_merge_shadow"} \
        if "libvesk-" in path else set()
    missing = needed - set(names)
    if bad or missing or not names:
        return [f"unexpected: {bad}", f"missing: {sorted(missing)}"]
    return []


def main(args):
    objdump = None
    if args and args[0].startswith("--objdump="):
        objdump = args.pop(0).split("=", 1)[1]
    tap = Tap()
    for pair in args:
        path, def_path = pair.split("=", 1)
        tap.result(os.path.basename(path), problems(path, def_path, objdump))
    tap.finish()


if __name__ == "__main__":
    main(sys.argv[1:])
