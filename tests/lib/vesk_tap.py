"""A small TAP producer for the end-to-end tests: one `ok N - NAME` or
`not ok N - NAME` line per case, the reasons of a failure below it as
`# ` lines, and the plan at the end.

    tap = vesk_tap.Tap()
    tap.case("copies the file", copy_file, workdir)     # raises on failure
    tap.result("renders", problems)                     # a list of problems
    tap.finish()                                        # exit 1 if one failed
"""

import sys
import traceback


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
            for problem in problems:
                for line in str(problem).splitlines():
                    print("# " + line)
        else:
            print(f"ok {self.count} - {name}")
        sys.stdout.flush()

    def case(self, name, function, *args):
        """Calls FUNCTION(*ARGS): the case fails when it raises, and the
        other cases still run."""
        try:
            function(*args)
        except Exception:
            self.result(name, [traceback.format_exc()])
        else:
            self.result(name)

    def finish(self):
        print(f"1..{self.count}", flush=True)
        sys.exit(1 if self.failed else 0)

    @staticmethod
    def bail(reason):
        print(f"Bail out! {reason}", flush=True)
        sys.exit(1)

    @staticmethod
    def skip_all(reason):
        print(f"1..0 # SKIP {reason}", flush=True)
        sys.exit(0)
