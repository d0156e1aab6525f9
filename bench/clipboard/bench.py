#!/usr/bin/python3
"""Times 64 MiB selection transfers between vesk-test-clipboard-3.2 and
xclip and prints the medians and their ratios against GTK's floors, the
least a GTK owner and a GTK paste do, measured in the same run; the
ratios against xclip are printed for information.

Usage: bench.py PROGRAM FLOOR_OWNER FLOOR_PASTE [ROUNDS], on an X server
of its own."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SIZE = 64 << 20
TARGET = "application/x-vesk-bench"
# Our copy against the GTK floor owner, our paste against the GTK floor
# paste.
GOALS = {"copy": 1.10, "paste": 1.05}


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


def same_bytes(path, expected):
    with open(path, "rb") as f:
        return f.read() == expected


def sink_directory():
    """Pasted bytes go to memory-backed files where there are some: the
    disk's write-back of one transfer's output would otherwise fall on
    whichever transfer runs next."""
    shm = "/dev/shm"
    if os.path.isdir(shm) and os.access(shm, os.W_OK):
        return tempfile.mkdtemp(prefix="vesk-clipboard-bench-", dir=shm)
    return tempfile.mkdtemp(prefix="vesk-clipboard-bench-")


def main():
    program, floor_owner, floor_paste = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 9
    work = tempfile.mkdtemp(prefix="vesk-clipboard-bench-")
    sinks = sink_directory()
    try:
        source = os.path.join(work, "source")
        with open(source, "wb") as f:
            f.write(os.urandom(SIZE))
        with open(source, "rb") as f:
            expected = f.read()
        sink = os.path.join(sinks, "sink")
        owners = {
            "xclip": ["xclip", "-quiet", "-i", "-selection", "clipboard",
                      "-t", TARGET, source],
            "copy": [program, "-t", TARGET, "-c", source],
            "floor copy": [floor_owner, TARGET, source],
        }
        xclip_out = ["xclip", "-o", "-selection", "clipboard", "-t", TARGET]
        pasters = {
            "xclip": xclip_out,
            "paste": [program, "-t", TARGET, "-p", "-"],
            "floor paste": [floor_paste, TARGET],
        }

        times = {name: [] for name in ("xclip", "copy", "floor copy",
                                       "paste", "floor paste")}
        # The first round warms caches and checks the bytes; the order of
        # the transfers turns from round to round, so that none of them
        # always comes first.
        for round_number in range(rounds + 1):
            turn = round_number % 3
            owner = offer(owners["xclip"])
            order = ["xclip", "paste", "floor paste"]
            for name in order[turn:] + order[:turn]:
                elapsed = timed(pasters[name], sink)
                if round_number == 0 and not same_bytes(sink, expected):
                    sys.exit(f"{name} delivered other bytes")
                times[name].append(elapsed)
            stop(owner)
            copies = ("copy", "floor copy")
            for name in copies if round_number % 2 else copies[::-1]:
                owner = offer(owners[name])
                times[name].append(timed(xclip_out, sink))
                stop(owner)
                if round_number == 0 and not same_bytes(sink, expected):
                    sys.exit(f"{name} offered other bytes")
            if round_number == 0:
                for values in times.values():
                    values.clear()
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(sinks, ignore_errors=True)

    median = {name: statistics.median(values) for name, values in times.items()}
    print(f"clipboard bench: 64 MiB over CLIPBOARD, median of {rounds} rounds "
          "(min-max)")
    for name, label in (("xclip", "xclip -i -> xclip -o"),
                        ("copy", "our --copy -> xclip -o"),
                        ("floor copy", "GTK floor owner -> xclip -o"),
                        ("paste", "xclip -i -> our --paste"),
                        ("floor paste", "xclip -i -> GTK floor paste")):
        values = times[name]
        print(f"  {label:<29}{median[name] * 1000:8.1f} ms "
              f"({min(values) * 1000:.1f}-{max(values) * 1000:.1f})")
    ok = True
    for name in ("copy", "paste"):
        ratio = median[name] / median["floor " + name]
        met = ratio <= GOALS[name]
        ok = ok and met
        print(f"  ratio {name} against the GTK floor: {ratio:.3f} "
              f"(goal <= {GOALS[name]:.2f}: {'met' if met else 'missed'}); "
              f"against xclip {median[name] / median['xclip']:.3f}, "
              f"the floor against xclip "
              f"{median['floor ' + name] / median['xclip']:.3f}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
