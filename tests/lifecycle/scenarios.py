"""The device lives the scenarios boot after boot over 60 simulated days.

Each scenario names what it shows; the four that end in "fault" are the
situations in which the README's old recipe went wrong.
"""

from lifecycle_sim import Scenario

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
             system_start="rtc", note="master there but unreadable on day 6"),
    Scenario("master-returns-fault", 2.5, master_days=(0,), master_arrives={3: 2 * 3600},
             system_start="rtc", note="master plugged in on day 3 without a reboot"),
    Scenario("no-estimate-fault", 2.5, master_days=(0, 1), uptime=30 * 60, boot_at=20 * 60,
             system_start="rtc", note="two 30-minute sessions with the master, then none"),
]

BY_NAME = {s.name: s for s in SCENARIOS}
FAULTS = [s.name for s in SCENARIOS if s.name.endswith("-fault")]
