#!/bin/sh
# The systemd guest's clocks (systest-clocks.service, ordered with nothing of
# the keeper's: its boot unit must wait for the clocks by itself). udev loads
# the I2C controller's module from the board's device tree; this plugs the
# two ds1338 in as a board would have them, the drifter first, puts it 100 s
# ahead of the PL031 (which, like the master, starts on the host's time) and
# the system clock 25 years wrong, and only then plugs the master in: the
# boot step, waiting for the master's device unit, sees the clocks as set.
# The names /dev/rtc-drifter and /dev/rtc-master come from the package's
# example udev rule, installed as shipped.
. /systest/guest-report.sh
fail_setup() { echo "@@SETUP-FAILED $*"; exit 1; }

# rtc_node SUFFIX: the /dev node of the RTC whose device name ends in SUFFIX.
rtc_node() {
    for r in /sys/class/rtc/rtc*; do
        case "$(readlink "$r/device")" in
            *"$1") echo "/dev/${r##*/}"; return 0 ;;
        esac
    done
    return 1
}
# wait_for PATH: until udev has made it (10 s at most).
wait_for() {
    n=0
    while [ ! -e "$1" ] && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
    [ -e "$1" ]
}

val uptime_clocks "$(cut -d' ' -f1 /proc/uptime)"
adapter= n=0
while [ -z "$adapter" ] && [ $n -lt 600 ]; do
    for a in /sys/bus/i2c/devices/i2c-*; do
        case "$(readlink -f "$a")" in *1c160000.i2c*) adapter=$a ;; esac
    done
    [ -n "$adapter" ] || { sleep 0.1; n=$((n + 1)); }
done
[ -n "$adapter" ] || fail_setup "no I2C adapter at 1c160000 (udev did not load i2c-versatile?)"
val i2c_module "$(grep -c '^i2c_versatile ' /proc/modules)"
pl031=$(rtc_node 1c170000.rtc) || fail_setup "no PL031"
echo "ds1338 0x68" > "$adapter/new_device"
wait_for /dev/rtc-drifter || fail_setup "udev made no /dev/rtc-drifter"
run shift /systest/rtcprobe shift /dev/rtc-drifter "$pl031" 100
date -u -s @1000000000 >/dev/null || fail_setup "cannot set the system clock back"
val system_clock_before_keeper "$(date +%s)"
val uptime_master_plugged "$(cut -d' ' -f1 /proc/uptime)"
# The boot without the master: its chip is declared but not there (the
# driver's probe finds nothing on the bus), and no /dev/rtc-master comes.
echo "ds1338 0x69" > "$adapter/new_device"
if grep -q 'systest.boot=systemd-absent' /proc/cmdline; then
    val master_plugged absent
    exit 0
fi
wait_for /dev/rtc-master || fail_setup "udev made no /dev/rtc-master"
val drifter "$(readlink -f /dev/rtc-drifter)"
val master "$(readlink -f /dev/rtc-master)"
