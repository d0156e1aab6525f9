"""Runs vesk-plug-in-runner (or any program) for the end-to-end tests and
reads what it reports.

The runner prints one event line per thing the plug-in did to the host:

    run PROC status=N            a procedure returned with a status
    call PROC ARG=VALUE ...      the plug-in ran a procedure of the host
    progress-init MESSAGE        progress display: start, update, pulse, end
    progress-update FRACTION
    progress-end
    update drawable=N x=.. ...   an area of a drawable was updated
    undo-steps N                 undoable steps of the run
    exit 0 | exit N | exit signal=NAME
                                 how the plug-in's process ended

and when it describes a plug-in, a "procedure NAME" line with indented
"  key: value" lines below it.  The plug-in's own standard error passes
through to the runner's, with the reports of the sanitizers when the
build has them.

    r = vesk_runner.run([runner, plug_in, "test-echo"])
    check(r.lines == ["run test-echo status=3", "exit 0"], r, "event lines")

The programs of a Windows build run under Wine: VESK_TEST_WRAPPER holds
the command that runs one (the wine-run command line, WINE-RUN STACK, in
the shell's quoting), and run() puts it in front of every command.  The
absolute paths among the arguments become Windows paths then (Wine shows
the Linux root as Z:), as host_path() gives them.
"""

import os
import selectors
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
import time

WRAPPER = shlex.split(os.environ.get("VESK_TEST_WRAPPER", ""))
WINDOWS = bool(WRAPPER)

# What the sanitizers print when they find something.
SANITIZER_MARKS = ("Sanitizer", "runtime error:")


class Run:
    """What one run printed and how it ended."""

    def __init__(self, argv, status, stdout, stderr):
        self.argv = list(argv)
        self.status = status
        self.returncode = status
        self.stdout = stdout
        self.stderr = stderr
        self.lines = stdout.splitlines()
        self.events = self.lines

    def of(self, kind):
        """The event lines of one kind ("run", "call", "exit", "undo-steps",
        "update", "progress-init", ...)."""
        return [line for line in self.lines if line.split(" ", 1)[0] == kind]

    def calls(self):
        """The procedures of the host that the plug-in called."""
        return self.of("call")

    def progress(self):
        """The progress events, in order."""
        return [line for line in self.lines if line.startswith("progress-")]

    def runs(self):
        """(procedure, status) of each "run" line."""
        out = []
        for line in self.of("run"):
            words = line.split(" ")
            if len(words) == 3 and words[2].startswith("status="):
                out.append((words[1], words[2][len("status="):]))
        return out

    def _only(self, lines, what):
        if len(lines) != 1:
            raise AssertionError(f"one {what} line expected, got {len(lines)}\n{self.show()}")
        return lines[0]

    def run_line(self, proc):
        """The one "run PROC status=N" line."""
        return self._only([line for line in self.lines
                           if line.startswith(f"run {proc} status=")], f"run {proc}")

    def exit_line(self):
        """The one "exit ..." line."""
        return self._only(self.of("exit"), "exit")

    def undo_steps(self):
        """The number of the one "undo-steps N" line."""
        return int(self._only(self.of("undo-steps"), "undo-steps").split()[1])

    def sanitizer_reports(self):
        """The lines of standard error in which a sanitizer reported."""
        return [line for line in self.stderr.splitlines()
                if any(mark in line for mark in SANITIZER_MARKS)]

    def clean(self):
        """The plug-in ended with status 0 and no sanitizer reported."""
        return "exit 0" in self.lines and not self.sanitizer_reports()

    def show(self):
        text = f"status {self.status}\n--- stdout\n{self.stdout}--- stderr\n{self.stderr}"
        reports = self.sanitizer_reports()
        if reports:
            text += "--- sanitizer reports\n" + "\n".join(reports) + "\n"
        return text

    describe = show

    def __repr__(self):
        return self.show()


# The name the runner's own tests know it by.
Result = Run


def environment(env=None, base_env=None):
    """BASE_ENV (default: this process's environment) with ENV's values
    set; a value of None removes the variable."""
    full = dict(os.environ if base_env is None else base_env)
    for name, value in (env or {}).items():
        if value is None:
            full.pop(name, None)
        else:
            full[name] = value
    return full


def host_path(path):
    """PATH as the programs under test name it: a Windows path below Z:
    under Wine, else PATH itself."""
    if not WINDOWS:
        return path
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def shown_path(path):
    """PATH as the runner prints it in an event line, escaped: on Windows
    its backslashes are doubled."""
    return host_path(path).replace("\\", "\\\\")


def linux_only(reason):
    """Skips the calling test case under Wine, saying REASON."""
    if WINDOWS:
        from vesk_tap import Skip
        raise Skip(reason)


def host_argv(argv):
    """ARGV as it is started: behind the wrapper, with absolute paths among
    its arguments (not the program's own, which Wine takes as it is) made
    Windows paths."""
    if not WINDOWS:
        return list(argv)
    return WRAPPER + [argv[0]] + [host_path(a) if isinstance(a, str) and a.startswith("/")
                                  else a for a in argv[1:]]


def run(argv, stdin=None, env=None, timeout=60, cwd=None, base_env=None, started=None):
    """Runs ARGV to its end and returns a Run.  STDIN is text for its
    standard input; ENV is added to BASE_ENV (see environment()).  A run
    that outlives TIMEOUT seconds is killed with every process it started
    (the runner's plug-in too), and the test fails saying so.  STARTED is
    the command that is started, when it is not host_argv(ARGV)."""
    if WINDOWS:
        return _run_under_wine(argv, stdin, env, timeout, cwd, base_env, started)
    proc = subprocess.Popen(started or host_argv(argv),
                            stdin=subprocess.PIPE if stdin is not None else None,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=environment(env, base_env), cwd=cwd, process_group=0,
                            encoding="utf-8", errors="backslashreplace")
    try:
        stdout, stderr = proc.communicate(stdin, timeout=timeout)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        stdout, stderr = proc.communicate()
        stuck = Run(argv, proc.returncode, stdout, stderr)
        raise AssertionError(
            f"{argv[0]} did not end within {timeout} s\n{stuck.show()}") from None
    return Run(argv, proc.returncode, stdout, stderr)


def _kill_group(proc):
    """Kills PROC and every process it started, and reaps it."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


def _run_under_wine(argv, stdin, env, timeout, cwd, base_env, started):
    """run() for a Windows program.  The run is over when the program has
    ended and what it wrote is read: the system processes that the first
    program of a Wine session starts hold its standard output and error
    for as long as the session lasts, so the end of the pipes comes only
    then, and is not waited for."""
    proc = subprocess.Popen(started or host_argv(argv),
                            stdin=subprocess.PIPE if stdin is not None else None,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=environment(env, base_env), cwd=cwd, process_group=0)
    if stdin is not None:
        def feed():
            try:
                proc.stdin.write(stdin.encode())
                proc.stdin.close()
            except OSError:  # the program ended without reading it all
                pass
        threading.Thread(target=feed, daemon=True).start()
    chunks = {proc.stdout: [], proc.stderr: []}
    with selectors.DefaultSelector() as selector:
        for pipe in chunks:
            os.set_blocking(pipe.fileno(), False)
            selector.register(pipe, selectors.EVENT_READ)
        deadline = time.monotonic() + timeout
        stuck = False
        while selector.get_map():
            ended = proc.poll() is not None
            if not ended and time.monotonic() >= deadline:
                stuck = True
                _kill_group(proc)
                ended = True
            # Once it has ended, what is in the pipes is all there is.
            ready = selector.select(0 if ended else 0.1)
            for key, _ in ready:
                data = os.read(key.fileobj.fileno(), 65536)
                if data:
                    chunks[key.fileobj].append(data)
                else:
                    selector.unregister(key.fileobj)
            if ended and not ready:
                break
    # Both pipes ended first: the program is about to end.
    try:
        proc.wait(timeout=max(0.0, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        stuck = True
        _kill_group(proc)
    for pipe in chunks:
        pipe.close()
    # Universal newlines, as the text pipes of the Linux runs read them.
    texts = [b"".join(chunks[pipe]).decode("utf-8", errors="backslashreplace")
             .replace("\r\n", "\n").replace("\r", "\n")
             for pipe in (proc.stdout, proc.stderr)]
    r = Run(argv, proc.returncode, *texts)
    if stuck:
        raise AssertionError(f"{argv[0]} did not end within {timeout} s\n{r.show()}")
    return r


# Runs its arguments and writes the peak resident memory (KiB) of them and
# every process they started into the file named first.
_MEASURE = """import resource, subprocess, sys
status = subprocess.run(sys.argv[2:]).returncode
with open(sys.argv[1], "w") as f:
    f.write(str(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))
sys.exit(status if status >= 0 else 128 - status)
"""


def run_measured(argv, **kwargs):
    """run(ARGV, ...), and the Run also has peak_mib, the largest resident
    memory that the program or any process it started reached, and
    seconds, the time it took."""
    with tempfile.NamedTemporaryFile("r", prefix="vesk-peak-") as peak:
        start = time.monotonic()
        # Under Wine the program is the wrapper's process itself (it ends
        # in exec wine), so what is measured is still the program.
        r = run(argv, started=[sys.executable, "-c", _MEASURE, peak.name, *host_argv(argv)],
                **kwargs)
        r.seconds = time.monotonic() - start
        text = peak.read()
    r.argv = list(argv)
    r.peak_mib = int(text) / 1024 if text else None
    return r


def procedures(run_result):
    """The runner's description of a plug-in: {procedure: {key: [values]}}
    from its "procedure NAME" lines and the "  key: value" lines below."""
    out = {}
    current = None
    for line in run_result.lines:
        if line.startswith("procedure "):
            current = out.setdefault(line[len("procedure "):], {})
        elif line.startswith("  ") and current is not None and ": " in line:
            key, value = line[2:].split(": ", 1)
            current.setdefault(key, []).append(value)
        elif not line.startswith(" "):
            current = None
    return out
