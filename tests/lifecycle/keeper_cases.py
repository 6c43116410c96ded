#!/usr/bin/env python3
"""clockdrift-keeper's own edge cases, each on a fresh simulated device, the
built program run as the boot script and cron run it:

- no configuration file, or an empty one: the defaults hold, nothing is
  reported; a wrong command line ends with status 2 and the usage;
- a state folder that others may write, or a state file that is a link: the
  run is refused before anything is written;
- a new state folder and its files are root's alone;
- a measured drift corrects boots without the master, from the last
  measurement each time (never twice);
- a damaged keeper state, or a drifter write that a power loss cut short
  (the state still marks it): no correction is applied, the drifter's time
  is taken as it is;
- a write of the drifter that fails: nothing is vouched and the next boot
  without the master does not correct by the old measurements;
- a lock left by a run that is gone is no lock; one held by a running
  process is waited for, then given up with status 1.
"""

import argparse
import fcntl
import os
import re
import stat
import subprocess
import sys
import unittest

from lifecycle_sim import NO_CLOCK_RIGHTS, Device, Scenario

ARGS = None

# A run with the built-in defaults reads the system's files where the
# defaults lead (/etc/adjtime, hwclock's scripts and settings, the state
# under /var/lib, the kernel's RTCs): such a run goes in a mount namespace of
# its own, where an empty folder hides each and /etc/adjtime is hwclock's
# file before any calibration, so the outcome is the defaults' alone.
SYSTEM_FOLDERS = ("/etc/init.d", "/etc/default", "/var/lib", "/sys/class/rtc", "/run/systemd")
UNCALIBRATED_ADJTIME = "0.000000 0 0.000000\n0\nUTC\n"
HIDE_SYSTEM = """set -e
adjtime=$1
shift
for folder in %s; do
  if [ -d "$folder" ]; then mount -t tmpfs -o mode=755 none "$folder"; fi
done
if [ -e /etc/adjtime ]; then mount --bind "$adjtime" /etc/adjtime; fi
exec "$@"
""" % " ".join(SYSTEM_FOLDERS)


class KeeperCases(unittest.TestCase):
    def device(self, name, drift=26.5):
        work = os.path.join(ARGS.work, name)
        return Device(work, ARGS.devsim, ARGS.devsimctl, ARGS.clockdrift, "", "keeper",
                      Scenario(name, drift), keeper=ARGS.keeper)

    def keeper(self, dev, *args, config=None):
        conf = config or os.path.join(dev.work, "keeper.conf")
        return subprocess.run([*NO_CLOCK_RIGHTS, ARGS.keeper, "-c", conf, *args], env=dev.env(),
                              capture_output=True, text=True, timeout=300)

    def keeper_without_the_system(self, dev, *args):
        """The keeper run as `keeper` does, the system's files hidden from it."""
        if subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode != 0:
            self.skipTest("needs a mount namespace of its own (root) to hide the system's files")
        adjtime = os.path.join(dev.work, "adjtime-uncalibrated")
        with open(adjtime, "w") as f:
            f.write(UNCALIBRATED_ADJTIME)
        return subprocess.run(["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                               HIDE_SYSTEM, "sh", adjtime, *NO_CLOCK_RIGHTS, ARGS.keeper, *args], env=dev.env(), capture_output=True, text=True,
                              timeout=300)

    def boot(self, dev, master):
        dev.write_config(master)
        dev.ctl("boot", "0")
        r = self.keeper(dev, "boot")
        true, system = dev.now()
        return r, system - true

    def drifter_ahead(self, dev):
        """How far the drifter's whole seconds are ahead of true time now."""
        true, _ = dev.now()
        shown = float(dev.ctl("rtc", dev.drifter).strip())
        return int(shown) - true

    def synced_then_days_without(self, dev, days=3):
        """A boot with the master, eight hours with the hourly step (a drift is
        measured), then days off."""
        r, err = self.boot(dev, "present")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLess(abs(err), 0.01, "the system clock is not the master's after the boot")
        for _ in range(8):
            dev.advance(3600)
            self.assertEqual(self.keeper(dev, "periodic").returncode, 0)
        dev.advance(days * 86400)

    def test_missing_and_empty_configuration_keep_the_defaults(self):
        dev = self.device("config")
        empty = os.path.join(dev.work, "empty.conf")
        open(empty, "w").close()
        # An empty file named with -c, and no /etc/default/clockdrift-keeper.
        for conf_args in (["-c", empty], []):
            r = self.keeper_without_the_system(dev, *conf_args, "status")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("drifter: /dev/rtc0,", r.stdout)
            self.assertIn("master: /dev/rtc1,", r.stdout)
            self.assertIn("drift: not measured yet", r.stdout)
            self.assertEqual(r.stderr, "")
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
        for path in (dev.state, dev.state + ".keeper"):
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode) & 0o077, 0, path)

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
        # The estimate is the gain per true day.
        m = re.search(r"taken off for a drift of (-?[0-9.]+) s a day", r.stderr)
        self.assertIsNotNone(m, r.stderr)
        self.assertAlmostEqual(float(m.group(1)), 26.5, delta=0.05)
        self.assertLess(abs(err), 1.0)
        # Again at the next boot: the same reckoning from the last measurement, not a second correction.
        dev.advance(86400)
        r, err = self.boot(dev, "absent")
        self.assertLess(abs(err), 1.0, r.stderr)

    def test_a_damaged_keeper_state_applies_no_correction(self):
        dev = self.device("damaged")
        self.synced_then_days_without(dev)
        with open(dev.state + ".keeper", "w") as f:
            f.write("12 nonsense\n")
        ahead = self.drifter_ahead(dev)
        self.assertGreater(ahead, 3 * 26.5 - 3, "the drifter has not gained its days")
        r, err = self.boot(dev, "absent")
        self.assertIn("does not hold a whole state", r.stderr)
        self.assertIn("no vouched sync", r.stderr)
        # The drifter as it is, and nothing else.
        self.assertAlmostEqual(err, ahead, delta=1.0)

    def test_a_write_left_unvouched_by_a_lost_step_applies_no_correction(self):
        dev = self.device("unvouched")
        self.synced_then_days_without(dev)
        # Power lost after the mark that the drifter is being written, before
        # its read back was saved.
        path = dev.state + ".keeper"
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(text.replace("drifter known", "drifter unknown"))
        r, err = self.boot(dev, "absent")
        self.assertIn("no vouched sync", r.stderr)
        self.assertGreater(err, 3 * 26.5 - 3)

    def test_a_failed_write_of_the_drifter_leaves_nothing_to_correct_by(self):
        dev = self.device("failed-write")
        self.synced_then_days_without(dev)
        # The drifter is far off (days of 26.5 s): the boot with the master
        # writes it, and the write fails.
        dev.write_config("present")
        with open(dev.config) as f:
            text = f.read()
        with open(dev.config, "w") as f:
            f.write(re.sub(rf"(rtc {re.escape(dev.drifter)} [^\n]*)", r"\1 fail=set", text))
        dev.ctl("boot", "0")
        r = self.keeper(dev, "boot")
        self.assertEqual(r.returncode, 1)
        self.assertIn(f"cannot write {dev.drifter}", r.stderr)
        dev.advance(86400)
        r, err = self.boot(dev, "absent")
        # Nothing was written: the drifter is reckoned on its course as before.
        self.assertIn("taken off for a drift of", r.stderr)

    def test_a_lock_of_a_run_that_is_gone_is_none_and_a_held_one_is_waited_for(self):
        dev = self.device("lock")
        lock = os.path.join(dev.work, "run", "clockdrift-keeper.flock")
        # A run that died left its file: the kernel released the lock with it.
        open(lock, "w").close()
        r, _ = self.boot(dev, "present")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(lock) as f:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)  # not held by anyone after the run
        # A run that holds the lock: a process of its own, which says when it has it.
        holder = subprocess.Popen(
            [sys.executable, "-c", "import fcntl, sys, time\n"
             "f = open(sys.argv[1])\nfcntl.flock(f, fcntl.LOCK_EX)\nprint('held', flush=True)\ntime.sleep(600)\n",
             lock], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            self.assertEqual(holder.stdout.readline().strip(), "held")
            r = self.keeper(dev, "periodic")
            self.assertEqual(r.returncode, 1)
            self.assertIn("another run holds", r.stderr)
        finally:
            holder.kill()
            holder.wait()
            holder.stdout.close()

def main():
    global ARGS
    p = argparse.ArgumentParser()
    for name in ("devsim", "devsimctl", "clockdrift", "keeper", "work"):
        p.add_argument("--" + name, required=True)
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
