"""The TAP producer of the project's Python tests: one `ok N - NAME` or
`not ok N - NAME` line per case, the reasons of a failure below it as
`# ` lines, and the plan at the end.

    tap = vesk_tap.Tap()
    tap.case("copies the file", copy_file, workdir)     # raises on failure
    tap.result("renders", problems)                     # a list of problems
    tap.check(ok, "serves", detail)                     # a truth and why
    tap.finish()                                        # exit 1 if one failed

or, for a list of functions that each raise on failure:

    sys.exit(vesk_tap.main([test_one, test_two]))       # each gets a workdir
    sys.exit(vesk_tap.Tap().run([case_one, case_two]))  # each gets the Tap

`check(condition, [context...,] what)` raises with WHAT and the context
(a runner's result, a completed process, a list) when CONDITION is false;
`check_equal(got, want, what)` when GOT is not WANT.
"""

import shutil
import sys
import tempfile
import traceback


def check(condition, *what):
    """Raises AssertionError when CONDITION is false.  The last argument
    says what was expected; the ones before it (a runner's result, a
    completed process, any value) are shown below it."""
    if condition:
        return
    if not what:
        raise AssertionError("check failed")
    lines = [str(what[-1])]
    lines += [repr(context) for context in what[:-1]]
    raise AssertionError("\n".join(lines))


def check_equal(got, want, what):
    """Raises AssertionError saying WHAT, GOT and WANT when they differ."""
    if got != want:
        raise AssertionError(f"{what}: got {got!r}, want {want!r}")


class Skip(Exception):
    """Raised by a case that cannot run here; its text is the reason."""


class Tap:
    def __init__(self):
        self.count = 0
        self.failed = 0

    def result(self, name, problems=(), skip=None):
        """One case: passed when PROBLEMS is empty, skipped for the reason
        SKIP when that is given."""
        self.count += 1
        if skip is not None:
            print(f"ok {self.count} - {name} # SKIP {skip}")
        elif problems:
            self.failed += 1
            print(f"not ok {self.count} - {name}")
            # The reasons go to standard error as well: a harness that
            # shows only that of a failed test still shows why.
            print(f"not ok {self.count} - {name}", file=sys.stderr)
            for problem in problems:
                for line in str(problem).splitlines():
                    print("# " + line)
                    print("# " + line, file=sys.stderr)
        else:
            print(f"ok {self.count} - {name}")
        sys.stdout.flush()

    def check(self, ok, name, detail=None):
        """One case that passed when OK is true; DETAIL says why not.
        Returns OK."""
        problems = []
        if not ok:
            problems = [detail if detail else "failed"]
        self.result(name, problems)
        return bool(ok)

    def clean(self, run, name):
        """The plug-in of RUN (a vesk_runner.Run) ended with status 0 and
        without a sanitizer report."""
        return self.check(run.clean(), name + ": the plug-in exits cleanly", run.show())

    def case(self, name, function, *args):
        """Calls FUNCTION(*ARGS): the case fails when it raises, and the
        other cases still run."""
        try:
            function(*args)
        except Skip as reason:
            self.result(name, skip=str(reason))
        except Exception:
            self.result(name, [traceback.format_exc()])
        else:
            self.result(name)

    def run(self, cases):
        """Calls each of CASES with this Tap, which records its checks; a
        case that raises fails and the others still run.  Prints the plan
        and returns the exit status."""
        for case in cases:
            try:
                case(self)
            except Exception:
                self.result(case.__name__, [traceback.format_exc()])
        return self.end()

    def end(self):
        """Prints the plan; returns 1 if a case failed, else 0."""
        print(f"1..{self.count}", flush=True)
        return 1 if self.failed else 0

    def finish(self):
        sys.exit(self.end())

    @staticmethod
    def bail(reason):
        print(f"Bail out! {reason}", flush=True)
        sys.exit(1)

    @staticmethod
    def skip_all(reason):
        print(f"1..0 # SKIP {reason}", flush=True)
        sys.exit(0)


def main(tests, prefix="vesk-test-"):
    """Runs each function of TESTS as one case, named after it, with a
    temporary directory of its own that is removed afterwards.  Returns
    the exit status."""
    tap = Tap()
    for test in tests:
        workdir = tempfile.mkdtemp(prefix=prefix)
        try:
            tap.case(test.__name__, test, workdir)
        finally:
            shutil.rmtree(workdir, ignore_errors=True)
    return tap.end()
