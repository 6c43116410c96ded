"""A device under the simulator, living day after day in virtual time.

The device has a drifter (its own RTC) and a master (a better RTC that is
plugged in on some days). Every day it boots, runs a boot step, stays up a
few hours with the periodic step at minute 17 of every hour, and powers off
until the next day's boot. What runs as the steps is one of:

  keeper   the shipped lifecycle, keeper/clockdrift-keeper, unmodified
  recipe   the boot script and cron line the README used to give (fixture)
  naive    hwclock alone: the drifter from the master when it is there, the
           system clock from the drifter at every boot (fixture)
  none     nothing: the system clock as the kernel started it

After each boot step the error of the system clock against true time is
recorded: that is the time the device runs on.
"""

import dataclasses
import os
import re
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
KEEPER = os.path.join(ROOT, "keeper", "clockdrift-keeper")
FIXTURES = os.path.join(HERE, "fixtures")
# Every program of the device runs without the right to set a clock: the
# simulator answers its sets, and should a preload ever be lost, the set fails
# instead of reaching the host's clock.
NO_CLOCK_RIGHTS = ["setpriv", "--bounding-set=-sys_time", "--"]
START = 1700000000 + 6 * 3600  # true time of the first boot, 06:00 UTC
DAY = 86400


@dataclasses.dataclass
class Scenario:
    name: str
    drift: float                      # the drifter's true gain, s/day
    master_days: object = "all"       # days on which the master is plugged in at boot
    days: int = 60
    boot_days: object = "all"         # days on which the device is switched on at all
    uptime: float = 6 * 3600          # seconds up after each boot
    boot_at: float = 0.0              # seconds after 06:00 of the boot
    system_start: str = "zero"        # the kernel's system clock: "zero" (1970) or "rtc"
    unreadable_days: tuple = ()       # the master is there but its reads fail
    master_arrives: dict = dataclasses.field(default_factory=dict)  # day: seconds after boot
    drifter_reset_day: int = -1       # the drifter's battery died: it starts at 2000-01-01
    systohc_days: object = ()         # hwclock --systohc on the drifter at shutdown
    ntp_days: object = ()             # an NTP client has the clock; the kernel's 11-minute mode writes the drifter
    expect_messages: tuple = ()       # patterns the keeper's messages must show
    note: str = ""

    def on(self, which, day):
        value = getattr(self, which)
        if value == "all":
            return True
        if callable(value):
            return value(day)
        return day in value


@dataclasses.dataclass
class Boot:
    day: int
    master: str         # present, absent, unreadable
    error: float        # system clock minus true time after the boot step
    bounded: bool       # the goal applies: the master was there, or a drift could be measured
                        # (6 h with the master in one period) and nothing else wrote the
                        # drifter since the last sync


class Device:
    def __init__(self, work, devsim, devsimctl, clockdrift, shell, mode, scenario):
        self.work = work
        self.devsim = devsim
        self.devsimctl = devsimctl
        self.clockdrift = clockdrift
        self.shell = shell.split()
        self.mode = mode
        self.s = scenario
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(os.path.join(work, "dev"))
        os.makedirs(os.path.join(work, "run"))
        self.config = os.path.join(work, "devsim.conf")
        self.drifter = os.path.join(work, "dev", "rtc0")
        self.master = os.path.join(work, "dev", "rtc1")
        self.state = os.path.join(work, "var", "lib", "clockdrift", "rtcsync")
        self.messages = []
        self.master_mode = "absent"
        self.bin = os.path.join(work, "bin")
        os.makedirs(self.bin)
        # Under busybox the shell's helpers are busybox applets too.
        if "busybox" in self.shell[0]:
            for applet in ("date", "sleep", "hwclock"):
                os.symlink(shutil.which("busybox"), os.path.join(self.bin, applet))
        with open(os.path.join(work, "keeper.conf"), "w") as f:
            f.write(f"DRIFTER={self.drifter}\nMASTER={self.master}\nSTATE={self.state}\n"
                    f"CLOCKDRIFT={clockdrift}\nRUN_DIR={os.path.join(work, 'run')}\n"
                    f"PATH={self.bin}:$PATH\n")
        self.write_config("absent", first=True)
        self.check_preload()

    def check_preload(self):
        """The programs the steps run must see the simulated clock: a preload
        that the loader ignored would let their date -s reach the host's clock.
        A date run under the same environment must show the virtual time."""
        if not os.path.isfile(self.devsim):
            raise RuntimeError(f"no simulator library {self.devsim}")
        _, system = self.now()
        shown = subprocess.run([*NO_CLOCK_RIGHTS, "date", "-u", "+%s"], env=self.env(), capture_output=True,
                               text=True, timeout=60)
        if shown.returncode != 0 or abs(int(shown.stdout.strip() or 0) - system) > 5 or shown.stderr:
            raise RuntimeError("the simulator is not preloaded into the steps' programs "
                               f"(date shows {shown.stdout.strip()!r}, {shown.stderr.strip()!r}); "
                               "nothing is run, so that no clock of the host is set")

    # ---- the simulated world ------------------------------------------------
    def write_config(self, master, first=False):
        """The master's line and node: plugged in, unplugged, or there but unreadable."""
        drifter_line = f"rtc {self.drifter} rate={self.s.drift}"
        if first:
            drifter_line += f" time={START} phase=0.3"
        lines = [f"clock virtual start={START} step=0.001", drifter_line]
        if master == "present":
            lines.append(f"rtc {self.master} phase=0.0")
        elif master == "unreadable":
            lines.append(f"rtc {self.master} phase=0.0 fail=read")
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")
        # The node is there (as a file: the simulator answers its opens) or not.
        if master == "absent":
            if os.path.exists(self.master):
                os.unlink(self.master)
        else:
            open(self.master, "a").close()
        if not os.path.exists(self.drifter):
            open(self.drifter, "a").close()
        self.master_mode = master

    def env(self):
        env = dict(os.environ)
        env.update({"TZ": "UTC", "DEVSIM_CONFIG": self.config, "LD_PRELOAD": self.devsim,
                    "STATE": self.state, "DRIFTER": self.drifter, "MASTER": self.master,
                    "CLOCKDRIFT": self.clockdrift,
                    "HWCLOCK": os.path.join(self.bin, "hwclock") if "busybox" in self.shell[0]
                    else (shutil.which("hwclock") or shutil.which("hwclock", path="/usr/sbin:/sbin"))})
        return env

    def ctl(self, *args):
        env = dict(os.environ, DEVSIM_CONFIG=self.config, TZ="UTC")
        out = subprocess.run([self.devsimctl, *map(str, args)], env=env, check=True,
                             capture_output=True, text=True, timeout=60).stdout
        return out

    def now(self):
        m = re.search(r"true=(-?[0-9.]+) system=(-?[0-9.]+)", self.ctl("now"))
        return float(m.group(1)), float(m.group(2))

    def advance(self, seconds):
        if seconds > 0:
            self.ctl("advance", f"{seconds:.6f}")

    def step(self, which):
        if self.mode == "none":
            return
        if self.mode == "keeper":
            argv = [*self.shell, KEEPER, "-c", os.path.join(self.work, "keeper.conf"), which]
        else:
            argv = [*self.shell, os.path.join(FIXTURES, f"old-recipe.sh" if self.mode == "recipe"
                                              else "naive.sh"), which]
        r = subprocess.run([*NO_CLOCK_RIGHTS, *argv], env=self.env(), capture_output=True, text=True, timeout=300)
        for line in r.stderr.splitlines():
            self.messages.append(line)
        if self.mode == "keeper" and r.returncode not in (0, 1):
            raise RuntimeError(f"clockdrift-keeper {which} exited with {r.returncode}: {r.stderr}")

    def set_system_to_true(self):
        """An NTP client steps the system clock to true time."""
        true, _ = self.now()
        subprocess.run([*NO_CLOCK_RIGHTS, "date", "-u", "-s", f"@{round(true)}"], env=self.env(),
                       capture_output=True, check=True, timeout=60)

    def drifter_from_system(self):
        """The system clock copied into the drifter, as hwclock --systohc or the kernel does."""
        _, system = self.now()
        self.ctl("set-rtc", self.drifter, f"{system:.6f}")

    # ---- a life -------------------------------------------------------------
    MIN_PERIOD = 21600  # the shortest period a drift may be estimated over

    def master_seen(self):
        """The master is there at a step: a period that has lasted long enough
        gives the first drift that any keeper could know."""
        true, _ = self.now()
        if self.synced_at is not None and true - self.synced_at >= self.MIN_PERIOD:
            self.estimated = True

    def live(self):
        boots = []
        synced = False      # a sync has happened, and nothing else wrote the drifter since
        self.synced_at = None
        self.estimated = False
        for day in range(self.s.days):
            day_start = START + day * DAY
            if not self.s.on("boot_days", day):
                continue
            true, _ = self.now()
            self.advance(day_start + self.s.boot_at - true)
            if day == self.s.drifter_reset_day:
                self.ctl("set-rtc", self.drifter, "946684800")
                synced = False
                self.synced_at = None
            master = "absent"
            if day in self.s.unreadable_days:
                master = "unreadable"
            elif self.s.on("master_days", day):
                master = "present"
            self.write_config(master)
            if master == "present":
                self.master_seen()
            self.ctl("boot", "0" if self.s.system_start == "zero" else f"rtc:{self.drifter}")
            self.messages.append(f"-- day {day} boot, master {master}")
            self.step("boot")
            true, system = self.now()
            if master == "present":
                synced = True
                self.synced_at = true
            # The goal holds after a boot that set the clock from the master, and
            # after any boot that could reckon from a measured drift.
            boots.append(Boot(day, master, system - true,
                              master == "present" or (synced and self.estimated)))
            self.run_day(day, day_start + self.s.boot_at)
            if self.s.on("systohc_days", day):
                self.drifter_from_system()
                synced = False
                self.synced_at = None
            if self.s.on("ntp_days", day):
                synced = False
                self.synced_at = None
        return boots

    def run_day(self, day, booted):
        """Up for the day's uptime: the periodic step at minute 17 of each hour."""
        end = booted + self.s.uptime
        arrives = self.s.master_arrives.get(day)
        t = booted - (booted - START) % 3600 + 17 * 60
        if t <= booted:
            t += 3600
        while t < end:
            true, _ = self.now()
            if arrives is not None and self.master_mode == "absent" and t >= booted + arrives:
                self.write_config("present")
                self.messages.append(f"-- day {day} master plugged in")
            self.advance(t - true)
            if self.master_mode == "present" and not self.s.on("ntp_days", day):
                self.master_seen()
            if self.s.on("ntp_days", day):
                self.set_system_to_true()
                self.drifter_from_system()
            self.step("periodic")
            t += 3600
        true, _ = self.now()
        self.advance(end - true)
