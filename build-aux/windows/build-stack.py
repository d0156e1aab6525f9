#!/usr/bin/python3
"""Cross-builds the Windows dependency stack described by stack.toml.

Usage: build-stack.py ARCH CACHE_ROOT

Takes every package from Debian's source packages at the version the
recipe pins, builds it with the mingw-w64 toolchain of ARCH and installs
it into CACHE_ROOT/ARCH-HASH/prefix, where HASH covers the recipe, this
script and the toolchain description.  The prefix counts as finished only
once its stamp file is there; a prefix without one is removed and built
again.  Prints the prefix on standard output when it is ready.
"""

import fcntl
import glob
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time
import tomllib
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
RECIPE = os.path.join(HERE, "stack.toml")

# What differs between the targets: the triplet and the tools' names.
ARCHES = {
    "x86_64": {"triplet": "x86_64-w64-mingw32", "cpu": "x86_64", "cmake_cpu": "AMD64"},
    "i686": {"triplet": "i686-w64-mingw32", "cpu": "x86", "cmake_cpu": "X86"},
}


def say(*args):
    print("build-stack:", *args, file=sys.stderr, flush=True)


def die(*args):
    say(*args)
    sys.exit(1)


def run(cmd, cwd=None, env=None, log=None):
    """Runs CMD; its output goes to LOG, whose end is shown when it fails."""
    with open(log, "ab") as out:
        out.write(("\n$ " + " ".join(cmd) + "\n").encode())
        out.flush()
        rc = subprocess.call(cmd, cwd=cwd, env=env, stdout=out, stderr=subprocess.STDOUT)
    if rc != 0:
        with open(log, "rb") as f:
            tail = f.read()[-6000:].decode(errors="replace")
        sys.stderr.write(tail)
        die(f"'{' '.join(cmd)}' failed with status {rc}; the whole log is {log}")


def jobs():
    return str(len(os.sched_getaffinity(0)))


def recipe_hash(arch):
    h = hashlib.sha256()
    for path in (RECIPE, os.path.abspath(__file__)):
        with open(path, "rb") as f:
            h.update(f.read())
    h.update(json.dumps(ARCHES[arch], sort_keys=True).encode())
    return h.hexdigest()[:16]


def cross_file(arch, prefix):
    t = ARCHES[arch]["triplet"]
    cpu = ARCHES[arch]["cpu"]
    return f"""[constants]
prefix = '{prefix}'
[binaries]
c = '{t}-gcc-posix'
cpp = '{t}-g++-posix'
ar = '{t}-gcc-ar-posix'
ranlib = '{t}-gcc-ranlib-posix'
nm = '{t}-gcc-nm-posix'
strip = '{t}-strip'
windres = '{t}-windres'
dlltool = '{t}-dlltool'
pkgconfig = 'pkg-config'
[properties]
pkg_config_libdir = [prefix + '/lib/pkgconfig', prefix + '/share/pkgconfig', '/usr/{t}/lib/pkgconfig']
needs_exe_wrapper = true
[built-in options]
c_args = ['-I' + prefix + '/include']
cpp_args = ['-I' + prefix + '/include']
c_link_args = ['-L' + prefix + '/lib']
cpp_link_args = ['-L' + prefix + '/lib']
[host_machine]
system = 'windows'
cpu_family = '{cpu}'
cpu = '{cpu}'
endian = 'little'
"""


def cmake_toolchain(arch, prefix):
    t = ARCHES[arch]["triplet"]
    return f"""set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR {ARCHES[arch]["cmake_cpu"]})
set(CMAKE_C_COMPILER {t}-gcc-posix)
set(CMAKE_CXX_COMPILER {t}-g++-posix)
set(CMAKE_RC_COMPILER {t}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/{t} {prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
"""


def upstream_version(version):
    v = version.split(":", 1)[-1]
    return v.rsplit("-", 1)[0] if "-" in v else v


def fetch(pkg, sources):
    """Downloads and unpacks PKG below SOURCES; returns its source tree."""
    name, version = pkg["name"], pkg["version"]
    tree = os.path.join(sources, f"{name}_{version.split(':', 1)[-1]}")
    if os.path.isfile(tree + ".unpacked"):
        return tree
    shutil.rmtree(tree, ignore_errors=True)
    dl = tree + ".download"
    shutil.rmtree(dl, ignore_errors=True)
    os.makedirs(dl)
    log = tree + ".log"
    if pkg.get("source", "debian") == "debian":
        # Apt checks every file against the signed index of the suite.
        run(["apt-get", "source", "-qq", "--download-only", f"{name}={version}"], cwd=dl, log=log)
        dsc = glob.glob(os.path.join(dl, "*.dsc"))
        if len(dsc) != 1:
            die(f"no source description of {name} {version} was downloaded")
        run(["dpkg-source", "--no-check", "-x", dsc[0], tree], cwd=dl, log=log)
    else:
        # Only the orig tarball: its address and hash come from apt, and the
        # download is checked against that hash.
        out = subprocess.run(["apt-get", "source", "-qq", "--print-uris", f"{name}={version}"],
                             capture_output=True, text=True)
        orig = None
        for line in out.stdout.splitlines():
            parts = line.split()
            if len(parts) >= 4 and ".orig.tar." in parts[1]:
                orig = parts
        if orig is None:
            die(f"apt knows no orig tarball of {name} {version}: {out.stderr.strip()}")
        uri, filename, size, digest = orig[0].strip("'"), orig[1], int(orig[2]), orig[3]
        algo, _, want = digest.partition(":")
        path = os.path.join(dl, filename)
        with urllib.request.urlopen(uri, timeout=120) as r, open(path, "wb") as f:
            shutil.copyfileobj(r, f)
        h = hashlib.new(algo.lower().replace("sum", ""))
        with open(path, "rb") as f:
            h.update(f.read())
        if os.path.getsize(path) != size or h.hexdigest() != want:
            die(f"{filename} does not match the size and hash apt gives for it")
        unpack = os.path.join(dl, "unpack")
        os.makedirs(unpack)
        run(["tar", "-xf", path, "-C", unpack], log=log)
        top = os.listdir(unpack)
        if len(top) != 1:
            die(f"{filename} does not hold one top directory")
        os.rename(os.path.join(unpack, top[0]), tree)
    shutil.rmtree(dl, ignore_errors=True)
    open(tree + ".unpacked", "w").close()
    return tree


def apply_edits(pkg, src):
    for rel, old, new in pkg.get("edits", []):
        path = os.path.join(src, rel)
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            text = f.read()
        if old not in text:
            die(f"{pkg['name']}: {rel} no longer holds {old!r}; the recipe needs a look")
        with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(text.replace(old, new))


def touch_in_order(pkg, src):
    """Sets increasing times on generated autotools files, so that make
    sees them newer than their inputs (Debian's changes touch the inputs)."""
    if not pkg.get("touch"):
        return
    # Everything old first, then the generated files newer, in order.
    old = time.time() - 3600
    for d, _, names in os.walk(src):
        for n in names:
            path = os.path.join(d, n)
            if not os.path.islink(path):
                os.utime(path, (old, old))
    stamp = time.time() - 600
    for pattern in pkg.get("touch", []):
        for path in sorted(glob.glob(os.path.join(src, pattern), recursive=True)):
            os.utime(path, (stamp, stamp))
        stamp += 2


def build_with_ninja(system, pkg, top, bdir, prefix, files, env, log):
    """Builds and installs a Meson or CMake package; False for any other
    build system."""
    if system == "meson":
        run(["meson", "setup", bdir, top, "--cross-file", files["cross"], f"--prefix={prefix}",
             "--libdir=lib", "--buildtype=release", "--wrap-mode=nodownload"] + pkg.get("options", []),
            env=env, log=log)
        run(["ninja", "-C", bdir, "-j", jobs()], env=env, log=log)
        run(["meson", "install", "-C", bdir, "--no-rebuild"], env=env, log=log)
    elif system == "cmake":
        run(["cmake", "-S", top, "-B", bdir, "-G", "Ninja", f"-DCMAKE_TOOLCHAIN_FILE={files['cmake']}",
             f"-DCMAKE_INSTALL_PREFIX={prefix}", "-DCMAKE_BUILD_TYPE=Release",
             f"-DCMAKE_PREFIX_PATH={prefix}"] + pkg.get("options", []), env=env, log=log)
        run(["ninja", "-C", bdir, "-j", jobs()], env=env, log=log)
        run(["ninja", "-C", bdir, "install"], env=env, log=log)
    else:
        return False
    return True


def finish(pkg, prefix, bdir):
    """The copies a package's recipe ships under other names, then its
    build tree removed."""
    for frm, to in pkg.get("ship", []):
        shutil.copy2(os.path.join(prefix, frm), os.path.join(prefix, to))
    shutil.rmtree(bdir, ignore_errors=True)


def build(pkg, arch, src, work, prefix, files, log):
    t = ARCHES[arch]["triplet"]
    env = dict(os.environ)
    env["PKG_CONFIG_LIBDIR"] = ":".join(
        [f"{prefix}/lib/pkgconfig", f"{prefix}/share/pkgconfig", f"/usr/{t}/lib/pkgconfig"])
    env.pop("PKG_CONFIG_PATH", None)
    bdir = os.path.join(work, pkg["name"])
    shutil.rmtree(bdir, ignore_errors=True)
    os.makedirs(bdir)
    system = pkg["system"]
    top = os.path.join(src, pkg.get("subdir", ""))
    if system == "autotools":
        env.update({
            "CC": f"{t}-gcc-posix", "CXX": f"{t}-g++-posix",
            "CPPFLAGS": f"-I{prefix}/include", "LDFLAGS": f"-L{prefix}/lib",
            "PKG_CONFIG": "pkg-config",
        })
        run([os.path.join(top, "configure"), f"--host={t}", f"--prefix={prefix}",
             "--disable-static", "--enable-shared"] + pkg.get("options", []), cwd=bdir, env=env, log=log)
        mdir = os.path.join(bdir, pkg.get("make_dir", ""))
        run(["make", "-C", mdir, "-j", jobs()], env=env, log=log)
        run(["make", "-C", mdir, "install"], env=env, log=log)
    elif not build_with_ninja(system, pkg, top, bdir, prefix, files, env, log):
        die(f"{pkg['name']}: unknown build system {system}")
    finish(pkg, prefix, bdir)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ARCHES:
        die(f"usage: build-stack.py {{{'|'.join(ARCHES)}}} CACHE_ROOT")
    arch, cache = sys.argv[1], os.path.abspath(sys.argv[2])
    with open(RECIPE, "rb") as f:
        recipe = tomllib.load(f)
    top = os.path.join(cache, f"{arch}-{recipe_hash(arch)}")
    prefix = os.path.join(top, "prefix")
    done = os.path.join(top, "complete")
    os.makedirs(top, exist_ok=True)
    # One builder per prefix; a second clone waits here and then reuses it.
    lock = open(os.path.join(top, "lock"), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        say(f"another build of {top} is running; waiting for it")
        fcntl.flock(lock, fcntl.LOCK_EX)
    if os.path.isfile(done):
        print(prefix)
        return
    sources = os.path.join(cache, "sources")
    work = os.path.join(top, "build")
    logs = os.path.join(top, "logs")
    # Each package leaves a stamp once it is installed, so that an
    # interrupted build goes on where it stopped; "complete" is written
    # only after the last one.
    stamps = os.path.join(top, "stamps")
    for d in (sources, work, logs, stamps, prefix):
        os.makedirs(d, exist_ok=True)
    files = {"cross": os.path.join(top, "cross.ini"), "cmake": os.path.join(top, "toolchain.cmake")}
    with open(files["cross"], "w") as f:
        f.write(cross_file(arch, prefix))
    with open(files["cmake"], "w") as f:
        f.write(cmake_toolchain(arch, prefix))
    started = time.monotonic()
    for pkg in recipe["package"]:
        stamp = os.path.join(stamps, pkg["name"])
        if os.path.isfile(stamp):
            continue
        t0 = time.monotonic()
        say(f"{pkg['name']} {pkg['version']}: fetching")
        src = fetch(pkg, sources)
        # Build from a fresh copy so that edits never pile up in the cache.
        copy = os.path.join(work, pkg["name"] + ".src")
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(src, copy, symlinks=True)
        apply_edits(pkg, copy)
        touch_in_order(pkg, copy)
        say(f"{pkg['name']}: building")
        build(pkg, arch, copy, work, prefix, files, os.path.join(logs, pkg["name"] + ".log"))
        shutil.rmtree(copy, ignore_errors=True)
        open(stamp, "w").close()
        say(f"{pkg['name']}: done in {time.monotonic() - t0:.1f} s")
    shutil.rmtree(work, ignore_errors=True)
    with open(done, "w") as f:
        f.write(f"{time.monotonic() - started:.0f} s\n")
    say(f"stack ready in {time.monotonic() - started:.0f} s")
    print(prefix)


if __name__ == "__main__":
    main()
