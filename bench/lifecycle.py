"""The lifecycle figure: the device's system clock after every boot over 60
simulated days, for each scenario of tests/lifecycle, kept (a) by the shipped
clockdrift-keeper, (b) the way a user does without this project (hwclock
alone: the drifter from the master when it is there, the system clock from
the drifter at every boot), (c) by nothing (the kernel's start of the clock).

Runs in virtual time under the device simulator; writes a section of
results.md and lifecycle-error.png.
"""

import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

MODES = [("keeper", "(a) clockdrift-keeper"), ("naive", "(b) hwclock alone"), ("none", "(c) nothing")]
GOAL = 2.0


def harness(root):
    path = os.path.join(root, "tests", "lifecycle")
    if path not in sys.path:
        sys.path.insert(0, path)
    import scenarios
    return scenarios


def measure(root, devsim, devsimctl, clockdrift, work, short=False, log=print):
    """Every scenario in every mode; in short mode three scenarios."""
    scenarios = harness(root)
    names = [s.name for s in scenarios.SCENARIOS]
    if short:
        names = names[:3]
    runner = os.path.join(root, "tests", "lifecycle", "run_scenario.py")

    def one(job):
        name, mode = job
        out = os.path.join(work, f"{name}.{mode}.json")
        proc = subprocess.run([sys.executable, "-B", runner, "--name", name, "--mode", mode,
                               "--shell", "dash", "--devsim", devsim, "--devsimctl", devsimctl,
                               "--clockdrift", clockdrift, "--work", os.path.join(work, f"{name}.{mode}"),
                               "--json", out], capture_output=True, text=True, timeout=1800)
        if proc.returncode != 0 or not os.path.exists(out):
            raise RuntimeError(f"lifecycle scenario {name} ({mode}) did not run:\n{proc.stdout}{proc.stderr}")
        with open(out) as f:
            return json.load(f)

    jobs = [(n, m) for n in names for m, _ in MODES]
    log(f"lifecycle: {len(jobs)} runs of 60 simulated days")
    with ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        runs = list(pool.map(one, jobs))
    notes = {s.name: s.note for s in scenarios.SCENARIOS}
    return {"scenarios": names, "notes": notes, "runs": runs}


def _run(results, name, mode):
    for r in results["runs"]:
        if r["scenario"] == name and r["mode"] == mode:
            return r
    return None


def _seconds(value, sign=False):
    if abs(value) >= 1e5:
        return f"{value:{'+' if sign else ''}.3g}"
    return f"{value:{'+' if sign else ''}.3f}"


def markdown(results):
    head = " | ".join(f"{label}: largest / last" for _, label in MODES)
    lines = ["## 5. Keeping the time across boots (clockdrift-keeper)", "",
             "The error in seconds of the system clock against true time right after each boot's "
             "step, over 60 simulated days per scenario (tests/lifecycle, virtual time, the RTCs "
             "read in 1 ms steps): the largest over all boots and the one at the last boot. "
             "*Goal boots*: the boots with the master, and those after a period in which a drift "
             "could be measured (six hours with the master) and nothing but a sync wrote the "
             "drifter since; (a) must stay within 2 s there. The other boots (before any drift "
             "could be known, after the drifter was reset or written by something else and "
             "before the master came back) count in *largest* but not in the goal.", "",
             f"| scenario | what happens | {head} | (a) largest at goal boots | within 2 s |",
             "|---|---|" + "---|" * len(MODES) + "---|---|"]
    misses = []
    for name in results["scenarios"]:
        cells = []
        for mode, _ in MODES:
            r = _run(results, name, mode)
            cells.append(f"{_seconds(r['max_error'])} / {_seconds(r['last_error'], True)}")
        keeper = _run(results, name, "keeper")
        ok = keeper["max_bounded_error"] <= GOAL
        if not ok:
            misses.append(name)
        lines.append(f"| {name} | {results['notes'].get(name, '')} | " + " | ".join(cells)
                     + f" | {keeper['max_bounded_error']:.3f} | {'yes' if ok else '**no**'} |")
    lines += ["", "Goal: (a) within 2 s of true time after every goal boot of every scenario: "
              f"{'met' if not misses else 'not met in ' + ', '.join(misses)}.", "",
              "![System clock error after each boot](lifecycle-error.png)", "",
              "In virtual time the RTCs are read in exact 1 ms steps, so (a)'s errors here are "
              "those of the method itself: a drift measured over a day or more, carried over up "
              "to 35 days without the master. On a device each setting of the system clock adds "
              "the start of two processes between the RTC's tick and the set (milliseconds), and "
              "a drift measured over the shortest usable period (6 h) with 1 ms reads may be off "
              "by 0.008 s a day, 0.5 s over 60 days. (b) strays by the drift times the days "
              "without the master; (c) keeps whatever the kernel started with (1970, or the "
              "drifter's time). Outside the goal boots, (a) is off where nothing could know "
              "better: before any drift was measured (the drift times the days), the two boots "
              "after the drifter's reset to 2000 (the drifter's time as it is, reported), and "
              "after another program wrote the drifter with the master away (reported once the "
              "master is back).", ""]
    return lines


def plot(results, path):
    """Drawn by lifecycle_plot.py, with an interpreter that has matplotlib
    (Debian's python3-matplotlib serves /usr/bin/python3)."""
    data = path + ".json"
    with open(data, "w") as f:
        json.dump(results, f)
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lifecycle_plot.py")
    for python in (sys.executable, "/usr/bin/python3"):
        probe = subprocess.run([python, "-c", "import matplotlib"], capture_output=True)
        if probe.returncode == 0:
            subprocess.run([python, "-B", script, data, path], check=True)
            os.remove(data)
            return
    raise RuntimeError("no Python with matplotlib (python3-matplotlib) for the lifecycle plot")
