#!/usr/bin/python3
"""Cross-builds the aarch64 Windows dependency stack with Debian's LLVM.

Usage: build-stack-llvm.py aarch64 CACHE_ROOT

Debian ships no mingw-w64 toolchain for ARM64.  This writes wrappers that
run Debian's clang, lld and LLVM tools for the target of
stack-aarch64.toml, builds the run time that recipe lists (mingw-w64's
headers, CRT and winpthreads, compiler-rt's builtins, libunwind and
libc++) into the prefix, and then every package of stack.toml with the
recipe's changes.  Fetching, edits and the cache layout are those of
build-stack.py, whose functions this reuses: CACHE_ROOT/aarch64-HASH/prefix,
HASH covering both recipes and both scripts, finished once its stamp file
is there.  Prints the prefix on standard output when it is ready.
"""

import copy
import fcntl
import hashlib
import importlib.util
import os
import shlex
import shutil
import sys
import time
import tomllib

HERE = os.path.dirname(os.path.abspath(__file__))
RECIPE = os.path.join(HERE, "stack-aarch64.toml")


def load_base():
    path = os.path.join(HERE, "build-stack.py")
    spec = importlib.util.spec_from_file_location("build_stack", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


base = load_base()
say, die, run, jobs = base.say, base.die, base.run, base.jobs


def recipe_hash():
    h = hashlib.sha256()
    for path in (RECIPE, base.RECIPE, os.path.abspath(__file__), os.path.abspath(base.__file__)):
        with open(path, "rb") as f:
            h.update(f.read())
    return h.hexdigest()[:16]


def write_script(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


def tools(tc, top, prefix):
    """Writes TRIPLET-clang, -clang++, -ld, -windres, -ar and the rest into
    TOP/tools, so that autotools' --host finds them on PATH, meson and
    CMake are given them by name, and every compile sees the prefix as its
    sysroot and compiler-rt's builtins in a resource directory of ours."""
    t, v = tc["triplet"], tc["llvm"]
    bindir = os.path.join(top, "tools")
    resource = os.path.join(top, "clang-resource")
    os.makedirs(bindir, exist_ok=True)
    os.makedirs(os.path.join(resource, "lib"), exist_ok=True)
    # clang's own headers (stddef.h, arm_neon.h) stay Debian's.
    system_resource = f"/usr/lib/llvm-{v}/lib/clang/{v}"
    if not os.path.isdir(system_resource):
        die(f"{system_resource} is missing: is clang-{v} installed?")
    include = os.path.join(resource, "include")
    if not os.path.islink(include):
        os.symlink(os.path.join(system_resource, "include"), include)
    ld = os.path.join(bindir, f"{t}-ld")
    common = f"--target={t} --sysroot={shlex.quote(prefix)} -resource-dir={shlex.quote(resource)}"
    link = f"-rtlib=compiler-rt --ld-path={shlex.quote(ld)}"
    # The link flags go only to links: meson's checks compile with
    # -Werror=unused-command-line-argument.  C needs no unwinder (Windows
    # unwinds C frames itself); C++ links libunwind for its exceptions.
    for name, driver, more, more_link in ((f"{t}-clang", f"clang-{v}", "", "-unwindlib=none"),
                                          (f"{t}-clang++", f"clang++-{v}", "-stdlib=libc++",
                                           "-unwindlib=libunwind")):
        write_script(os.path.join(bindir, name), f"""#!/bin/sh
for arg; do
  case $arg in
    -c|-E|-S|-fsyntax-only) exec {driver} {common} {more} "$@" ;;
  esac
done
exec {driver} {common} {more} {link} {more_link} "$@"
""")
    # Meson asks every linker for --allow-shlib-undefined, which lld's
    # MinGW driver does not take.  The emulation makes lld that driver
    # even when asked alone (libtool reads `ld --help` to learn whether
    # it can build DLLs).
    write_script(ld, f"""#!/bin/sh
for arg; do
  shift
  [ "$arg" = --allow-shlib-undefined ] || set -- "$@" "$arg"
done
exec ld.lld-{v} -m {tc["ld_emulation"]} "$@"
""")
    # windres preprocesses with our clang, so that it sees the sysroot.
    write_script(os.path.join(bindir, f"{t}-windres"),
                 f'#!/bin/sh\nexec llvm-windres-{v} --target={t} '
                 f'--preprocessor={shlex.quote(os.path.join(bindir, t + "-clang"))} '
                 f'--preprocessor-arg=-E --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED "$@"\n')
    for tool in ("ar", "ranlib", "nm", "strip", "objdump", "dlltool", "readobj", "objcopy"):
        write_script(os.path.join(bindir, f"{t}-{tool}"), f'#!/bin/sh\nexec llvm-{tool}-{v} "$@"\n')
    return bindir, resource


def cross_file(tc, bindir, prefix):
    t = tc["triplet"]
    b = lambda tool: os.path.join(bindir, f"{t}-{tool}")
    return f"""[constants]
prefix = '{prefix}'
[binaries]
c = '{b("clang")}'
cpp = '{b("clang++")}'
ar = '{b("ar")}'
ranlib = '{b("ranlib")}'
nm = '{b("nm")}'
strip = '{b("strip")}'
objdump = '{b("objdump")}'
windres = '{b("windres")}'
dlltool = '{b("dlltool")}'
pkgconfig = 'pkg-config'
[properties]
pkg_config_libdir = [prefix + '/lib/pkgconfig', prefix + '/share/pkgconfig']
needs_exe_wrapper = true
[built-in options]
c_args = ['-I' + prefix + '/include']
cpp_args = ['-I' + prefix + '/include']
c_link_args = ['-L' + prefix + '/lib']
cpp_link_args = ['-L' + prefix + '/lib']
[host_machine]
system = 'windows'
cpu_family = '{tc["cpu"]}'
cpu = '{tc["cpu"]}'
endian = 'little'
"""


def cmake_toolchain(tc, bindir, prefix):
    t = tc["triplet"]
    b = lambda tool: os.path.join(bindir, f"{t}-{tool}")
    return f"""set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR {tc["cmake_cpu"]})
set(CMAKE_C_COMPILER {b("clang")})
set(CMAKE_CXX_COMPILER {b("clang++")})
set(CMAKE_ASM_COMPILER {b("clang")})
set(CMAKE_RC_COMPILER {b("windres")})
set(CMAKE_AR {b("ar")})
set(CMAKE_RANLIB {b("ranlib")})
set(CMAKE_NM {b("nm")})
set(CMAKE_FIND_ROOT_PATH {prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
"""


def build(pkg, tc, src, work, prefix, files, env, log):
    t = tc["triplet"]
    env = dict(env)
    env["PKG_CONFIG_LIBDIR"] = ":".join([f"{prefix}/lib/pkgconfig", f"{prefix}/share/pkgconfig"])
    env.pop("PKG_CONFIG_PATH", None)
    # Meson takes CC and CXX from the environment over the cross file.
    for var in ("CC", "CXX", "CFLAGS", "CXXFLAGS", "LDFLAGS", "CPPFLAGS"):
        env.pop(var, None)
    bdir = os.path.join(work, pkg["step"])
    shutil.rmtree(bdir, ignore_errors=True)
    os.makedirs(bdir)
    top = os.path.join(src, pkg.get("subdir", ""))
    system = pkg["system"]
    if system == "autotools":
        env.update({
            "CC": f"{t}-clang", "CXX": f"{t}-clang++",
            "CPPFLAGS": f"-I{prefix}/include", "LDFLAGS": f"-L{prefix}/lib",
            "CFLAGS": " ".join(filter(None, ["-O2", pkg.get("cflags", "")])),
            "PKG_CONFIG": "pkg-config",
            # The libtool of older tarballs knows no ARM64 import library
            # and would build them static only.
            "lt_cv_deplibs_check_method": "pass_all",
        })
        linkage = ["--disable-static", "--enable-shared"] if pkg.get("shared", True) else []
        run([os.path.join(top, "configure"), f"--host={t}", f"--prefix={prefix}"] + linkage
            + pkg.get("options", []), cwd=bdir, env=env, log=log)
        mdir = os.path.join(bdir, pkg.get("make_dir", ""))
        run(["make", "-C", mdir, "-j", jobs()], env=env, log=log)
        run(["make", "-C", mdir, "install"], env=env, log=log)
    elif not base.build_with_ninja(system, pkg, top, bdir, prefix, files, env, log):
        die(f"{pkg['step']}: unknown build system {system}")
    base.finish(pkg, prefix, bdir)


def steps(recipe, stack):
    """The run time, then the packages only this target needs, then the
    stack with this target's changes."""
    runtime = [r for r in recipe.get("runtime", []) if not r.get("before_stack")]
    extra = [r for r in recipe.get("runtime", []) if r.get("before_stack")]
    changes = recipe.get("changes", {})
    unknown = set(changes) - {p["name"] for p in stack["package"]}
    if unknown:
        die(f"stack-aarch64.toml changes packages stack.toml does not have: {', '.join(sorted(unknown))}")
    out = []
    for pkg, changed in [(p, False) for p in runtime + extra] + [(p, True) for p in stack["package"]]:
        pkg = copy.deepcopy(pkg)
        pkg.setdefault("step", pkg["name"])
        more = changes.get(pkg["name"], {}) if changed else {}
        pkg["options"] = pkg.get("options", []) + more.get("options", [])
        pkg["edits"] = pkg.get("edits", []) + more.get("edits", [])
        if "cflags" in more:
            pkg["cflags"] = " ".join(filter(None, [pkg.get("cflags", ""), more["cflags"]]))
        out.append(pkg)
    return out


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "aarch64":
        die("usage: build-stack-llvm.py aarch64 CACHE_ROOT")
    cache = os.path.abspath(sys.argv[2])
    with open(RECIPE, "rb") as f:
        recipe = tomllib.load(f)
    with open(base.RECIPE, "rb") as f:
        stack = tomllib.load(f)
    tc = recipe["toolchain"]
    top = os.path.join(cache, f"aarch64-{recipe_hash()}")
    prefix = os.path.join(top, "prefix")
    done = os.path.join(top, "complete")
    os.makedirs(top, exist_ok=True)
    lock = open(os.path.join(top, "lock"), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        say(f"another build of {top} is running; waiting for it")
        fcntl.flock(lock, fcntl.LOCK_EX)
    sources = os.path.join(cache, "sources")
    work = os.path.join(top, "build")
    logs = os.path.join(top, "logs")
    stamps = os.path.join(top, "stamps")
    for d in (sources, work, logs, stamps, prefix):
        os.makedirs(d, exist_ok=True)
    bindir, resource = tools(tc, top, prefix)
    if os.path.isfile(done):
        print(prefix)
        return
    files = {"cross": os.path.join(top, "cross.ini"), "cmake": os.path.join(top, "toolchain.cmake")}
    with open(files["cross"], "w") as f:
        f.write(cross_file(tc, bindir, prefix))
    with open(files["cmake"], "w") as f:
        f.write(cmake_toolchain(tc, bindir, prefix))
    env = dict(os.environ)
    env["PATH"] = bindir + os.pathsep + env.get("PATH", "/usr/bin:/bin")
    started = time.monotonic()
    for pkg in steps(recipe, stack):
        stamp = os.path.join(stamps, pkg["step"])
        if os.path.isfile(stamp):
            continue
        t0 = time.monotonic()
        say(f"{pkg['step']} ({pkg['name']} {pkg['version']}): fetching")
        src = base.fetch(pkg, sources)
        # A source that is changed is built from a copy, so that changes
        # never pile up in the cache; others from where they were unpacked.
        # A copy whose times are not changed is made of hard links (LLVM's
        # tree is 2 GB), and each file an edit changes is first replaced by
        # a file of its own.
        copied = bool(pkg.get("edits") or pkg.get("touch"))
        if copied:
            tree = os.path.join(work, pkg["step"] + ".src")
            shutil.rmtree(tree, ignore_errors=True)
            shutil.copytree(src, tree, symlinks=True,
                            copy_function=shutil.copy2 if pkg.get("touch") else os.link)
            for rel, _, _ in pkg.get("edits", []):
                path = os.path.join(tree, rel)
                if os.path.isfile(path):
                    shutil.copy2(path, path + ".own")
                    os.replace(path + ".own", path)
            base.apply_edits(pkg, tree)
            base.touch_in_order(pkg, tree)
        else:
            tree = src
        for key in ("options",):
            pkg[key] = [o.replace("@RESOURCE@", resource).replace("@SOURCE@", tree) for o in pkg[key]]
        say(f"{pkg['step']}: building")
        build(pkg, tc, tree, work, prefix, files, env, os.path.join(logs, pkg["step"] + ".log"))
        if copied:
            shutil.rmtree(tree, ignore_errors=True)
        open(stamp, "w").close()
        say(f"{pkg['step']}: done in {time.monotonic() - t0:.1f} s")
    shutil.rmtree(work, ignore_errors=True)
    with open(done, "w") as f:
        f.write(f"{time.monotonic() - started:.0f} s\n")
    say(f"stack ready in {time.monotonic() - started:.0f} s")
    print(prefix)


if __name__ == "__main__":
    main()
