"""Times GUI programs until their first window is mapped and first drawn.

    measure.py [--rounds N] --name A -- COMMAND... --name B -- COMMAND...

"Drawn" is the first damage of the mapped window's contents (the X DAMAGE
extension), so the time covers start-up, loading, layout and the first
frame.  Rounds alternate between the programs; the medians are printed,
with the ratio of the first program to the second.
"""

import select
import statistics
import subprocess
import sys
import time

from Xlib import X, display
from Xlib.ext import damage


def parse(argv):
    rounds = 7
    programs = []
    i = 0
    while i < len(argv):
        if argv[i] == "--rounds":
            rounds = int(argv[i + 1])
            i += 2
        elif argv[i] == "--name":
            name = argv[i + 1]
            assert argv[i + 2] == "--"
            j = i + 3
            while j < len(argv) and argv[j] != "--name":
                j += 1
            programs.append((name, argv[i + 3:j]))
            i = j
        else:
            raise SystemExit(f"measure.py: unexpected {argv[i]!r}")
    if len(programs) != 2:
        raise SystemExit("measure.py: give two programs")
    return rounds, programs


def time_to_first_frame(d, command, timeout=120):
    root = d.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    d.sync()

    damaged = []
    mapped = set()
    start = time.monotonic()
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while time.monotonic() - start < timeout:
            if proc.poll() is not None:
                raise SystemExit(f"measure.py: {command[0]} ended with {proc.returncode}")
            if not d.pending_events():
                select.select([d], [], [], 0.01)
                continue
            e = d.next_event()
            if e.type == X.CreateNotify and e.parent == root and not e.override:
                # Input-only windows refuse damage objects; errors are ignored.
                damaged.append(e.window.damage_create(damage.DamageReportNonEmpty))
                d.flush()
            elif e.type == X.MapNotify and not e.override:
                mapped.add(e.window.id)
            # python-xlib registers a copy of the event class, so the name
            # identifies it.
            elif type(e).__name__ == "DamageNotify":
                if e.drawable.id in mapped:
                    return time.monotonic() - start
        raise SystemExit(f"measure.py: no window of {command[0]} drawn in {timeout} s")
    finally:
        proc.kill()
        proc.wait()
        for dmg in damaged:
            try:
                d.damage_destroy(dmg)
            except Exception:
                pass
        d.sync()


def main():
    rounds, programs = parse(sys.argv[1:])
    d = display.Display()
    d.set_error_handler(lambda *args: None)
    if not d.has_extension("DAMAGE"):
        raise SystemExit("measure.py: the X server has no DAMAGE extension")
    d.damage_query_version()

    times = {name: [] for name, _ in programs}
    # One unmeasured round each warms the caches (fonts, icons, libraries).
    for name, command in programs:
        time_to_first_frame(d, command)
    for r in range(rounds):
        order = programs if r % 2 == 0 else list(reversed(programs))
        for name, command in order:
            times[name].append(time_to_first_frame(d, command))
            time.sleep(0.2)

    (a, _), (b, _) = programs
    ma, mb = statistics.median(times[a]), statistics.median(times[b])
    for name in (a, b):
        print(f"{name}: median {statistics.median(times[name]) * 1000:.0f} ms over "
              f"{rounds} rounds ({', '.join(f'{t * 1000:.0f}' for t in times[name])})")
    print(f"ratio {a} / {b}: {ma / mb:.2f} (goal: at most 1.2)")


if __name__ == "__main__":
    main()
