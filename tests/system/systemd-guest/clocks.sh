#!/bin/sh
# The systemd guest's clocks before the keeper's boot unit runs
# (systest-clocks.service): the two ds1338 on the I2C bus as drifter and
# master under the stable names a device's udev rules give them, the drifter
# 100 s ahead of the master, and the system clock wrong by 25 years, so that
# only a clock set from the RTCs can put it right.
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

val uptime_clocks "$(cut -d' ' -f1 /proc/uptime)"
adapter=
for a in /sys/bus/i2c/devices/i2c-*; do
    case "$(readlink -f "$a")" in *1c160000.i2c*) adapter=$a ;; esac
done
[ -n "$adapter" ] || fail_setup "no I2C adapter at 1c160000 (i2c-versatile not loaded?)"
echo "ds1338 0x68" > "$adapter/new_device"
echo "ds1338 0x69" > "$adapter/new_device"
bus=${adapter##*i2c-}
DRIFTER=; MASTER=; n=0
while { [ -z "$DRIFTER" ] || [ -z "$MASTER" ] || [ ! -e "$DRIFTER" ] || [ ! -e "$MASTER" ]; } && [ $n -lt 100 ]; do
    sleep 0.1; n=$((n + 1))
    DRIFTER=$(rtc_node "$bus-0068"); MASTER=$(rtc_node "$bus-0069")
done
[ -e "$DRIFTER" ] && [ -e "$MASTER" ] || fail_setup "RTC nodes missing (drifter '$DRIFTER', master '$MASTER')"
ln -sf "$DRIFTER" /dev/rtc-drifter
ln -sf "$MASTER" /dev/rtc-master
val drifter "$DRIFTER"
val master "$MASTER"

run shift /systest/rtcprobe shift /dev/rtc-drifter /dev/rtc-master 100
date -u -s @1000000000 >/dev/null || fail_setup "cannot set the system clock back"
val system_clock_before_keeper "$(date +%s)"
