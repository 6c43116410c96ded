"""The boot step's wall time in real time: clockdrift-keeper's boot step with
the master and without it, beside `hwclock --hctosys` on the same simulated
clocks (the simulator's `clock real`: the RTCs tick with the host's clock).

Before the timed runs the keeper lives seven hours in the past (`clock real
shift=-SECONDS`: a boot with the master, then the hourly step), so that each
timed boot is an everyday one: a drift measured, a state to read and write.
"""

import os
import random
import re
import shutil
import subprocess
import time

import simconf
import stats

NO_CLOCK_RIGHTS = ["setpriv", "--bounding-set=-sys_time", "--"]
DRIFT = 2.5          # s/day the drifter gains
DRIFTER_PHASE = 0.3  # the drifter's sub-second phase against the master's
MASTER_PHASE = 0.37
HISTORY_HOURS = 7    # of the measurement before the timed runs
# A device boots at any moment of its clocks' second: each round starts at a
# random phase of the master's second, drawn from this seed, and every case
# of the round starts at that same phase, so that the keeper and hwclock wait
# for the same tick (a pause of a random length instead would start each case
# wherever the one before it ended).
START_PHASE_SEED = 7

# The goals of the boot step's wall time.
GOAL_WITH_MASTER = 1.2
GOAL_WITHOUT = 1.0


class World:
    """One simulated device in real time: configuration, nodes, state."""

    def __init__(self, folder, devsim, devsimctl, anchor):
        self.folder = folder
        self.devsim = devsim
        self.devsimctl = devsimctl
        self.anchor = anchor
        self.config = os.path.join(folder, "devsim.conf")
        self.drifter = simconf.node(folder, "rtc0")
        self.master = simconf.node(folder, "rtc1")
        self.state = os.path.join(folder, "state", "rtcsync")
        os.makedirs(os.path.join(folder, "run"))

    def write(self, master, shift=0):
        lines = [simconf.LOG, f"clock real shift={-shift}" if shift else "clock real",
                 f"rtc @/rtc0 rate={DRIFT} at={self.anchor} time={self.anchor + DRIFTER_PHASE}"]
        if master:
            lines.append(f"rtc @/rtc1 phase={MASTER_PHASE}")
            open(self.master, "a").close()
        elif os.path.exists(self.master):
            os.unlink(self.master)
        open(self.drifter, "a").close()
        simconf.write(self.folder, lines)

    def env(self):
        env = dict(os.environ, TZ="UTC", DEVSIM_CONFIG=self.config, LD_PRELOAD=self.devsim)
        return env

    def boot(self):
        env = dict(os.environ, TZ="UTC", DEVSIM_CONFIG=self.config)
        subprocess.run([self.devsimctl, "boot", f"rtc:{self.drifter}"], env=env, check=True,
                       capture_output=True, timeout=60)


class Keeper:
    """The built program, or the shell program under dash while there is none."""

    def __init__(self, root, binary, clockdrift):
        self.binary = binary
        self.shell = None if binary else [shutil.which("dash") or "sh",
                                          os.path.join(root, "keeper", "clockdrift-keeper")]
        self.clockdrift = clockdrift
        self.label = "clockdrift-keeper" if binary else "clockdrift-keeper (the shell program)"

    def config(self, world):
        path = os.path.join(world.folder, "keeper.conf")
        lines = [f"DRIFTER={world.drifter}", f"MASTER={world.master}", f"STATE={world.state}",
                 f"RUN_DIR={os.path.join(world.folder, 'run')}"]
        if self.shell:
            lines.append(f"CLOCKDRIFT={self.clockdrift}")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        return path

    def argv(self, world, step):
        conf = self.config(world)
        return [*(self.shell or [self.binary]), "-c", conf, step]


def wait_for_master_phase(phase):
    """Sleeps until the master's second (true time in real mode is the host's
    clock; the master shows it MASTER_PHASE ahead) is `phase` seconds old."""
    into = (time.time() + MASTER_PHASE) % 1.0
    time.sleep((phase - into) % 1.0)


def timed(argv, env, what):
    start = time.monotonic()
    proc = subprocess.run([*NO_CLOCK_RIGHTS, *argv], env=env, capture_output=True, text=True, timeout=60)
    seconds = time.monotonic() - start
    if proc.returncode != 0:
        raise SystemExit(f"bench: {what} failed with status {proc.returncode}:\n{proc.stderr}")
    return seconds, proc.stderr


SET_LINE = re.compile(r"^systime set to (-?[0-9.]+) at true time (-?[0-9.]+) by ")


def timed_until_set(argv, world, what):
    """The whole run's wall time, and the time from its start until the
    simulator's log shows the system clock set (true time in real mode is the
    host's clock, so the log's stamp of the set and the host's clock at the
    start are on one scale): what holds up a boot that goes on once the
    clock is set."""
    log = world.config + ".log"
    before = os.path.getsize(log) if os.path.exists(log) else 0
    started = time.time()
    seconds, messages = timed(argv, world.env(), what)
    with open(log) as f:
        f.seek(before)
        sets = [SET_LINE.match(line) for line in f]
    sets = [m for m in sets if m]
    if not sets:
        raise SystemExit(f"bench: {what} did not set the system clock:\n{messages}")
    return seconds, float(sets[0].group(2)) - started, messages


def live_history(world, keeper):
    """A boot with the master seven hours ago and the hourly step since."""
    env = world.env()
    for hour in range(HISTORY_HOURS, 0, -1):
        world.write(master=True, shift=hour * 3600)
        if hour == HISTORY_HOURS:
            world.boot()
        timed(keeper.argv(world, "boot" if hour == HISTORY_HOURS else "periodic"), env, "the keeper's history")


def measure(root, devsim, devsimctl, keeper_binary, clockdrift, hwclock, work, runs, log=print):
    """Every case once per round, `runs` rounds: the cases take turns, so that
    whatever else the machine does falls on all of them alike."""
    keeper = Keeper(root, keeper_binary, clockdrift)
    anchor = int(time.time()) - (HISTORY_HOURS + 1) * 3600
    out = {"runs": runs, "keeper": keeper.label, "series": []}
    log(f"boot step: {runs} rounds of the keeper with and without the master and of hwclock --hctosys "
        "from the master and from the drifter")
    # A device of its own for each of the keeper's cases, so that every boot
    # of a case follows one of the same kind.
    with_master = World(os.path.join(work, "keeper"), devsim, devsimctl, anchor)
    live_history(with_master, keeper)
    without = World(os.path.join(work, "keeper-alone"), devsim, devsimctl, anchor)
    live_history(without, keeper)
    plain = World(os.path.join(work, "hwclock"), devsim, devsimctl, anchor)
    cases = [
        ("keeper, master present", lambda: keeper.argv(with_master, "boot"), with_master, True),
        ("hwclock --hctosys from the master",
         lambda: [hwclock, "--hctosys", "--utc", "--noadjfile", f"--rtc={plain.master}"], plain, True),
        ("keeper, master absent", lambda: keeper.argv(without, "boot"), without, False),
        ("hwclock --hctosys from the drifter",
         lambda: [hwclock, "--hctosys", "--utc", "--noadjfile", f"--rtc={plain.drifter}"], plain, False),
    ]
    series = {name: {"case": name, "times_s": [], "set_s": [], "last_messages": ""} for name, *_ in cases}
    phases = random.Random(START_PHASE_SEED)
    for _ in range(runs):
        phase = phases.random()
        for name, argv, w, master in cases:
            w.write(master=master)
            w.boot()
            wait_for_master_phase(phase)
            seconds, until_set, messages = timed_until_set(argv(), w, name)
            series[name]["times_s"].append(seconds)
            series[name]["set_s"].append(until_set)
            series[name]["last_messages"] = messages.strip()
    for name, *_ in cases:
        s = series[name]
        s.update(median_s=stats.median(s["times_s"]), worst_s=max(s["times_s"]),
                 median_set_s=stats.median(s["set_s"]), worst_set_s=max(s["set_s"]))
        out["series"].append(s)
    return out


# The keeper's boot step against hwclock's on the same clocks: with the
# master beside hwclock from the master, without it beside hwclock from the
# drifter.
PAIRS = [("keeper, master present", "hwclock --hctosys from the master"),
         ("keeper, master absent", "hwclock --hctosys from the drifter")]


def series_of(result, case):
    return next(s for s in result["series"] if s["case"] == case)


def summary_rows(result):
    """The boot step's rows of the summary: (goal, figure, met)."""
    rows = []
    for ours, theirs in PAIRS:
        if "median_set_s" not in series_of(result, ours):
            continue  # figures of an older run: whole runs only
        k, h = series_of(result, ours), series_of(result, theirs)
        rows.append((f"boot step ({ours}) until the system clock is set: median at most `{theirs}`'s",
                     f"{k['median_set_s']:.3f} s against {h['median_set_s']:.3f} s",
                     k["median_set_s"] <= h["median_set_s"]))
    return rows


def markdown(result):
    goals = {"keeper, master present": GOAL_WITH_MASTER, "keeper, master absent": GOAL_WITHOUT}
    beside = dict(PAIRS)
    lines = ["## 6. The boot step's time", "",
             f"Wall time of one boot step in real time (the simulator's `clock real`: the RTCs tick "
             f"with the host's clock, the drifter {DRIFTER_PHASE - MASTER_PHASE:+.2f} s from the "
             f"master's phase when the history starts and gaining {DRIFT} s/day), {result['runs']} rounds in one run, every "
             f"run after a simulated reboot (`devsimctl boot`): {result['keeper']} `boot` with the "
             "master and without it, after seven hours of history with the master, and `hwclock "
             "--hctosys` from the master and from the drifter on clocks of the same phases; in each "
             "round the four take turns. Each round starts at a random phase of the master's second "
             f"(seed {START_PHASE_SEED}), as a boot falls at any moment of the clocks' second, and "
             "every case of the round starts at that same phase, so that the keeper and hwclock wait "
             "for the same tick. *Until set*: from the start of the process until the "
             "simulator's log of sets shows the system clock set (what holds up a boot that goes "
             "on once the clock is set); *whole run*: the process started and waited for, its start "
             "and exit included.", "",
             "| step | until set: median | until set: worst | whole run: median | whole run: worst | "
             "goal | met |", "|---|---|---|---|---|---|---|"]
    for s in result["series"]:
        goal, cells = goals.get(s["case"]), []
        if goal is None:
            goal_cell, met = "–", "–"
        else:
            peer = series_of(result, beside[s["case"]])
            ok = s["worst_s"] <= goal and s.get("median_set_s", 0) <= peer.get("median_set_s", 0)
            goal_cell = f"whole run ≤ {goal} s; median until set ≤ {beside[s['case']]}'s"
            met = "yes" if ok else "**no**"
        until = [f"{s['median_set_s']:.3f} s", f"{s['worst_set_s']:.3f} s"] if "median_set_s" in s else ["–", "–"]
        cells = until + [f"{s['median_s']:.3f} s", f"{s['worst_s']:.3f} s"]
        lines.append(f"| {s['case']} | " + " | ".join(cells) + f" | {goal_cell} | {met} |")
    lines += ["", "A step that reads a clock at its tick waits for that tick, up to a second; hwclock "
              "waits for one. With the master the keeper sets the system clock at the master's tick "
              "and then waits on for the drifter's, if it has not come yet: its whole run is longer "
              "than its time until set, which is what holds the boot up (the unit is Type=notify).", ""]
    for ours, theirs in PAIRS:
        k, h = series_of(result, ours), series_of(result, theirs)
        if "set_s" not in k:
            continue
        ahead = [b - a for a, b in zip(k["set_s"], h["set_s"])]
        lines.append(f"- {ours}: the system clock set before `{theirs}` set it in "
                     f"{sum(1 for d in ahead if d > 0)} of {len(ahead)} rounds, by "
                     f"{1000 * stats.median(ahead):.2f} ms at the median "
                     f"({1000 * min(ahead):.2f} to {1000 * max(ahead):.2f} ms).")
    lines.append("")
    return lines
