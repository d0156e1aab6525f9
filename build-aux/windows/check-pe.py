#!/usr/bin/python3
"""Checks a Windows bin/ directory that cannot be run here.

Usage: check-pe.py MACHINE SYSTEM_LIBDIR BINDIR

Every .exe and .dll in BINDIR must be a PE file for MACHINE (as
llvm-readobj names it, e.g. ARM64), and every DLL each of them imports
must be in BINDIR or be one of Windows' own: a DLL the mingw-w64 CRT in
SYSTEM_LIBDIR has an import library for (libkernel32.a for KERNEL32.dll, libwinspool.a for WINSPOOL.DRV),
or an API set (api-ms-win-*).  Prints one line per fault and exits 1 if
there is one.
"""

import os
import subprocess
import sys


def headers(path):
    out = subprocess.run(["llvm-readobj-19", "--file-headers", "--coff-imports", path],
                         capture_output=True, text=True)
    if out.returncode != 0:
        return None, []
    machine = None
    imports = []
    # --coff-imports prints each import as "Import {" followed by "Name: X.dll".
    lines = [line.strip() for line in out.stdout.splitlines()]
    for i, line in enumerate(lines):
        if line.startswith("Machine:") and machine is None:
            machine = line.split()[1]
        elif line in ("Import {", "DelayImport {") and i + 1 < len(lines) and lines[i + 1].startswith("Name:"):
            imports.append(lines[i + 1].split(None, 1)[1])
    return machine, imports


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[2])
    machine, libdir, bindir = sys.argv[1:]
    want = f"IMAGE_FILE_MACHINE_{machine}"
    # Import libraries are named after the DLL's stem (libwinspool.a for
    # WINSPOOL.DRV).
    system = {f[3:-2].lower() for f in os.listdir(libdir) if f.startswith("lib") and f.endswith(".a")}
    ours = {f.lower() for f in os.listdir(bindir) if f.lower().endswith(".dll")}
    faults = 0
    files = sorted(f for f in os.listdir(bindir) if f.lower().endswith((".exe", ".dll")))
    for name in files:
        got, imports = headers(os.path.join(bindir, name))
        if got != want:
            print(f"{name}: machine {got or 'unreadable'}, not {want}")
            faults += 1
        for dll in imports:
            key = dll.lower()
            stem, ext = os.path.splitext(key)
            if key in ours or (stem in system and ext in (".dll", ".drv")) or key.startswith("api-ms-win-"):
                continue
            print(f"{name}: imports {dll}, which is neither in {bindir} nor a Windows DLL")
            faults += 1
    print(f"{len(files)} files for {machine}, {faults} faults")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
