"""The lifecycle figure: the device's system clock after every boot and while
it is up, over 60 simulated days, for each scenario of tests/lifecycle, kept
(a) by the shipped clockdrift-keeper, (b) the way a user does without this
project (hwclock alone: the drifter from the master when it is there, the
system clock from the drifter at every boot), (c) by nothing (the kernel's
start of the clock), (d) by hwclock with its own drift file as a careful
user runs it (the system clock from the master when it is there, the drift
updated once the last calibration is 4 hours old; without the master the
system clock from the drifter corrected by that drift).

Runs in virtual time under the device simulator; writes a section of
results.md and lifecycle-error.png.
"""

import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

MODES = [("keeper", "(a) clockdrift-keeper"), ("naive", "(b) hwclock alone"), ("none", "(c) nothing"),
         ("hwclock", "(d) hwclock with its drift file")]
# The peers the keeper must do no worse than.
PEERS = ("naive", "hwclock")


def harness(root):
    path = os.path.join(root, "tests", "lifecycle")
    if path not in sys.path:
        sys.path.insert(0, path)
    import lifecycle_sim
    import scenarios
    return lifecycle_sim, scenarios


def measure(root, devsim, devsimctl, clockdrift, work, keeper=None, short=False, log=print):
    """Every scenario in every mode; in short mode three scenarios. The
    keeper's runs are held against the scenarios' goals (a miss is a figure,
    not a failure of the benchmark)."""
    lifecycle_sim, scenarios = harness(root)
    names = [s.name for s in scenarios.SCENARIOS]
    if keeper is None:
        names = [n for n in names if n not in scenarios.NEW]
    if short:
        names = names[:3]
    runner = os.path.join(root, "tests", "lifecycle", "run_scenario.py")

    def one(job):
        name, mode = job
        out = os.path.join(work, f"{name}.{mode}.json")
        argv = [sys.executable, "-B", runner, "--name", name, "--mode", mode, "--devsim", devsim,
                "--devsimctl", devsimctl, "--clockdrift", clockdrift,
                "--work", os.path.join(work, f"{name}.{mode}"), "--json", out]
        argv += ["--keeper", keeper] if keeper else ["--shell", "dash"]
        if mode == "keeper":
            argv += ["--expect", "goal" if keeper else "goal-at-boots"]
        proc = subprocess.run(argv, capture_output=True, text=True, timeout=3600)
        if proc.returncode not in (0, 1) or not os.path.exists(out):
            raise RuntimeError(f"lifecycle scenario {name} ({mode}) did not run:\n{proc.stdout}{proc.stderr}")
        with open(out) as f:
            run = json.load(f)
        run["goal_met"] = proc.returncode == 0
        run["failures"] = [line[len("FAILED: "):] for line in proc.stdout.splitlines()
                           if line.startswith("FAILED: ")]
        return run

    jobs = [(n, m) for n in names for m, _ in MODES]
    log(f"lifecycle: {len(jobs)} runs of the scenarios")
    # Four at a time: the machine is shared, and each run is one process after another.
    with ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        runs = list(pool.map(one, jobs))
    by_name = scenarios.BY_NAME
    return {"scenarios": names, "notes": {n: by_name[n].note for n in names},
            "goals": {n: list(by_name[n].goals) for n in names},
            "compare_slack": lifecycle_sim.COMPARE_SLACK,
            "uptime": [n for n in names if by_name[n].uptime_scenario()],
            "keeper": "built program" if keeper else "shell program",
            "boot_goal": lifecycle_sim.BOOT_GOAL, "up_goal": lifecycle_sim.UP_GOAL_WITH_MASTER,
            "runs": runs}


def run_of(results, name, mode):
    for r in results["runs"]:
        if r["scenario"] == name and r["mode"] == mode:
            return r
    return None


def seconds(value):
    if abs(value) >= 1e5:
        return f"{value:.3g}"
    return f"{value:.3f}"


def goal_errors(run):
    """The largest error after a boot that counts for the goal, and while up
    where a goal applies."""
    boots = [abs(b[2]) for b in run["boots"] if b[3] is not None]
    up = [abs(s[1]) for s in run["samples"] if s[2] is not None]
    return max(boots, default=0.0), max(up, default=0.0)


def whole_life_error(run):
    """The largest error after a boot or while up from the first contact with
    the master on (an NTP client's days and a lying master's included)."""
    first = next((b[0] for b in run["boots"] if b[1] == "present"), None)
    if first is None:
        return 0.0
    return max([abs(b[2]) for b in run["boots"] if b[0] >= first] +
               [abs(s[1]) for s in run["samples"] if s[0] >= first], default=0.0)


def no_worse(results, name):
    """Whether the keeper did no worse than each peer on the scenario: its
    largest error where the comparison applies
    against theirs, within the slack."""
    keeper = run_of(results, name, "keeper")["max_compared_error"]
    return all(keeper <= run_of(results, name, p)["max_compared_error"] + results["compare_slack"]
               for p in PEERS)


def summary_rows(results):
    """The lifecycle's rows of the summary: (goal, figure, met)."""
    names = results["scenarios"]
    missed = [n for n in names if not run_of(results, n, "keeper")["goal_met"]]
    worse = [n for n in names if not no_worse(results, n)]
    return [
        ("clockdrift-keeper within its goals on every lifecycle scenario",
         f"{len(names) - len(missed)} of {len(names)}" + (f"; not: {', '.join(missed)}" if missed else ""),
         not missed),
        ("clockdrift-keeper no worse than hwclock with its drift file, nor than hwclock alone, on every "
         "lifecycle scenario", f"{len(names) - len(worse)} of {len(names)}"
         + (f"; worse on: {', '.join(worse)}" if worse else ""), not worse),
    ]


def markdown(results):
    uptime = set(results["uptime"])
    head = " | ".join(f"{label}: after boots / at goal boots" for _, label in MODES)
    lines = ["## 5. Keeping the time across boots (clockdrift-keeper)", "",
             "The error in seconds of the system clock against true time right after each boot's "
             "step, over the simulated days of each scenario (tests/lifecycle, virtual time; each "
             "RTC read answers up to 1 ms late, a seeded random delay, as over a bus), and while "
             f"the device is up (before each hourly step and half-way between two). The keeper run "
             f"is the {results['keeper']}. *After boots*: the largest error over all boots from "
             "the first contact with the master on. *Goal boots*: the boots that can know true "
             f"time, held to {results['boot_goal']:g} s: those with the master (held to "
             f"{results['up_goal']:g} s), and those after six hours of contact with the master, "
             "summed across boots, with nothing but the keeper writing the drifter since the last "
             "contact. Not goal boots: those before six hours of contact, after a drifter reset or "
             "a foreign write while the master is away (the keeper reports them), or while a "
             "master that lies is the only reference.", "",
             f"| scenario | what happens | {head} | (a) while up, where a goal applies | "
             "whole life (a) / (b) / (d) | where compared (a) / (b) / (d) | "
             "(a) no worse than (b) and (d) | (a) every goal met |",
             "|---|---|" + "---|" * len(MODES) + "---|---|---|---|---|"]
    misses = []
    for name in results["scenarios"]:
        cells = []
        for mode, _ in MODES:
            r = run_of(results, name, mode)
            at_goal, _up = goal_errors(r)
            cells.append(f"{seconds(r['max_error_since_contact'])} / {seconds(at_goal)}")
        keeper = run_of(results, name, "keeper")
        _at, up = goal_errors(keeper)
        up_cell = seconds(up) if name in uptime or up else "–"
        if not keeper["goal_met"]:
            misses.append(name)
        note = results["notes"].get(name, "") + (" (uptime scenario)" if name in uptime else "")
        # In full: the verdict beside it is checked against these figures.
        compared = " / ".join(f"{run_of(results, name, m)['max_compared_error']:.3f}"
                              for m in ("keeper",) + PEERS)
        whole = " / ".join(seconds(whole_life_error(run_of(results, name, m))) for m in ("keeper",) + PEERS)
        lines.append(f"| {name} | {note} | " + " | ".join(cells) + f" | {up_cell} | {whole} | {compared} | "
                     f"{'yes' if no_worse(results, name) else '**no**'} | "
                     f"{'yes' if keeper['goal_met'] else '**no**'} |")
    lines += ["", "*Whole life*: the largest error after a boot or while up from the first contact with "
              "the master on. *Where compared*: the same where a goal applies (in a scenario held to the "
              "peers alone, everywhere from the first contact on), but not where the time could come "
              "only from the drifter before a drift could be known (while the steps that saw the "
              "master span less than six hours: until the second visit, for visits shorter than "
              "that), nor on an NTP client's days; the same boots and moments for each: the keeper "
              "does no worse when its "
              f"figure is at most each peer's plus {results['compare_slack']:g} s. Before a drift could "
              "be known, each way's error is the drifter's gain since the first contact plus where that "
              "contact left it: the drifter's time as it is for hwclock alone, about half a second "
              "behind the keeper's (its --systohc writes the drifter so), and as much ahead for "
              "hwclock's drift file; a lead where the drifter gains is a loss where it loses. Run "
              "with the drift's sign "
              "mirrored, the whole life (a) / (b) / (d) of master-ten-minutes is 5.003 / 5.512 / "
              "4.509 s (4.998 / 4.491 / 5.488 s as it stands), all in that first gap, and of "
              "drift-swings-master-one-day-in-ten 19.220 / 20.094 / 32.358 s (19.216 / 19.072 / "
              "37.199 s), (a) and (b) in that first gap. The goals each scenario is held to:", ""]
    for name in results["scenarios"]:
        lines.append(f"- {name}: " + "; ".join(results["goals"][name]) + ".")
    if uptime:
        lines += ["", "While up, for the uptime scenarios, the largest error anywhere (a) / (b) / (c) / (d):", ""]
    for name in results["scenarios"]:
        if name in uptime:
            cells = [seconds(run_of(results, name, m)["max_up_error"]) for m, _ in MODES]
            lines.append(f"- {name}: " + " / ".join(cells) + " s")
    lines += ["", "Goal: (a) within the bounds at every goal boot and while up: "
              f"{'met in every scenario' if not misses else 'not met in ' + ', '.join(misses)}.", ""]
    for name in misses:
        failures = run_of(results, name, "keeper")["failures"]
        lines.append(f"- {name}: {len(failures)} misses, the first: {failures[0] if failures else '–'}")
    if misses:
        lines.append("")
    lines += ["![System clock error after each boot](lifecycle-error.png)", "",
              "(b) strays by the drift times the days without the master; (c) keeps whatever the "
              "kernel started with (1970, or the drifter's time). Outside the goal boots (a) is off "
              "where nothing could know better: before six hours of contact (the drift times the "
              "days), after the drifter's reset to 2000 (the drifter's time as it is, reported), "
              "and after another program wrote the drifter with the master away.", ""]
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
