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


def markdown(results):
    lines = ["## 5. Keeping the time across boots (clockdrift-keeper)", "",
             "The error of the system clock against true time right after each boot's step, over "
             "60 simulated days per scenario (tests/lifecycle; virtual time, the drifter read in "
             "1 ms steps). *After a sync*: the boots that follow a sync with nothing else having "
             "written the drifter since (the goal: within 2 s); *all*: every boot, also those "
             "before the first sync or after the drifter was reset or overwritten.", "",
             "| scenario | what happens | " + " | ".join(f"{label}: largest after a sync / all / last boot"
                                                       for _, label in MODES) + " | (a) within 2 s |",
             "|---|---|" + "---|" * len(MODES) + "---|"]
    misses = []
    for name in results["scenarios"]:
        cells = []
        for mode, _ in MODES:
            r = _run(results, name, mode)
            cells.append(f"{r['max_bounded_error']:.2f} / {r['max_error']:.2f} / {r['last_error']:+.2f} s")
        keeper = _run(results, name, "keeper")
        ok = keeper["max_bounded_error"] <= GOAL
        if not ok:
            misses.append(name)
        lines.append(f"| {name} | {results['notes'].get(name, '')} | " + " | ".join(cells)
                     + f" | {'yes' if ok else 'no'} |")
    lines += ["", "Goal: (a) within 2 s of true time after every boot that follows a sync, in every "
              f"scenario: {'met' if not misses else 'not met in ' + ', '.join(misses)}.", "",
              "![System clock error after each boot](lifecycle-error.png)", ""]
    return lines


def plot(results, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    names = results["scenarios"]
    cols = 3
    rows = (len(names) + cols - 1) // cols
    fig, axes = plt.subplots(rows, cols, figsize=(5 * cols, 2.6 * rows), squeeze=False)
    styles = {"keeper": ("tab:green", "o"), "naive": ("tab:orange", "s"), "none": ("tab:gray", "x")}
    for i, name in enumerate(names):
        ax = axes[i // cols][i % cols]
        for mode, label in MODES:
            r = _run(results, name, mode)
            days = [b[0] for b in r["boots"]]
            errors = [b[2] for b in r["boots"]]
            colour, marker = styles[mode]
            ax.plot(days, errors, marker=marker, markersize=3, linewidth=1, color=colour, label=label)
        ax.axhspan(-GOAL, GOAL, color="tab:green", alpha=0.12)
        ax.set_yscale("symlog", linthresh=2.0)
        ax.set_title(name, fontsize=9)
        ax.set_xlabel("day", fontsize=8)
        ax.set_ylabel("system - true (s)", fontsize=8)
        ax.tick_params(labelsize=7)
    for j in range(len(names), rows * cols):
        axes[j // cols][j % cols].axis("off")
    axes[0][0].legend(fontsize=7, loc="best")
    fig.suptitle("System clock error after each boot (band: the 2 s goal; symmetric log scale)", fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)
