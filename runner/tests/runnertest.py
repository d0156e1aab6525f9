"""A small TAP harness for the runner's end-to-end tests."""

import os
import shutil
import subprocess
import sys
import tempfile
import traceback


class Result:
    def __init__(self, proc):
        self.status = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.lines = proc.stdout.splitlines()

    def __repr__(self):
        return (f"status {self.status}\n--- stdout\n{self.stdout}"
                f"--- stderr\n{self.stderr}")


def run(argv, stdin=None, env=None, timeout=60):
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    proc = subprocess.run(argv, input=stdin, capture_output=True, text=True,
                          env=full_env, timeout=timeout)
    return Result(proc)


def check(condition, result, what):
    if not condition:
        raise AssertionError(f"{what}\n{result!r}")


def main(tests):
    print(f"1..{len(tests)}")
    failed = 0
    for number, test in enumerate(tests, 1):
        name = test.__name__
        workdir = tempfile.mkdtemp(prefix="vesk-runner-test-")
        try:
            test(workdir)
            print(f"ok {number} {name}")
        except Exception:
            failed += 1
            print(f"not ok {number} {name}")
            for line in traceback.format_exc().splitlines():
                print(f"# {line}")
        finally:
            shutil.rmtree(workdir, ignore_errors=True)
        sys.stdout.flush()
    return 1 if failed else 0
