#!/usr/bin/env python3
"""clockdrift-keeper through four weeks of a simulated device's life, beside
hwclock alone on the same device, and what each made of the system clock.

  keeper_life.py --source ROOT --build BUILD --out DIR

The device (tests/lifecycle/lifecycle_sim.py drives it) boots every morning
and is up six hours, the keeper's periodic step at minute 17 of every hour.
Its drifter gains 3.7 s a day, the master is plugged in for the first three
days only, and the system clock runs on an oscillator of its own, 25 ppm
fast. hwclock alone: the drifter set from the master when it is there, the
system clock from the drifter at every boot, nothing while up. Prints a
table of the system clock's error after some boots and its worst while up
(every boot's row in DIR/every-boot.txt), and draws both in
DIR/keeper-vs-hwclock.png; the devices' files stay in DIR.
"""

import argparse
import collections
import concurrent.futures
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import plot  # noqa: E402

DRIFT = 3.7          # s/day the drifter gains
MASTER_DAYS = 3      # the master is there at the boots of days 0, 1, 2
DAYS = 28
SYSTEM_PPM = 25.0    # the system clock's own oscillator
READ_NOISE = 0.001   # each RTC read answers up to 1 ms late, as over a bus
UPTIME = 6 * 3600    # seconds up after each boot
# The table's rows: every boot of the first days, then one a week, the last too.
ROWS = (0, 1, 2, 3, 4, 7, 14, 21, DAYS - 1)
MODES = (("naive", "hwclock alone"), ("keeper", "clockdrift-keeper"))
COLOURS = {"naive": 0xE0503C, "keeper": 0x3080FF}

# One device's life: the device, its boots, and each boot's (day, error) points.
Life = collections.namedtuple("Life", "device boots runs")


def live(lifecycle, build, work, mode, scenario):
    device = lifecycle.Device(work, os.path.join(build, "sim", "libdevsim.so"),
                              os.path.join(build, "sim", "devsimctl"),
                              os.path.join(build, "clockdrift", "clockdrift"), "", mode, scenario,
                              keeper=os.path.join(build, "keeper", "clockdrift-keeper") if mode == "keeper" else None)
    boots, samples = device.live()
    return Life(device, boots, sessions(boots, samples))


def sessions(boots, samples):
    """For each boot, the (day, error) points from the boot step to power-off."""
    runs = [[(b.day, b.error)] for b in boots]
    i = 0
    for s in samples:
        while i + 1 < len(boots) and s.day >= boots[i + 1].day:
            i += 1
        runs[i].append((s.day, s.error))
    return runs


def worst_up(run):
    up = run[1:] or run
    return max((e for _, e in up), key=abs)


def table(results, every_boot):
    """Prints the rows of ROWS and the worst of all; writes every boot's row to every_boot."""
    rows = []
    naive, keeper = results["naive"], results["keeper"]
    for day, (n, nr, k, kr) in enumerate(zip(naive.boots, naive.runs, keeper.boots, keeper.runs)):
        rows.append((day, n.master, n.error, worst_up(nr), k.error, worst_up(kr)))
    head = ["  the system clock minus true time, in seconds",
            f"  {'':11s}  {'hwclock alone':^21s}  {'clockdrift-keeper':^21s}".rstrip(),
            f"  {'day':>3s}  {'master':<6s}  {'after boot':>10s} {'worst up':>10s}  {'after boot':>10s} {'worst up':>10s}"]
    lines = [f"  {day:3d}  {'in' if master == 'present' else 'away':<6s}  " + row_errors(errors)
             for day, master, *errors in rows]
    worst = [max((r[i] for r in rows), key=abs) for i in range(2, 6)]
    tail = [f"  {'all':>3s}  {'worst':<6s}  " + row_errors(worst) + f"   (of {len(rows)} boots)"]
    print("\n".join(head + [line for (day, *_), line in zip(rows, lines) if day in ROWS] + tail))
    with open(every_boot, "w") as f:
        f.write("\n".join(head + lines + tail) + "\n")


def row_errors(errors):
    return "{:+10.3f} {:+10.3f}  {:+10.3f} {:+10.3f}".format(*errors)


def keeper_lines(device, days):
    """What the keeper said at the boots of the days named, its paths as on the device."""
    shown, day = [], None
    for line in device.messages:
        if line.startswith("-- day "):
            day = int(line.split()[2])
            continue
        if day in days:
            shown.append(f"  day {day:2d}: " + line.replace(device.work, ""))
            days = tuple(d for d in days if d != day)
    return shown


def keeper_status(lifecycle, device):
    """What 'clockdrift-keeper status' shows after the last boot, its paths as on the device."""
    r = subprocess.run([*lifecycle.NO_CLOCK_RIGHTS, device.keeper, "-c", os.path.join(device.work, "keeper.conf"),
                        "status"], env=device.env(), capture_output=True, text=True, timeout=60, check=True)
    return [("  " + line).replace(device.work, "") for line in (r.stdout + r.stderr).splitlines()]


def draw(results, path_raw):
    canvas = plot.Canvas(800, 600)
    canvas.text(20, 10, f"system clock minus true time: drifter +{DRIFT:g} s/day, system +{SYSTEM_PPM:g} ppm")
    x = 20
    for mode, name in MODES:
        canvas.box(x, 40, x + 24, 44, COLOURS[mode])
        x += 32 + canvas.text(x + 32, 36, name) + 24
    canvas.box(x, 36, x + 24, 48, plot.SPAN)
    canvas.text(x + 32, 36, "master plugged in")
    every = [e for mode, _ in MODES for run in results[mode].runs for _, e in run]
    zoom = max(abs(e) for run in results["keeper"].runs for _, e in run) * 1.25
    panels = (
        plot.Panel(canvas, (110, 70, 780, 270), (0, DAYS), (min(0, min(every)), max(abs(e) for e in every) * 1.05)),
        plot.Panel(canvas, (110, 336, 780, 540), (0, DAYS), (-zoom, zoom)),
    )
    for panel in panels:
        panel.span(0, MASTER_DAYS - 1 + UPTIME / 86400)
        panel.grid(7, plot.nice_step(panel.y_high - panel.y_low), " s")
        for mode, _ in MODES:
            panel.series(results[mode].runs, COLOURS[mode])
    canvas.text(20, 306, "closer: hwclock alone is off this scale at every boot")
    canvas.text(445 - plot.text_width("days since the first boot") // 2, 574, "days since the first boot")
    canvas.save_raw(path_raw)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--source", required=True)
    p.add_argument("--build", required=True)
    p.add_argument("--out", required=True)
    a = p.parse_args()
    sys.path.insert(0, os.path.join(a.source, "tests", "lifecycle"))
    import lifecycle_sim as lifecycle

    scenario = lifecycle.Scenario("demo", DRIFT, master_days=tuple(range(MASTER_DAYS)), days=DAYS,
                                  system_ppm=SYSTEM_PPM, read_noise=READ_NOISE, uptime=UPTIME)
    # Two devices, each under a simulator of its own: they live side by side.
    with concurrent.futures.ThreadPoolExecutor(len(MODES)) as pool:
        futures = {mode: pool.submit(live, lifecycle, a.build, os.path.join(a.out, mode), mode, scenario)
                   for mode, _ in MODES}
        results = {mode: f.result() for mode, f in futures.items()}

    keeper = results["keeper"].device
    with open(os.path.join(keeper.work, "keeper.conf")) as f:
        print("-- its configuration: " + " ".join(f.read().replace(keeper.work, "").split()))
    print("-- what the keeper said first on some days (its boot step):")
    print("\n".join(keeper_lines(keeper, (0, 1, MASTER_DAYS, DAYS - 1))))
    print("-- after the last boot, the state the estimate rests on:")
    print("$ clockdrift-keeper status")
    print("\n".join(keeper_status(lifecycle, keeper)))
    print()
    every_boot = os.path.join(a.out, "every-boot.txt")
    table(results, every_boot)
    raw = os.path.join(a.out, "plot.raw")
    draw(results, raw)
    picture = os.path.join(a.out, "keeper-vs-hwclock.png")
    subprocess.run([os.path.join(a.build, "tools", "fb2png", "fb2png"), "800", "600", raw, picture], check=True)
    os.unlink(raw)
    print()
    print(f"   every boot's row: {os.path.relpath(every_boot, a.source)}")
    print(f"   plot: {os.path.relpath(picture, a.source)}")
    print(f"   the devices' files (configuration, keeper state, simulator log): {os.path.relpath(a.out, a.source)}/")
    return 0


if __name__ == "__main__":
    sys.exit(main())
