#!/bin/sh
# What the keeper's units did in the systemd guest (systest-report.service):
# waits until the timer has run the periodic step once, then reports the
# units' states, their journals and the clocks, and ends the run.
. /systest/guest-report.sh
PATH=/usr/sbin:/usr/bin
boot=clockdrift-keeper.service
periodic=clockdrift-keeper-periodic.service
timer=clockdrift-keeper-periodic.timer

prop() { systemctl show -p "$2" --value "$1"; }
# val_props KEY UNIT PROPERTY...: each property as @@VAL KEY_PROPERTY VALUE.
val_props() {
    key=$1 unit=$2; shift 2
    for p in "$@"; do val "${key}_$p" "$(prop "$unit" "$p")"; done
}

val uptime_report "$(cut -d' ' -f1 /proc/uptime)"
# The timer fires 10 s after it starts (the test's drop-in): wait up to two
# minutes for the step to have run, looking once a second (the guest has a
# single emulated CPU, which the clocks' reads need more).
n=0
while { [ "$(prop $periodic ExecMainExitTimestampMonotonic)" = 0 ] ||
        [ "$(prop $periodic ActiveState)" = activating ]; } && [ $n -lt 120 ]; do
    sleep 1; n=$((n + 1))
done
val uptime_periodic_done "$(cut -d' ' -f1 /proc/uptime)"
# The kind of keeper installed: a shell program or a compiled one.
val keeper_kind "$(case "$(head -c 2 /usr/sbin/clockdrift-keeper)" in '#!') echo script ;; *) echo binary ;; esac)"

run system_at_master /systest/rtcprobe systime /dev/rtc-master
run readtime /systest/rtcprobe readtime /dev/rtc-master 20
run diff /usr/sbin/clockdrift -diff /dev/rtc-drifter /dev/rtc-master

val_props boot $boot Result ExecMainStatus ActiveState SubState \
    ExecMainStartTimestampMonotonic ExecMainExitTimestampMonotonic
val_props periodic $periodic Result ExecMainStatus ActiveState NRestarts \
    ExecMainStartTimestampMonotonic ExecMainExitTimestampMonotonic
for p in ExecMainStartTimestamp ExecMainExitTimestamp; do
    val "periodic_${p}_unix" "$(systemctl show --timestamp=unix -p $p --value $periodic)"
done
val_props timer $timer ActiveState LastTriggerUSecMonotonic
val_props time_set time-set.target ActiveState ActiveEnterTimestampMonotonic
val_props sysinit sysinit.target ActiveEnterTimestampMonotonic
val_props clocks systest-clocks.service Result ExecMainExitTimestampMonotonic
# What the boot unit waited for: the clocks' device units (the generator's
# drop-in), not the test's set-up; and when udev announced each clock.
val_props boot_deps $boot After Wants DropInPaths
val_props drifter_device 'dev-rtc\x2ddrifter.device' ActiveState ActiveEnterTimestampMonotonic
val_props master_device 'dev-rtc\x2dmaster.device' ActiveState ActiveEnterTimestampMonotonic
# No list of modules to load names the I2C controller's: udev loaded it.
val modules_load_d "$(grep -rlsE 'i2c[-_]versatile' /etc/modules-load.d /usr/lib/modules-load.d /etc/modules | wc -l)"
# The step after each resume: the periodic service is wanted by the sleep targets.
val_props resume $periodic WantedBy UnitFileState
# What systemd applied: the clock's calls and the capability.
val_props boot_applied $boot FragmentPath ProtectClock CapabilityBoundingSet DevicePolicy \
    DeviceAllow ProtectSystem NoNewPrivileges PrivateNetwork
val_props periodic_applied $periodic FragmentPath ProtectClock CapabilityBoundingSet DevicePolicy \
    DeviceAllow ProtectSystem NoNewPrivileges PrivateNetwork
run status_boot systemctl status --no-pager --lines=0 $boot
run status_periodic systemctl status --no-pager --lines=0 $periodic
run journal_boot journalctl -b --no-pager -o cat -u $boot
run journal_periodic journalctl -b --no-pager -o cat -u $periodic
run state_folder ls -ld /var/lib/clockdrift
run state_files stat -c '%Y %n' /var/lib/clockdrift/*
run keeper_status /usr/sbin/clockdrift-keeper status
val uptime_done "$(cut -d' ' -f1 /proc/uptime)"
# Then the package: installed with dpkg over what the boot ran, removed,
# purged (package-cycle.sh); not in the boot without the master.
grep -q 'systest.boot=systemd-absent' /proc/cmdline || . /systest/package-cycle.sh
echo "@@DONE"
systemctl reboot --force --force
