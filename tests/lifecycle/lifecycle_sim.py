"""A device under the simulator, living day after day in virtual time.

The device has a drifter (its own RTC) and a master (a better RTC that is
plugged in on some days). It boots once or several times a day, runs a boot
step, stays up with the periodic step at minute 17 of every hour, and powers
off until the next boot. What runs as the steps is one of:

  keeper   clockdrift-keeper as shipped, unmodified: the built program, or
           while there is none the shell program keeper/clockdrift-keeper
  recipe   the boot script and cron line the README used to give (fixture)
  naive    hwclock alone: the drifter from the master when it is there, the
           system clock from the drifter at every boot (fixture)
  hwclock  hwclock with its own drift file, as a careful user runs it: the
           system clock from the master when it is there, the drifter set
           and its drift updated once the last calibration is 4 hours old;
           without the master the system clock from the drifter corrected by
           that drift, at boot (fixture)
  none     nothing: the system clock as the kernel started it

The system clock's error against true time is recorded after every boot step
and, while the device is up, right before every periodic step and half-way
between two: that is the time the device runs on.

Between two boots the device is switched off (devsimctl off): a drifter with
an off rate runs at it then. The faults of a life are placed at their
moments: the drifter standing still over a power-off, written in local time
at a shutdown, the master set wrong by an operator, or showing a wrong time
for one step.
"""

import dataclasses
import math
import os
import re
import shutil
import subprocess
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
# The shell program, run under a shell, for as long as no built program is named.
KEEPER = os.path.join(ROOT, "keeper", "clockdrift-keeper")
FIXTURES = os.path.join(HERE, "fixtures")
# Every program of the device runs without the right to set a clock: the
# simulator answers its sets, and should a preload ever be lost, the set fails
# instead of reaching the host's clock.
NO_CLOCK_RIGHTS = ["setpriv", "--bounding-set=-sys_time", "--"]
START = 1700000000 + 6 * 3600  # true time of the first boot (04:13:20 UTC)
HOUR = 3600
DAY = 86400
DRIFTER_RESET = 946684800  # 2000-01-01, where an RTC whose battery died starts again

# The goals. After a boot with the master, and while up with the master there
# at the last step too, the system clock is within UP_GOAL_WITH_MASTER; after
# a boot or while up without it, within BOOT_GOAL wherever true time can be
# known from the drifter (Device.knowable).
BOOT_GOAL = 1.0
UP_GOAL_WITH_MASTER = 0.1
# The measurement a drift may first be estimated from: this much contact
# with the master, summed across boots.
MIN_CONTACT = 6 * HOUR
# The keeper does no worse than a peer: its largest error where a goal or
# the comparison applies is at most the peer's plus this (a tenth of the
# tightest goal, below what either goal tells apart).
COMPARE_SLACK = UP_GOAL_WITH_MASTER / 10
# A drifter whose oscillator stops without power (a flat coin cell) runs at
# this rate while the device is off.
STANDS_STILL = -86400.0

# The goals, as each scenario states the ones it is held to.
GOAL_MASTER = "with the master showing the right time: within 0.1 s at every boot and periodic step"
GOAL_DRIFT = "without it: within 1 s at every boot that follows 6 hours of contact (the history shows the drift)"
GOAL_FLOOR = ("where true time cannot be known: the system clock never set before the newest moment the "
              "keeper knew")
GOAL_RECOVER = "back within goal by the second master contact after a fault of the master ends"
GOAL_PEERS = "no worse than hwclock with its own drift file, nor than setting the clock from the master"
STANDARD_GOALS = (GOAL_MASTER, GOAL_DRIFT, GOAL_FLOOR, GOAL_PEERS)


def _on(value, day):
    if value == "all":
        return True
    if value is None:
        return False
    if callable(value):
        return value(day)
    return day in value


@dataclasses.dataclass
class Scenario:
    name: str
    drift: object                     # the drifter's true gain, s/day: a number, or a function of the day (float)
    master_days: object = "all"       # days on which the master is plugged in at boot
    days: int = 60
    boot_days: object = "all"         # days on which the device is switched on at all
    boots_per_day: int = 1            # boots at even spacing from boot_at
    uptime: float = 6 * HOUR          # seconds up after each boot
    boot_at: float = 0.0              # seconds after 06:00 of the first boot of the day
    system_start: str = "zero"        # the kernel's system clock: "zero" (1970) or "rtc"
    system_ppm: float = 0.0           # the system clock's own gain against true time while up
    read_noise: float = 0.0           # how late an RTC read may answer (the bus), seconds
    unreadable_days: tuple = ()       # the master is there but its reads fail
    master_arrives: dict = dataclasses.field(default_factory=dict)  # day: seconds after boot
    master_leaves: dict = dataclasses.field(default_factory=dict)   # day: seconds after boot
    master_dies_day: int = -1         # the master's coin cell dies: it starts again at 2000-01-01
    master_lies_days: tuple = ()      # the master shows a day of the month of 0
    drifter_reset_day: int = -1       # the drifter's battery died: it starts at 2000-01-01
    systohc_days: object = ()         # hwclock --systohc on the drifter at shutdown
    ntp_days: object = ()             # an NTP client has the clock; the kernel's 11-minute mode writes the drifter
    uncorrected_below_contact: bool = False  # boots after less contact than a drift needs show the drift gained
    expect_messages: tuple = ()       # patterns the keeper's messages must show
    allowed_messages: tuple = ()      # patterns of failure messages that the scenario provokes
    note: str = ""
    # Lives with more to them:
    off_drift: object = None          # the drifter's gain while the device is off (None: as while on);
                                      # STANDS_STILL: it stops at every power-off
    drifter_stops_before: dict = dataclasses.field(default_factory=dict)  # day: seconds the drifter stands
                                      # still at the end of the power-off before that day's first boot
    local_write_after: dict = dataclasses.field(default_factory=dict)  # day: hours east of UTC; at that
                                      # day's shutdown hwclock writes the drifter in that local time
    master_wrong: tuple = ()          # (day, seconds, day corrected): an operator sets the master wrong
    master_leaves_after: object = None  # seconds after every boot with the master: it is unplugged then
    master_glitches: dict = dataclasses.field(default_factory=dict)  # day: (hours after boot, seconds):
                                      # the master shows that far off for one step (0 h: the boot step)
    peer_goal_only: bool = False      # boots without the master are held against the peers, not 1 s
    goals: tuple = STANDARD_GOALS     # the goals it is held to, as stated

    def off_rate_at(self, true_time):
        if self.off_drift is None:
            return self.rate_at(true_time)
        if callable(self.off_drift):
            return self.off_drift((true_time - START) / DAY)
        return self.off_drift

    def stops_when_off(self):
        return self.off_drift is not None and not callable(self.off_drift) and self.off_drift <= STANDS_STILL

    def on(self, which, day):
        return _on(getattr(self, which), day)

    def rate_at(self, true_time):
        if callable(self.drift):
            return self.drift((true_time - START) / DAY)
        return self.drift

    def seed(self):
        return zlib.crc32(self.name.encode()) & 0x7FFFFFFF

    def uptime_scenario(self):
        """Up for more than a day at a time: the time while up is the story."""
        return self.uptime > DAY


@dataclasses.dataclass
class Boot:
    day: float          # days since the first boot
    master: str         # present, absent, unreadable, faulty
    error: float        # system clock minus true time after the boot step
    goal: object        # the bound that applies, or None: UP_GOAL_WITH_MASTER when the clock came
                        # from the master, BOOT_GOAL when true time was knowable from the drifter
    uncorrected: object = None  # (low, high): the errors a keeper that takes no drift may show
                                # (pinned scenarios): the drifter's gain since the last
                                # contact, or since the first one of its clean run
    floor: object = None        # the newest moment the keeper knew (true time), when it knew one
    compared: bool = False      # held against the peers

    @property
    def bounded(self):
        return self.goal is not None


@dataclasses.dataclass
class Sample:
    day: float          # days since the first boot
    error: float        # system clock minus true time, the device up and idle
    goal: object        # the bound that applies, or None
    compared: bool = False  # held against the peers


class Device:
    def __init__(self, work, devsim, devsimctl, clockdrift, shell, mode, scenario, keeper=None, hwclock=None):
        self.work = work
        self.devsim = devsim
        self.devsimctl = devsimctl
        self.clockdrift = clockdrift
        self.shell = shell.split() if shell else []
        self.mode = mode
        self.keeper = keeper  # the built program; None: the shell program under the shell
        self.s = scenario
        busybox_env = bool(self.shell) and "busybox" in self.shell[0]
        self.hwclock_kind = hwclock or ("busybox" if busybox_env else "util-linux")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(os.path.join(work, "dev"))
        os.makedirs(os.path.join(work, "run"))
        self.config = os.path.join(work, "devsim.conf")
        self.drifter = os.path.join(work, "dev", "rtc0")
        self.master = os.path.join(work, "dev", "rtc1")
        self.state = os.path.join(work, "var", "lib", "clockdrift", "rtcsync")
        self.messages = []
        self.master_mode = "absent"
        self.ntp = False
        self.bin = os.path.join(work, "bin")
        os.makedirs(self.bin)
        # Under busybox the shell's helpers are busybox applets too.
        if busybox_env or self.hwclock_kind == "busybox":
            for applet in ("date", "sleep", "hwclock") if busybox_env else ("hwclock",):
                os.symlink(shutil.which("busybox"), os.path.join(self.bin, applet))
        self.write_keeper_config()
        self.write_config("absent", first=True)
        self.check_preload()

    def write_keeper_config(self):
        lines = [f"DRIFTER={self.drifter}", f"MASTER={self.master}", f"STATE={self.state}",
                 f"RUN_DIR={os.path.join(self.work, 'run')}"]
        if self.keeper is None:
            # The shell program is run by a shell: it names its helpers.
            lines += [f"CLOCKDRIFT={self.clockdrift}", f"PATH={self.bin}:$PATH"]
        with open(os.path.join(self.work, "keeper.conf"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def check_preload(self):
        """The programs the steps run must see the simulated clock: a preload
        that the loader ignored would let their clock sets reach the host's
        clock. A date run under the same environment must show the virtual time."""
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
    def clock_line(self):
        """The virtual clock, the system clock's own rate, and whether an NTP
        client holds the system clock."""
        return (f"clock virtual start={START} step=0.001 system_rate={self.s.system_ppm:g} "
                f"ntp={'on' if self.ntp else 'off'}")

    def noise_keys(self, which):
        """Each read of an RTC answers up to read_noise late (the bus): the
        tick is seen late by a random part of it, a seeded sequence per clock."""
        if not self.s.read_noise:
            return ""
        return f" noise={self.s.read_noise:g} seed={self.s.seed() + (1 if which == 'master' else 0)}"

    def write_config(self, master, first=False, at=None, off_rate=None, glitch=0.0):
        """The master's line: plugged in, unplugged (no line: the simulator
        then shows no node), there but unreadable, showing a day of 0, or
        jumping `glitch` seconds at its first read; the drifter at its rate
        of the moment, and at its off rate while the device is off."""
        if at is None:
            at, _ = self.now() if not first else (START, None)
        rate = self.s.rate_at(at)
        drifter_line = f"rtc {self.drifter} rate={rate:.9g}{self.noise_keys('drifter')}"
        if off_rate is not None:
            drifter_line += f" off_rate={max(off_rate, STANDS_STILL):.9g}"
        if first:
            drifter_line += f" time={START} phase=0.3"
        lines = [self.clock_line(), drifter_line]
        master_line = f"rtc {self.master} phase=0.0{self.noise_keys('master')}"
        if glitch:
            master_line += f" jump_after=0 jump_by={glitch:.6f}"
        if master == "present":
            lines.append(master_line)
        elif master == "unreadable":
            lines.append(master_line + " fail=read")
        elif master == "lies":
            lines.append(master_line + " fields=mday:0")
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.master_mode = master

    def env(self):
        env = dict(os.environ)
        env.update({"TZ": "UTC", "DEVSIM_CONFIG": self.config, "LD_PRELOAD": self.devsim,
                    "STATE": self.state, "DRIFTER": self.drifter, "MASTER": self.master,
                    "CLOCKDRIFT": self.clockdrift, "HWCLOCK": self.hwclock_path(),
                    "ADJFILE": os.path.join(self.work, "adjtime")})
        return env

    def hwclock_path(self):
        if self.hwclock_kind == "busybox":
            return os.path.join(self.bin, "hwclock")
        return shutil.which("hwclock") or shutil.which("hwclock", path="/usr/sbin:/sbin") or "hwclock"

    def ctl(self, *args):
        env = dict(os.environ, DEVSIM_CONFIG=self.config, TZ="UTC")
        out = subprocess.run([self.devsimctl, *map(str, args)], env=env, check=True,
                             capture_output=True, text=True, timeout=60).stdout
        return out

    def now(self):
        m = re.search(r"true=(-?[0-9.]+) system=(-?[0-9.]+)", self.ctl("now"))
        return float(m.group(1)), float(m.group(2))

    def advance(self, seconds):
        """Time passes; a drift that changes is followed in steps of an hour."""
        while seconds > 1e-9:
            chunk = min(seconds, HOUR) if callable(self.s.drift) else seconds
            if callable(self.s.drift):
                true, _ = self.now()
                self.write_config(self.master_mode, at=true + chunk / 2)
            self.ctl("advance", f"{chunk:.6f}")
            seconds -= chunk

    def switch_off(self, seconds, off_rate=None):
        """The device is off: the drifter runs at its off rate (or at
        `off_rate`); a rate that changes is followed in steps of an hour, or
        of a day through a long storage."""
        changing = callable(self.s.drift) or callable(self.s.off_drift)
        step = DAY if seconds > 30 * DAY else HOUR
        apart = 0.0  # how far the off rate was from the rate while on
        while seconds > 1e-9:
            chunk = min(seconds, step) if changing else seconds
            true, _ = self.now()
            rate = off_rate if off_rate is not None else self.s.off_rate_at(true + chunk / 2)
            apart = max(apart, abs(rate - self.s.rate_at(true + chunk / 2)))
            self.write_config(self.master_mode, at=true + chunk / 2, off_rate=rate)
            self.ctl("off", f"{chunk:.6f}")
            seconds -= chunk
        return apart

    def step(self, which):
        if self.mode == "none":
            return
        if self.mode == "keeper":
            conf = os.path.join(self.work, "keeper.conf")
            argv = [self.keeper, "-c", conf, which] if self.keeper else [*self.shell, KEEPER, "-c", conf, which]
        else:
            fixture = os.path.join(FIXTURES, {"recipe": "old-recipe.sh", "naive": "naive.sh",
                                              "hwclock": "hwclock-drift.sh"}[self.mode])
            argv = [*(self.shell or ["dash"]), fixture, which]
        r = subprocess.run([*NO_CLOCK_RIGHTS, *argv], env=self.env(), capture_output=True, text=True, timeout=300)
        for line in r.stderr.splitlines():
            self.messages.append(line)
        if self.mode == "keeper" and r.returncode not in (0, 1, 3):
            raise RuntimeError(f"clockdrift-keeper {which} exited with {r.returncode}: {r.stderr}")

    def set_system_to_true(self):
        """An NTP client steps the system clock to true time."""
        true, _ = self.now()
        subprocess.run([*NO_CLOCK_RIGHTS, "date", "-u", "-s", f"@{true:.6f}"], env=self.env(),
                       capture_output=True, check=True, timeout=60)

    def drifter_from_system(self):
        """The system clock copied into the drifter, as the kernel's 11-minute mode does."""
        _, system = self.now()
        self.ctl("set-rtc", self.drifter, f"{system:.6f}")

    def write_local_time(self, hours_east):
        """Something at shutdown (another system on the device, an operator)
        writes the drifter from the system clock in local time, a zone that
        many hours east of UTC."""
        env = dict(self.env(), TZ=f"XST-{hours_east:g}")
        argv = [shutil.which("hwclock") or "/usr/sbin/hwclock", "--systohc", "--localtime", "--noadjfile",
                f"--rtc={self.drifter}"]
        r = subprocess.run([*NO_CLOCK_RIGHTS, *argv], env=env, capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise RuntimeError(f"hwclock --systohc --localtime failed: {r.stderr}")

    def systohc(self):
        """hwclock --systohc at shutdown, by the hwclock of the device's userland."""
        if self.hwclock_kind == "busybox":
            argv = [self.hwclock_path(), "-w", "-u", "-f", self.drifter]
        else:
            argv = [self.hwclock_path(), "--systohc", "--utc", "--noadjfile", f"--rtc={self.drifter}"]
        r = subprocess.run([*NO_CLOCK_RIGHTS, *argv], env=self.env(), capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise RuntimeError(f"hwclock --systohc failed: {r.stderr}")

    # ---- what the harness knows of the device's history ---------------------
    def observe(self, master_good):
        """A step ran: the contact with the master grows by the time since the
        last step that saw it, when no step in between missed it and nothing
        else wrote the drifter in between. The first contact after a fault of
        the master ends is the keeper's to judge afresh: the goal holds from
        the second on."""
        true, system = self.now()
        self.step_exempt = master_good and self.grace > 0
        if self.step_exempt:
            self.grace -= 1
        if master_good:
            if self.last_contact is not None:
                self.contact += true - self.last_contact
            if not self.clean:
                self.first_clean_contact = true
            self.last_contact = true
            self.clean = True
            self.uncorrected_from = true
            if self.first_contact_at is None:
                self.first_contact_at = true
            self.contacts_span = true - self.first_contact_at
        else:
            self.last_contact = None
        if (master_good and not self.step_exempt) or self.knowable():
            # What the step knew is the time it set: true time within that
            # step's own goal (held there), so a clock a little behind then
            # moves the floor back by as much, never on.
            self.last_certain = min(true, system)
        self.master_at_last_step = master_good

    def foreign_write(self):
        self.clean = False
        self.last_contact = None
        self.uncorrected_from = None

    def master_fault_ended(self):
        self.grace = 1

    def knowable(self):
        """True time can be known from the drifter: enough contact for a drift,
        and nothing but the keeper wrote the drifter since the last contact."""
        return self.clean and self.contact >= MIN_CONTACT

    def up_goal(self):
        if self.ntp:
            return None  # the NTP client has the clock
        if self.master_mode == "present" and self.master_at_last_step:
            return None if self.step_exempt else UP_GOAL_WITH_MASTER
        if self.knowable() and not self.s.peer_goal_only:
            return BOOT_GOAL
        return None

    def sample(self, samples):
        true, system = self.now()
        goal = self.up_goal()
        from_master = self.master_mode == "present" and self.master_at_last_step
        samples.append(Sample((true - START) / DAY, system - true, goal,
                              compared=self.compared(goal, from_master)))

    def drift_knowable(self):
        """A drift could be known: the steps that saw the master span
        MIN_CONTACT, from the first one to the newest (for visits shorter than
        that, from the second visit on). Before it no way of keeping the time
        can know the drift; what tells them apart then is where each happens
        to leave the drifter at the first contact (hwclock writes it half a
        second off), a lead that changes sides with the drift's sign."""
        return self.contacts_span >= MIN_CONTACT

    def compared(self, goal, from_master):
        """Held against the peers where a goal applies, and in a scenario held
        to the peers alone, everywhere from the first contact on; but not where
        the time can come only from the drifter while its drift could not be
        known yet, nor on an NTP client's days. `from_master`: the step before
        had the master to set the clock from."""
        if self.ntp or not (from_master or self.drift_knowable()):
            return False
        return goal is not None or (self.s.peer_goal_only and self.first_contact_at is not None)

    # ---- a life -------------------------------------------------------------
    def master_for(self, day):
        if day in self.s.unreadable_days:
            return "unreadable"
        if day in self.s.master_lies_days:
            return "lies"
        if self.s.on("master_days", day):
            return "present"
        return "absent"

    def master_wrong_on(self, day):
        if not self.s.master_wrong:
            return False
        first, _, corrected = self.s.master_wrong
        return first <= day < corrected

    def master_good(self):
        return self.master_mode == "present" and not self.master_dead and not self.master_off

    def live(self):
        """Boot after boot; returns the boots and the samples taken while up."""
        boots, samples = [], []
        self.clean = False          # nothing but the keeper wrote the drifter since the last contact
        self.contact = 0.0          # seconds of contact with the master, across boots
        self.last_contact = None
        self.master_at_last_step = False
        self.master_dead = False
        self.master_off = False     # the master shows a wrong time (set wrong, or a glitch)
        self.uncorrected_from = None
        self.first_clean_contact = None
        self.grace = 0              # master contacts still the keeper's to judge afresh
        self.step_exempt = False
        self.last_certain = None    # true time of the newest step that knew true time
        self.first_contact_at = None  # true time of the first step that saw the master
        self.contacts_span = 0.0    # seconds from it to the newest step that saw the master
        spacing = DAY / self.s.boots_per_day
        for day in range(self.s.days):
            if not self.s.on("boot_days", day):
                continue
            for k in range(self.s.boots_per_day):
                booted = START + day * DAY + self.s.boot_at + k * spacing
                boots.append(self.one_boot(day, k, booted))
                self.run_up(day, booted, samples)
                if self.s.on("systohc_days", day):
                    self.systohc()
                    self.foreign_write()
            if day in self.s.local_write_after:
                self.write_local_time(self.s.local_write_after[day])
                self.messages.append(f"-- day {day} drifter written in local time "
                                     f"(UTC{self.s.local_write_after[day]:+g} h)")
                self.foreign_write()
        return boots, samples

    def power_off_until(self, day, k, booted):
        """Off until the boot; the drifter may stand still for the last part."""
        true, _ = self.now()
        stopped = self.s.drifter_stops_before.get(day, 0) if k == 0 else 0
        apart = self.switch_off(booted - true - stopped)
        if stopped:
            self.switch_off(stopped, off_rate=STANDS_STILL)
            self.messages.append(f"-- day {day} the drifter stood still for {stopped / HOUR:g} h")
        if stopped or self.s.stops_when_off() or (callable(self.s.off_drift) and apart > 0):
            # Off its course (a rate no history showed): true time cannot be
            # known from it until the master is back.
            self.foreign_write()

    def set_master_for(self, day, master):
        """The operator's wrong setting of the master, and its correction."""
        if not self.s.master_wrong or master != "present":
            return
        first, seconds, corrected = self.s.master_wrong
        true, _ = self.now()
        if self.master_wrong_on(day) and not self.master_off:
            self.ctl("set-rtc", self.master, f"{true + seconds:.6f}")
            self.master_off = True
            self.messages.append(f"-- day {day} master set {seconds:+g} s wrong")
        elif not self.master_wrong_on(day) and self.master_off and day >= corrected:
            self.ctl("set-rtc", self.master, f"{true:.6f}")
            self.master_off = False
            self.master_fault_ended()
            self.messages.append(f"-- day {day} master set right")

    def glitch_step(self, day, seconds, which):
        """The master shows `seconds` off for one step, then the right time again."""
        self.write_config(self.master_mode, glitch=seconds)
        self.master_off = True
        self.messages.append(f"-- day {day} master shows {seconds:+g} s off for the {which} step")
        self.step(which)
        self.observe(False)
        true, _ = self.now()
        self.master_off = False
        self.write_config(self.master_mode)
        self.ctl("set-rtc", self.master, f"{true:.6f}")
        self.master_fault_ended()

    def one_boot(self, day, k, booted):
        self.power_off_until(day, k, booted)
        if day == self.s.drifter_reset_day and k == 0:
            self.ctl("set-rtc", self.drifter, str(DRIFTER_RESET))
            self.foreign_write()
        self.ntp = self.s.on("ntp_days", day)
        master = self.master_for(day)
        self.write_config(master)
        self.set_master_for(day, master)
        if day == self.s.master_dies_day and not self.master_dead:
            self.ctl("set-rtc", self.master, str(DRIFTER_RESET))
            self.master_dead = True
        self.ctl("boot", "0" if self.s.system_start == "zero" else f"rtc:{self.drifter}")
        glitch = self.s.master_glitches.get(day) if k == 0 and master == "present" else None
        faulty = master == "lies" or (master == "present" and (self.master_dead or self.master_off))
        shown = "faulty" if faulty or (glitch and glitch[0] == 0) else master
        self.messages.append(f"-- day {day} boot at {(booted - START) / DAY:.3f}, master {shown}")
        before_contact, uncorrected_from = self.contact, self.uncorrected_from
        floor = self.last_certain
        if glitch and glitch[0] == 0:
            self.glitch_step(day, glitch[1], "boot")
            self.foreign_write()  # what was believed of it may have reached the drifter
        else:
            self.step("boot")
            self.observe(self.master_good())
            if faulty and master == "present":
                self.foreign_write()
        true, system = self.now()
        if glitch and glitch[0] == 0:
            goal = None  # the master showed a wrong time at this boot
        elif self.master_good():
            goal = None if self.step_exempt else UP_GOAL_WITH_MASTER
        else:
            goal = BOOT_GOAL if self.knowable() and not self.s.peer_goal_only else None
        boot = Boot((true - START) / DAY, shown, system - true, goal, floor=floor,
                    compared=self.compared(goal, self.master_good()))
        if (self.s.uncorrected_below_contact and not self.master_good() and uncorrected_from is not None
                and before_contact < MIN_CONTACT):
            # A drift on less measurement than it needs is not used: the
            # drifter's gain stands uncorrected, counted from the last
            # measurement or from the sync.
            boot.uncorrected = (self.gain(uncorrected_from, true), self.gain(self.first_clean_contact, true))
        return boot

    def gain(self, since, until):
        """What the drifter gained between two true times."""
        n = 48
        width = (until - since) / n
        return sum(self.s.rate_at(since + (i + 0.5) * width) for i in range(n)) * width / DAY

    def run_up(self, day, booted, samples):
        """Up for the uptime: the periodic step at minute 17 of each hour, the
        system clock sampled right before it and half-way to the next one. The
        master is plugged in or unplugged at its moment."""
        end = booted + self.s.uptime
        arrives = self.s.master_arrives.get(day)
        leaves = self.s.master_leaves.get(day)
        if leaves is None and self.s.master_leaves_after is not None and self.master_mode == "present":
            leaves = self.s.master_leaves_after
        glitch = self.s.master_glitches.get(day)
        glitch_at = booted + glitch[0] * HOUR if glitch and glitch[0] > 0 else None
        t = booted - (booted - START) % HOUR + 17 * 60
        if t <= booted:
            t += HOUR
        mid = t - HOUR / 2 if t - HOUR / 2 > booted else t + HOUR / 2
        while t < end:
            if mid < t:
                self.advance_to(mid)
                self.sample(samples)
            if arrives is not None and self.master_mode == "absent" and booted + arrives <= t:
                self.advance_to(max(booted + arrives, self.now()[0]))
                self.write_config("present")
                self.messages.append(f"-- day {day} master plugged in")
            if leaves is not None and self.master_mode == "present" and booted + leaves <= t:
                self.advance_to(max(booted + leaves, self.now()[0]))
                self.write_config("absent")
                self.messages.append(f"-- day {day} master unplugged")
            self.advance_to(t)
            self.sample(samples)
            if self.ntp:
                self.set_system_to_true()
                self.drifter_from_system()
                self.foreign_write()
            if glitch_at is not None and t >= glitch_at and self.master_mode == "present":
                glitch_at = None
                self.glitch_step(day, glitch[1], "periodic")
            else:
                self.step("periodic")
                self.observe(self.master_good())
            mid = t + HOUR / 2
            t += HOUR
        if booted < mid < end:
            self.advance_to(mid)
            self.sample(samples)
        self.advance_to(end)

    def advance_to(self, t):
        true, _ = self.now()
        self.advance(t - true)


def worst(values):
    return max((abs(v) for v in values), default=0.0)


def smooth(start, end, days):
    """A drift that moves from start to end over the days, smoothly (a
    half cosine: no kink where it begins or ends)."""
    return lambda d: start + (end - start) * (1 - math.cos(math.pi * min(max(d, 0), days) / days)) / 2
