#!/usr/bin/python3
"""Times 64 MiB selection transfers between vesk-test-clipboard-3.2 and
xclip and prints the medians and their ratios.

Usage: bench.py PROGRAM [ROUNDS], on an X server of its own."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SIZE = 64 << 20
TARGET = "application/x-vesk-bench"
GOAL = 1.1


def wait_offered(owner):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        result = subprocess.run(["xclip", "-o", "-selection", "clipboard",
                                 "-t", "TARGETS"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        if result.returncode == 0 and TARGET.encode() in result.stdout.split():
            return
        if owner.poll() is not None:
            sys.exit(f"the owner ended with status {owner.returncode}")
        time.sleep(0.02)
    sys.exit("the owner never offered the target")


def offer(command):
    owner = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL)
    wait_offered(owner)
    return owner


def stop(owner):
    owner.terminate()
    owner.wait()


def timed(command, out_path):
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        result = subprocess.run(command, stdout=out, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"{command[0]} failed: {result.stderr.decode()}")
    return elapsed


def main():
    program = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    # A console bench shows no window; keep the accessibility bus out.
    os.environ["NO_AT_BRIDGE"] = "1"
    work = tempfile.mkdtemp(prefix="vesk-clipboard-bench-")
    try:
        source = os.path.join(work, "source")
        with open(source, "wb") as f:
            f.write(os.urandom(SIZE))
        sink = os.path.join(work, "sink")
        xclip_in = ["xclip", "-quiet", "-i", "-selection", "clipboard", "-t",
                    TARGET, source]
        ours_in = [program, "-t", TARGET, "-c", source]
        xclip_out = ["xclip", "-o", "-selection", "clipboard", "-t", TARGET]
        ours_out = [program, "-t", TARGET, "-p", "-"]

        with open(source, "rb") as f:
            expected = f.read()
        times = {"copy": [], "xclip": [], "paste": []}
        for round_number in range(rounds + 1):
            owner = offer(ours_in)
            copy = timed(xclip_out, sink)
            stop(owner)
            if round_number == 0:
                with open(sink, "rb") as f:
                    if f.read() != expected:
                        sys.exit("our copy delivered other bytes")
            owner = offer(xclip_in)
            peer = timed(xclip_out, sink)
            paste = timed(ours_out, sink)
            stop(owner)
            if round_number == 0:
                with open(sink, "rb") as f:
                    if f.read() != expected:
                        sys.exit("our paste wrote other bytes")
                continue  # the first round warms caches and checks bytes
            times["copy"].append(copy)
            times["xclip"].append(peer)
            times["paste"].append(paste)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    median = {name: statistics.median(values) for name, values in times.items()}
    print(f"clipboard bench: 64 MiB over CLIPBOARD, median of {rounds} rounds "
          "(min-max)")
    for name, label in (("xclip", "xclip -i -> xclip -o"),
                        ("copy", "our --copy -> xclip -o"),
                        ("paste", "xclip -i -> our --paste")):
        values = times[name]
        print(f"  {label:<26}{median[name] * 1000:8.1f} ms "
              f"({min(values) * 1000:.1f}-{max(values) * 1000:.1f})")
    ok = True
    for name in ("copy", "paste"):
        ratio = median[name] / median["xclip"]
        met = ratio <= GOAL
        ok = ok and met
        print(f"  ratio {name}: {ratio:.2f} (goal <= {GOAL}: "
              f"{'met' if met else 'missed'})")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
