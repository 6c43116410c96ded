#!/usr/bin/env python3
"""clockdrift-keeper's own edge cases, each on a fresh simulated device:

- no configuration file, or an empty one: the defaults hold, and set -u
  finds no unset variable;
- a state folder that others may write, or a state file that is a link: the
  run is refused before anything is written;
- a damaged lifecycle file, or a period that a step left unvouched (power
  lost between the mark and the end of -sync): no correction is applied, the
  drifter's time is taken as it is;
- a -sync that fails (the drifter cannot be read): the period is not vouched
  and the next boot without the master does not correct by it;
- a lock held by a running process, and one left by a process that is gone.
"""

import argparse
import os
import stat
import subprocess
import sys
import unittest

import lifecycle_sim
from lifecycle_sim import KEEPER, NO_CLOCK_RIGHTS, Device, Scenario

ARGS = None


class KeeperCases(unittest.TestCase):
    def device(self, name, drift=26.5):
        work = os.path.join(ARGS.work, name)
        return Device(work, ARGS.devsim, ARGS.devsimctl, ARGS.clockdrift, ARGS.shell, "keeper",
                      Scenario(name, drift))

    def keeper(self, dev, *args, config=None):
        conf = config or os.path.join(dev.work, "keeper.conf")
        return subprocess.run([*NO_CLOCK_RIGHTS, *ARGS.shell.split(), KEEPER, "-c", conf, *args], env=dev.env(),
                              capture_output=True, text=True, timeout=300)

    def boot(self, dev, master):
        dev.write_config(master)
        dev.ctl("boot", "0")
        r = self.keeper(dev, "boot")
        true, system = dev.now()
        return r, system - true

    def synced_then_days_without(self, dev, days=3):
        """A sync, a day with the hourly step (a drift is measured), then days off."""
        r, err = self.boot(dev, "present")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLess(abs(err), 0.01, "the system clock is not the master's after the sync")
        for _ in range(8):
            dev.advance(3600)
            self.assertEqual(self.keeper(dev, "periodic").returncode, 0)
        dev.advance(days * 86400)

    def test_missing_and_empty_configuration_keep_the_defaults(self):
        dev = self.device("config")
        empty = os.path.join(dev.work, "empty.conf")
        open(empty, "w").close()
        for conf in (empty, os.path.join(dev.work, "missing.conf")):
            r = self.keeper(dev, "status", config=conf)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("drift: not measured yet", r.stdout)
            self.assertNotIn("parameter not set", r.stderr)
            self.assertNotIn("unbound", r.stderr)
        r = self.keeper(dev, "bogus", config=empty)
        self.assertEqual(r.returncode, 2)
        self.assertIn("usage: clockdrift-keeper", r.stderr)

    def test_a_state_folder_others_may_write_is_refused(self):
        dev = self.device("shared-folder")
        folder = os.path.dirname(dev.state)
        os.makedirs(folder)
        os.chmod(folder, 0o777)
        r, _ = self.boot(dev, "present")
        self.assertEqual(r.returncode, 1)
        self.assertIn("may be written by other users", r.stderr)
        self.assertEqual(os.listdir(folder), [])

    def test_a_new_state_folder_is_root_only(self):
        dev = self.device("new-folder")
        r, _ = self.boot(dev, "present")
        self.assertEqual(r.returncode, 0, r.stderr)
        mode = stat.S_IMODE(os.stat(os.path.dirname(dev.state)).st_mode)
        self.assertEqual(mode, 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(dev.state + ".lifecycle").st_mode) & 0o077, 0)

    def test_a_state_file_that_is_a_link_is_refused(self):
        dev = self.device("link")
        folder = os.path.dirname(dev.state)
        os.makedirs(folder, mode=0o700)
        target = os.path.join(dev.work, "elsewhere")
        open(target, "w").close()
        os.symlink(target, dev.state)
        r, _ = self.boot(dev, "present")
        self.assertEqual(r.returncode, 1)
        self.assertIn("is not a plain file", r.stderr)
        with open(target) as f:
            self.assertEqual(f.read(), "")

    def test_the_drift_corrects_a_boot_without_the_master(self):
        dev = self.device("corrects")
        self.synced_then_days_without(dev)
        r, err = self.boot(dev, "absent")
        self.assertEqual(r.returncode, 0, r.stderr)
        # -update measures the gain per day of the drifter's own time: 26.5 / (1 + 26.5 / 86400).
        self.assertRegex(r.stderr, r"taken off for a drift of 26\.49[12]\d* s a day")
        self.assertLess(abs(err), 1.0)
        # Again at the next boot: the same reckoning from the sync, not a second correction.
        dev.advance(86400)
        r, err = self.boot(dev, "absent")
        self.assertLess(abs(err), 1.0, r.stderr)

    def test_a_damaged_lifecycle_file_applies_no_correction(self):
        dev = self.device("damaged")
        self.synced_then_days_without(dev)
        with open(dev.state + ".lifecycle", "w") as f:
            f.write("12 nonsense\n")
        r, err = self.boot(dev, "absent")
        self.assertIn("does not hold a whole state", r.stderr)
        self.assertIn("no vouched sync", r.stderr)
        # The drifter as it is: three days of 26.5 s gained, and nothing else.
        self.assertAlmostEqual(err, 3 * 26.5 + 8 * 3600 * 26.5 / 86400, delta=1.5)

    def test_a_period_left_unvouched_by_a_lost_step_applies_no_correction(self):
        dev = self.device("unvouched")
        self.synced_then_days_without(dev)
        # Power lost after the mark and before the new sync was vouched.
        with open(dev.state + ".lifecycle") as f:
            fields = f.read().split()
        with open(dev.state + ".lifecycle", "w") as f:
            f.write(" ".join(["none"] + fields[1:]) + "\n")
        r, err = self.boot(dev, "absent")
        self.assertIn("no vouched sync", r.stderr)
        self.assertGreater(err, 3 * 26.5 - 1.5)

    def test_a_failed_sync_leaves_no_period_to_correct_by(self):
        dev = self.device("failed-sync")
        self.synced_then_days_without(dev)
        # The drifter cannot be read during the next sync: -sync fails.
        dev.write_config("present")
        with open(dev.config) as f:
            text = f.read()
        with open(dev.config, "w") as f:
            f.write(text.replace(f"rtc {dev.drifter} rate=26.5", f"rtc {dev.drifter} rate=26.5 fail_reads_after=3"))
        dev.ctl("boot", "0")
        r = self.keeper(dev, "boot")
        self.assertIn("-sync failed", r.stderr)
        dev.advance(86400)
        r, err = self.boot(dev, "absent")
        self.assertIn("no vouched sync", r.stderr)

    def test_a_stale_lock_is_taken_over_and_a_held_one_waited_for(self):
        dev = self.device("lock")
        lock = os.path.join(dev.work, "run", "clockdrift-keeper.lock")
        os.makedirs(lock)
        with open(os.path.join(lock, "pid"), "w") as f:
            f.write("999999999\n")
        r, _ = self.boot(dev, "present")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(lock), "the lock was not released")
        holder = subprocess.Popen(["sleep", "600"])
        try:
            os.makedirs(lock)
            with open(os.path.join(lock, "pid"), "w") as f:
                f.write(f"{holder.pid}\n")
            r = self.keeper(dev, "periodic")
            self.assertEqual(r.returncode, 1)
            self.assertIn("another run holds", r.stderr)
        finally:
            holder.kill()
            holder.wait()


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--shell", default="dash")
    for name in ("devsim", "devsimctl", "clockdrift", "work"):
        p.add_argument("--" + name, required=True)
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
