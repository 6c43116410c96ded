#!/usr/bin/env python3
"""Runs one scenario with one way of keeping the time and checks the outcome.

  run_scenario.py --name NAME --mode keeper|recipe|naive|hwclock|none
                  --devsim LIB --devsimctl PROG --clockdrift PROG --work DIR
                  [--keeper PROG | --shell SHELL] [--hwclock util-linux|busybox]
                  [--expect goal|fault|none] [--compare MODE,...] [--json FILE]

--keeper names the built clockdrift-keeper, run as it is; without it the
shell program runs under --shell.

--expect goal: after a boot with the master the system clock is within 0.1 s
of true time, after one without it within 1 s wherever true time can be
known (six hours of contact with the master behind it, summed across boots,
and nothing but the keeper wrote the drifter since the last contact); while
up, within 0.1 s while the master is there and was there at the last step,
within 1 s while true time can be known from the drifter; the
messages the scenario names were given, and no failure it does not provoke.
--expect fault: some boot that could know true time is off by more than 1 s
(what the old recipe did). --expect goal-at-boots: the goal after boots
alone, for the shell program, which leaves the system clock alone while the
device is up. With either goal, no boot sets the system clock before the
newest moment a step knew true time.

--compare hwclock,naive lives the same life with those peers beside (at the
same time, in folders of their own) and fails when either does better than
the keeper: the keeper's largest error over the boots and samples where a
goal applies (in a scenario held to the peers alone, all of them from the
first contact with the master on) is at most the peer's over the same ones
plus COMPARE_SLACK; left out are those whose time could come only from the
drifter before a drift could be known (the steps that saw the master span
less than six hours). Prints the boots, one line each.
"""

import argparse
import json
import os
import re
import sys
from concurrent.futures import ThreadPoolExecutor

import lifecycle_sim
from lifecycle_sim import BOOT_GOAL, COMPARE_SLACK
from scenarios import BY_NAME

FAILURE = re.compile(r"cannot|failed|refusing")
SHOWN_FAILURES = 12


def summarize(name, mode, boots, samples):
    """The figures of one run: errors after boots and while up, largest and last."""
    first_contact = next((i for i, b in enumerate(boots) if b.master == "present"), len(boots))
    bounded = [b for b in boots if b.bounded]
    worst = max(bounded, key=lambda b: abs(b.error), default=None)
    up_bounded = [s for s in samples if s.goal is not None]
    return {
        "scenario": name, "mode": mode,
        "max_error": lifecycle_sim.worst(b.error for b in boots),
        "max_error_since_contact": lifecycle_sim.worst(b.error for b in boots[first_contact:]),
        "max_bounded_error": abs(worst.error) if worst else 0.0,
        "worst_bounded_day": worst.day if worst else None,
        "last_error": boots[-1].error if boots else 0.0,
        "max_up_error": lifecycle_sim.worst(s.error for s in samples),
        "max_up_error_with_master": lifecycle_sim.worst(
            s.error for s in up_bounded if s.goal < BOOT_GOAL),
        "max_up_error_bounded": lifecycle_sim.worst(s.error for s in up_bounded),
        "max_compared_error": compared_error(boots, samples),
        "boots": [[b.day, b.master, b.error, b.goal] for b in boots],
        "samples": [[s.day, s.error, s.goal] for s in samples],
    }


def compared_error(boots, samples):
    """The largest error where the keeper is held against its peers."""
    return lifecycle_sim.worst([b.error for b in boots if b.compared] + [s.error for s in samples if s.compared])


def goal_failures(scenario, boots, samples, messages, while_up=True):
    failures = []
    bounded = [b for b in boots if b.bounded]
    for b in bounded:
        if abs(b.error) > b.goal:
            failures.append(f"day {b.day:.3f}: after the boot the system clock is {b.error:+.3f} s off true time "
                            f"(bound {b.goal} s)")
    if not bounded:
        failures.append("no boot could know true time")
    for b in boots:
        if b.floor is not None and b.day * lifecycle_sim.DAY + lifecycle_sim.START + b.error < b.floor:
            failures.append(f"day {b.day:.3f}: the system clock is set {b.error:+.3f} s off true time, before the "
                            f"newest moment a step knew ({b.floor - lifecycle_sim.START - b.day * lifecycle_sim.DAY:+.3f} s)")
    for s in samples if while_up else []:
        if s.goal is not None and abs(s.error) > s.goal:
            failures.append(f"day {s.day:.3f}: while up the system clock is {s.error:+.3f} s off true time "
                            f"(bound {s.goal} s)")
    for b in boots:
        if b.uncorrected is None:
            continue
        low, high = sorted(b.uncorrected)
        slack = 0.05 + 0.02 * abs(high)
        if not low - slack <= b.error <= high + slack:
            failures.append(f"day {b.day:.3f}: {b.error:+.3f} s off after less contact than a drift needs; "
                            f"a keeper that takes no drift shows the drifter's gain, {low:+.3f} to {high:+.3f} s")
    if scenario.uncorrected_below_contact and not any(b.uncorrected is not None for b in boots):
        failures.append("no boot came after less contact than a drift needs")
    for pattern in scenario.expect_messages:
        if not any(re.search(pattern, m) for m in messages):
            failures.append(f"no message says '{pattern}'")
    for m in messages:
        if FAILURE.search(m) and not any(re.search(p, m) for p in scenario.allowed_messages):
            failures.append(f"unexpected message: {m}")
    return failures


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--name", required=True)
    p.add_argument("--mode", default="keeper", choices=["keeper", "recipe", "naive", "hwclock", "none"])
    p.add_argument("--compare", default="", help="peers to hold the run against, comma-separated")
    p.add_argument("--shell", default="dash")
    p.add_argument("--keeper")
    p.add_argument("--hwclock", choices=["util-linux", "busybox"])
    p.add_argument("--devsim", required=True)
    p.add_argument("--devsimctl", required=True)
    p.add_argument("--clockdrift", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--expect", default="none", choices=["goal", "goal-at-boots", "fault", "none"])
    p.add_argument("--json")
    a = p.parse_args()
    scenario = BY_NAME[a.name]
    print(f"{a.name}: {scenario.note}")
    for goal in scenario.goals:
        print(f"  goal: {goal}")
    peers = [m for m in a.compare.split(",") if m]

    def life(mode):
        work = a.work if mode == a.mode else os.path.join(a.work + ".peers", mode)
        device = lifecycle_sim.Device(work, a.devsim, a.devsimctl, a.clockdrift, a.shell, mode, scenario,
                                      keeper=a.keeper, hwclock=a.hwclock)
        return device, device.live()

    with ThreadPoolExecutor(max_workers=1 + len(peers)) as pool:
        lives = list(pool.map(life, [a.mode] + peers))
    device, (boots, samples) = lives[0]
    for b in boots:
        print(f"day {b.day:7.3f} master {b.master:10s} error {b.error:+12.3f} s{'' if b.bounded else '  (no goal)'}")
    summary = summarize(a.name, a.mode, boots, samples)
    if a.json:
        with open(a.json, "w") as f:
            json.dump(summary, f)
    worst_day = summary["worst_bounded_day"]
    print(f"{a.name} ({a.mode}): {len(boots)} boots, largest error after a boot that could know true time "
          f"{summary['max_bounded_error']:.3f} s (day {'-' if worst_day is None else f'{worst_day:.3f}'}), "
          f"at the last boot {summary['last_error']:+.3f} s; while up, largest "
          f"{summary['max_up_error_bounded']:.3f} s where a goal applies "
          f"({summary['max_up_error_with_master']:.3f} s with the master)")
    failures = []
    if a.expect in ("goal", "goal-at-boots"):
        failures = goal_failures(scenario, boots, samples, device.messages, while_up=a.expect == "goal")
    elif a.expect == "fault":
        if summary["max_bounded_error"] <= BOOT_GOAL:
            failures.append(f"the fault did not show: every boot that could know true time is within {BOOT_GOAL} s")
    own = summary["max_compared_error"]
    for mode, (_, (peer_boots, peer_samples)) in zip(peers, lives[1:]):
        theirs = compared_error(peer_boots, peer_samples)
        print(f"against {mode}: largest error where compared {own:.3f} s, {mode} {theirs:.3f} s")
        summary.setdefault("peers", {})[mode] = theirs
        if own > theirs + COMPARE_SLACK:
            failures.insert(0, f"{mode} does better: largest error where compared {theirs:.3f} s, "
                            f"the {a.mode} {own:.3f} s")
    if a.json and peers:
        with open(a.json, "w") as f:
            json.dump(summary, f)
    if failures or a.expect == "none":
        print("messages:")
        for m in device.messages:
            print("  " + m)
    # The first failures tell the story; the rest are counted.
    for f in failures[:SHOWN_FAILURES]:
        print("FAILED: " + f)
    if len(failures) > SHOWN_FAILURES:
        print(f"FAILED: ... and {len(failures) - SHOWN_FAILURES} more")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
