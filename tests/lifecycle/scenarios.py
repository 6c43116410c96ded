"""The device lives the scenarios boot after boot over 60 simulated days.

Each scenario names what it shows; the four that end in "fault" are the
situations in which the README's old recipe went wrong.
"""

import calendar
import dataclasses
import math

from lifecycle_sim import (DAY, GOAL_FLOOR, GOAL_MASTER, GOAL_PEERS, GOAL_RECOVER, HOUR, STANDS_STILL,
                           STANDARD_GOALS, START, Scenario)

# Master plugged in on a few days, then away for 35 days: the absence a
# drift estimate must bridge.
SOME_DAYS = (0, 1, 2, 9, 16, 17, 24)

SCENARIOS = [
    Scenario("daily-reboots", 2.5, master_days="all",
             note="master at every boot, rebooted daily"),
    Scenario("master-some-days", 2.5, master_days=SOME_DAYS,
             note="master on 7 days, then 35 days without"),
    Scenario("fast-drifter", 26.5, master_days=SOME_DAYS,
             note="+26.5 s/day, master on 7 days"),
    Scenario("slow-drifter", -30.0, master_days=SOME_DAYS,
             note="-30 s/day, master on 7 days"),
    Scenario("power-off-gaps", 2.5, boot_days=(0, 1, 5, 12, 13, 30, 45, 59),
             master_days=(0, 1, 13), note="switched on 8 times in 60 days"),
    Scenario("start-from-drifter", 2.5, master_days=SOME_DAYS, system_start="rtc",
             note="the kernel sets the system clock from the drifter"),
    Scenario("drifter-reset", 2.5, master_days=SOME_DAYS + (32,), drifter_reset_day=30,
             expect_messages=("shows a time before the last sync",),
             note="the drifter's battery dies on day 30 (2000-01-01)"),
    Scenario("systohc-at-shutdown", 2.5, master_days=lambda d: d % 3 == 0, systohc_days="all",
             expect_messages=("off the course of its drift",),
             note="hwclock --systohc on the drifter at every shutdown"),
    Scenario("eleven-minute-mode", 2.5, master_days=SOME_DAYS, ntp_days=(20, 21),
             expect_messages=("off the course of its drift",),
             note="the kernel's 11-minute mode writes the drifter on days 20-21 (NTP, no master)"),
    # The four faults of the old recipe. Two short sessions with the master
    # (no hourly step runs in them), then none: the drift can only be known
    # from the period between the two sessions.
    Scenario("clock-1970-fault", 2.5, master_days=(0, 1), uptime=30 * 60, boot_at=20 * 60,
             system_start="zero",
             note="system clock at 1970 when the drifter is synced (short sessions)"),
    Scenario("unreadable-master-fault", 26.5, master_days=(0, 1, 2), unreadable_days=(6,),
             system_start="rtc", allowed_messages=(r"rtc1", r"-update failed"),
             note="master there but unreadable on day 6"),
    Scenario("master-returns-fault", 2.5, master_days=(0,), master_arrives={3: 2 * 3600},
             system_start="rtc", note="master plugged in on day 3 without a reboot"),
    Scenario("no-estimate-fault", 2.5, master_days=(0, 1), uptime=30 * 60, boot_at=20 * 60,
             system_start="rtc", note="two 30-minute sessions with the master, then none"),
]



def weekly_swing(d):
    """A crystal in a cabinet that follows the weather (a 15-day swing of
    0.3 s/day, 3.5 ppm) and the day (0.2 s/day, warmest in the afternoon)."""
    return 2.5 + 0.3 * math.sin(2 * math.pi * d / 15) + 0.2 * math.sin(2 * math.pi * (d - 0.25))


# A faulty master is reported and believed in nothing; what its failures say.
FAULTY_MASTER = r"rtc1 shows .*not trusted"
UP_FOR_WEEKS = (0, 14, 28, 42)

SCENARIOS += [
    # Devices that reboot often: the drift must come from the contact summed
    # across boots, for no single boot lasts six hours.
    Scenario("reboots-every-2h", 2.5, boots_per_day=12, uptime=1.5 * HOUR, master_days=(0, 1, 2),
             note="12 boots a day, up 1.5 h each, master in the first three days"),
    Scenario("eight-boots-alternate-weeks", -5.0, boots_per_day=8, uptime=2.5 * HOUR,
             master_days=lambda d: (d // 7) % 2 == 0,
             note="-5 s/day, 8 boots a day, master every other week"),
    # Drifts that change: ageing, and the temperature.
    Scenario("drift-halves", lambda d: 2.5 - 1.25 * min(d, 60) / 60, master_days=lambda d: d % 10 == 0,
             note="drift from 2.5 to 1.25 s/day over two months, master one day in ten"),
    Scenario("drift-swings", weekly_swing, master_days=lambda d: d % 3 == 0,
             note="drift swinging 0.3 s/day over 15 days and 0.2 s/day over the day, master every third day"),
    # Up for weeks on a system clock 40 ppm fast: the time while up is the
    # keeper's job too.
    Scenario("up-for-weeks-with-master", 2.5, system_ppm=40, boot_days=UP_FOR_WEEKS,
             uptime=14 * DAY - HOUR, note="up 14 days at a time, system clock +40 ppm, master always"),
    Scenario("up-for-weeks-alone", 2.5, system_ppm=40, boot_days=UP_FOR_WEEKS, uptime=14 * DAY - HOUR,
             master_days=(0,), master_leaves={0: DAY},
             note="up 14 days at a time, system clock +40 ppm, master on the first day only"),
    # Masters that lie: refused, reported, and the time reckoned from the drifter.
    Scenario("master-coin-cell-dies", 2.5, master_days=SOME_DAYS, master_dies_day=16,
             expect_messages=(FAULTY_MASTER,), allowed_messages=(FAULTY_MASTER,),
             note="the master's coin cell dies on day 16 (it shows 2000-01-01 from then on)"),
    Scenario("master-shows-day-zero", 2.5, master_days=SOME_DAYS, master_lies_days=(9, 17),
             expect_messages=(FAULTY_MASTER,), allowed_messages=(FAULTY_MASTER,),
             note="the master shows a day of the month of 0 on days 9 and 17"),
    # A drift measured over less than six hours is not used: one session of
    # 2.3 h with the master, then none. What the boots after it show is the
    # drifter's gain since that session, uncorrected.
    Scenario("short-contact-uncorrected", 26.5, master_days=(0,), uptime=2.5 * HOUR, days=10,
             uncorrected_below_contact=True, note="one 2.3-hour session with the master, then none"),
]


def fortnight_swing(d):
    """A drift that swings by 1.2 s/day over 15 days (a cabinet in the sun
    for a week, in the shade the next): faster than visits of the master one
    day in ten can follow."""
    return 1.6 + 1.2 * math.sin(2 * math.pi * d / 15)


def days_until(year, month, day, on_day=0):
    """How far a clock that shows that date (at the time of day of the
    scenario's day `on_day`) is ahead."""
    shown_midnight = calendar.timegm((year, month, day, 0, 0, 0))
    return float(shown_midnight - (START + on_day * DAY) // DAY * DAY)


# The master back after a fault: the goals hold from its second contact on.
AFTER_A_FAULT = STANDARD_GOALS + (GOAL_RECOVER,)
# Away for days after the first week, back now and then.
AWAY_THEN_BACK = (0, 1, 2, 3, 4, 5, 6, 20, 21, 40, 41, 59)
# Forty days of life, four hundred in a box, twenty more.
STORED_FROM, STORED_DAYS = 20, 400

SCENARIOS += [
    # Drifters that leave their course while the device is off or away.
    Scenario("drifter-stops-when-off", 2.5, off_drift=STANDS_STILL, master_days=AWAY_THEN_BACK,
             goals=(GOAL_MASTER, GOAL_FLOOR, GOAL_PEERS),
             note="the drifter stands still at every power-off (a weak coin cell), master away for weeks"),
    Scenario("drifter-stops-5h-once", 2.5, master_days=SOME_DAYS, drifter_stops_before={9: 5 * HOUR},
             note="the drifter stands still for the last 5 hours of the power-off before day 9 (master there)"),
    Scenario("drifter-written-local-time", 2.5, master_days=AWAY_THEN_BACK, local_write_after={10: 2},
             note="the drifter written 2 hours ahead in local time at the shutdown of day 10, master away"),
    Scenario("drifter-stored-400-days", 2.5, days=STORED_FROM + STORED_DAYS + 20,
             boot_days=lambda d: not STORED_FROM <= d < STORED_FROM + STORED_DAYS,
             off_drift=lambda d: -8.0 if STORED_FROM <= d < STORED_FROM + STORED_DAYS else 2.5,
             master_days=lambda d: d < 5 or d >= STORED_FROM + STORED_DAYS,
             note="-8 s/day through 400 days in storage, then the master again"),
    # Masters set wrong or showing a wrong time.
    Scenario("master-set-wrong-a-week", 2.5, master_days="all", master_wrong=(12, 300.0, 19),
             goals=AFTER_A_FAULT,
             note="an operator sets the master 5 minutes wrong on day 12 and right on day 19"),
    Scenario("master-ten-minutes", 2.5, master_days=lambda d: d % 3 == 0, master_leaves_after=600,
             uptime=8 * HOUR, peer_goal_only=True, goals=(GOAL_MASTER, GOAL_FLOOR, GOAL_PEERS),
             note="the master plugged in for the first ten minutes of every third boot"),
    Scenario("master-shows-2099-once", 2.5, master_days="all", master_glitches={0: (0, days_until(2099, 6, 5))},
             goals=AFTER_A_FAULT, note="the master shows 2099-06-05 at the first contact, then the right time"),
    Scenario("master-day-ahead-after-2h", 2.5, master_days="all", uptime=2.5 * HOUR,
             master_glitches={1: (0, 86400.0)}, goals=AFTER_A_FAULT,
             note="the master a day ahead once at the boot after 2 hours of history"),
    Scenario("master-59-minutes-ahead-up", 2.5, master_days="all", master_glitches={3: (3, 3540.0)},
             goals=AFTER_A_FAULT,
             note="the master 59 minutes ahead for one hourly step while the device is up (day 3)"),
    Scenario("master-jumps-3s-once", -3.5, master_days=lambda d: d < 6 or d % 10 == 0,
             master_glitches={4: (4, 3.0)}, goals=AFTER_A_FAULT,
             note="the master jumps 3 s for one hourly step on day 4, then away nine days in ten"),
    # Drifts the history must tell apart.
    Scenario("on-warm-off-cold", 3.0, off_drift=1.0, uptime=8 * HOUR, master_days=SOME_DAYS,
             note="on 8 hours a day at +3.0 s/day, off and cold the rest at +1.0 s/day"),
    Scenario("drift-swings-master-one-day-in-ten", fortnight_swing, master_days=lambda d: d % 10 == 0,
             peer_goal_only=True, goals=(GOAL_MASTER, GOAL_FLOOR, GOAL_PEERS),
             note="a drift swinging 1.2 s/day over 15 days, master one day in ten (held against the peers)"),
]
# Every scenario reads its clocks as over a bus: each read answers up to 1 ms
# late, so that a drift measured over too short a time shows its error.
READ_NOISE = 0.001
SCENARIOS = [dataclasses.replace(s, read_noise=READ_NOISE) for s in SCENARIOS]

BY_NAME = {s.name: s for s in SCENARIOS}
FAULTS = [s.name for s in SCENARIOS if s.name.endswith("-fault")]
# Scenarios for the C++ keeper only: the shell program never handled them.
NEW = [s.name for s in SCENARIOS[13:]]
# Scenarios of device lives with a fault of one clock or a drift that differs
# on and off.
LIVES = [s.name for s in SCENARIOS[SCENARIOS.index(BY_NAME["drifter-stops-when-off"]):]]
# Scenarios in which the device's hwclock itself takes part.
WITH_HWCLOCK = [s.name for s in SCENARIOS if s.systohc_days]
