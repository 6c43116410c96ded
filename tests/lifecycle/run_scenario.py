#!/usr/bin/env python3
"""Runs one scenario with one way of keeping the time and checks the outcome.

  run_scenario.py --name NAME --mode keeper|recipe|naive|none --shell SHELL
                  --devsim LIB --devsimctl PROG --clockdrift PROG --work DIR
                  [--expect goal|fault|none] [--json FILE]

--expect goal: every boot after a sync with the drifter untouched since
keeps the system clock within 2 s of true time, and the messages the
scenario names were given. --expect fault: some such boot is off by more
than 2 s (what the old recipe did). Prints the boots, one line each.
"""

import argparse
import json
import re
import sys

import lifecycle_sim
from scenarios import BY_NAME

GOAL = 2.0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--name", required=True)
    p.add_argument("--mode", default="keeper", choices=["keeper", "recipe", "naive", "none"])
    p.add_argument("--shell", default="dash")
    p.add_argument("--devsim", required=True)
    p.add_argument("--devsimctl", required=True)
    p.add_argument("--clockdrift", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--expect", default="none", choices=["goal", "fault", "none"])
    p.add_argument("--json")
    a = p.parse_args()
    scenario = BY_NAME[a.name]
    device = lifecycle_sim.Device(a.work, a.devsim, a.devsimctl, a.clockdrift, a.shell, a.mode, scenario)
    boots = device.live()
    for b in boots:
        print(f"day {b.day:2d} master {b.master:10s} error {b.error:+12.3f} s{'' if b.bounded else '  (no goal)'}")
    bounded = [b for b in boots if b.bounded]
    worst = max(bounded, key=lambda b: abs(b.error), default=None)
    summary = {
        "scenario": a.name, "mode": a.mode, "shell": a.shell,
        "max_error": max((abs(b.error) for b in boots), default=0.0),
        "max_bounded_error": abs(worst.error) if worst else 0.0,
        "last_error": boots[-1].error if boots else 0.0,
        "boots": [[b.day, b.master, b.error, b.bounded] for b in boots],
    }
    if a.json:
        with open(a.json, "w") as f:
            json.dump(summary, f)
    print(f"{a.name} ({a.mode}, {a.shell}): {len(boots)} boots, largest error after a sync "
          f"{summary['max_bounded_error']:.3f} s (day {worst.day if worst else '-'}), "
          f"at the last boot {summary['last_error']:+.3f} s")
    failures = []
    if a.expect == "goal":
        for b in bounded:
            if abs(b.error) > GOAL:
                failures.append(f"day {b.day}: the system clock is {b.error:+.3f} s off true time")
        if not bounded:
            failures.append("no boot came after a sync")
        for pattern in scenario.expect_messages:
            if not any(re.search(pattern, m) for m in device.messages):
                failures.append(f"no message says '{pattern}'")
        unexpected = [m for m in device.messages if re.search(r"cannot|failed|refusing", m)
                      and "unreadable" not in a.name]
        failures += [f"unexpected message: {m}" for m in unexpected]
    elif a.expect == "fault":
        if not worst or abs(worst.error) <= GOAL:
            failures.append("the fault did not show: every boot after a sync is within 2 s")
    if failures or a.expect == "none":
        print("messages:")
        for m in device.messages:
            print("  " + m)
    for f in failures:
        print("FAILED: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
