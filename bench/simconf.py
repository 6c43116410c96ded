"""Device simulator configurations for the benchmarks (see sim/ for the
configuration language), and the cases that the benchmarks run."""

import os
import re

# Offset cases: the master's sub-second phase against the system clock, and the
# true offset of the drifter (drifter minus master, seconds). Sub-second offsets
# of both signs, some with sub-microsecond parts, offsets near 0 and near one
# second (the two clocks tick almost together), and whole seconds (they tick
# exactly together).
OFFSET_CASES = [
    {"name": "+0.25 s", "master_phase": 0.0, "offset": 0.25},
    {"name": "-0.25 s", "master_phase": 0.3, "offset": -0.25},
    {"name": "+0.1234567 s", "master_phase": 0.7, "offset": 0.1234567},
    {"name": "-0.8765433 s", "master_phase": 0.15, "offset": -0.8765433},
    {"name": "+0.9999 s", "master_phase": 0.55, "offset": 0.9999},
    {"name": "-0.0001 s", "master_phase": 0.9, "offset": -0.0001},
    {"name": "+1 s", "master_phase": 0.4, "offset": 1.0},
    {"name": "-3 s", "master_phase": 0.05, "offset": -3.0},
    {"name": "+3600.5 s", "master_phase": 0.62, "offset": 3600.5},
]

DRIFT_RATES = [26.5, 0.07, -30.0]  # seconds per day the drifter gains
DRIFT_INTERVALS = [("1 hour", 3600), ("1 day", 86400), ("1 week", 7 * 86400)]

FB_SIZES = [(800, 480), (3840, 2160)]


def node(folder, name):
    """Path of a simulated device node (nothing needs to exist there)."""
    return os.path.join(folder, name)


def write(folder, lines, name="devsim.conf"):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("".join(line.replace("@", folder) + "\n" for line in lines))
    return path


def seconds(value):
    return f"{value:.9f}"


# Every configuration keeps the simulator's log in memory until the process
# exits: a line written to the log file at the close that ends a tick wait
# would land inside the timed window.
LOG = "log deferred"


def realtime_clocks(phases):
    """RTCs that follow the system clock, each with a sub-second phase."""
    return [LOG, "clock real"] + [f"rtc @/{n} phase={seconds(p)}" for n, p in phases.items()]


def offset_case_clocks(case):
    return realtime_clocks({"drifter": case["master_phase"] + case["offset"],
                            "master": case["master_phase"]})


def drift_clocks(rate, interval_s, anchor, sync_run):
    """A master following the system clock, a drifter gaining `rate` seconds
    per day. The -sync runs with the whole simulated world `interval_s` in the
    past (shift), the -update in the present: the drifter set at the sync has
    gained rate * interval by then, and the time since the sync on every clock
    is the interval."""
    shift = f" shift=-{interval_s}" if sync_run else ""
    return [LOG, f"clock real{shift}",
            "rtc @/master phase=0.37",
            f"rtc @/drifter rate={rate} at={anchor} time={anchor + 5}"]


def framebuffer(width, height, bpp=32):
    # Real time: hyperfine runs with the simulator preloaded too, and must see
    # the real clock. At 16 bits per pixel the simulated device is RGB565.
    depth = "" if bpp == 32 else f" bpp={bpp}"
    return [LOG, "clock real", f"fb @/fb {width}x{height} @/fb.pixels{depth}"]


def polls_counted(config):
    """RTC_RD_TIME calls of the last run, as the simulator counted them in its
    log ("calls pid=N ... ioctl=COUNT" at the exit of each process)."""
    try:
        with open(config + ".log") as f:
            lines = [line for line in f if line.startswith("calls ")]
    except OSError:
        return None
    if not lines:
        return None
    counts = re.findall(r" (?:ioctl|__ioctl_time64)=(\d+)", lines[-1])
    return sum(int(c) for c in counts) if counts else None
