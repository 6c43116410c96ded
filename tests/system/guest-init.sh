#!/bin/busybox sh
# /init of the system-test guest: Debian's ARMv7 kernel under qemu-system-arm.
# Loads the drivers, creates the RTC nodes on the emulated I2C bus, runs the
# ARMv7 binaries against the kernel's RTC drivers and framebuffer, and reports
# on the serial console in the lines of guest-lib.sh.
. /guest-lib.sh
STATE=/run/clockdrift.state
# The first boot runs everything with the master; the second boot, without
# the master chip, runs the lifecycle's boot step on the state the first left.
BOOT=first
for word in $(cat /proc/cmdline); do
    case $word in systest.boot=*) BOOT=${word#systest.boot=} ;; esac
done

fail_setup() { echo "@@SETUP-FAILED $*"; echo "@@DONE"; reboot -f; }

# rtc_node SUFFIX: the /dev node of the RTC whose device name ends in SUFFIX.
rtc_node() {
    for r in /sys/class/rtc/rtc*; do
        case "$(readlink "$r/device")" in
            *"$1") echo "/dev/${r##*/}"; return 0 ;;
        esac
    done
    return 1
}

wait_for() {  # wait_for PATH: up to ten seconds
    n=0
    while [ ! -e "$1" ] && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
    [ -e "$1" ]
}

val uptime_init "$(cut -d' ' -f1 /proc/uptime)"
val kernel "$(uname -r)"
for m in $(cat /modules/order); do
    insmod "/modules/$m" || fail_setup "insmod $m"
done

# The RTC chips hang on the versatile I2C controller at 0x1c160000: 0x68 is
# the drifter, 0x69 the master, both driven as the ds1338 they are. The third
# chip, at 0x6a, is driven as its cousin the ds1340, which keeps its
# oscillator-fault flag in register 9, plain memory on the emulated chip: the
# read-failure check sets that flag.
adapter=
for a in /sys/bus/i2c/devices/i2c-*; do
    case "$(readlink -f "$a")" in *1c160000.i2c*) adapter=$a ;; esac
done
[ -n "$adapter" ] || fail_setup "no I2C adapter at 1c160000"
echo "ds1338 0x68" > "$adapter/new_device"
[ "$BOOT" = second ] || echo "ds1338 0x69" > "$adapter/new_device"
echo "ds1340 0x6a" > "$adapter/new_device"
bus=${adapter##*i2c-}
DRIFTER=; MASTER=; FAULTY=; n=0
while [ -z "$FAULTY" ] && [ $n -lt 100 ]; do
    sleep 0.1; n=$((n + 1))
    DRIFTER=$(rtc_node "$bus-0068"); MASTER=$(rtc_node "$bus-0069"); FAULTY=$(rtc_node "$bus-006a")
done
PL031=$(rtc_node 1c170000.rtc)
nodes="$DRIFTER $FAULTY $PL031"
[ "$BOOT" = second ] || nodes="$nodes $MASTER"
for node in $nodes; do
    wait_for "$node" || fail_setup "RTC node missing ($DRIFTER $MASTER $FAULTY $PL031)"
done
wait_for /dev/fb0 || fail_setup "no /dev/fb0"
wait_for "/dev/i2c-$bus" || fail_setup "no /dev/i2c-$bus"
# The framebuffer console would draw on the screen under test.
for b in /sys/class/vtconsole/vtcon*/bind; do echo 0 > "$b" 2>/dev/null; done
echo 1 > /proc/sys/kernel/printk

val drifter "$DRIFTER"
val master "$MASTER"
val faulty "$FAULTY"
val pl031 "$PL031"
val fb_name "$(cat /sys/class/graphics/fb0/name)"
val fb_virtual_size "$(cat /sys/class/graphics/fb0/virtual_size)"
val fb_bits_per_pixel "$(cat /sys/class/graphics/fb0/bits_per_pixel)"
val fb_stride "$(cat /sys/class/graphics/fb0/stride)"
val uptime_ready "$(cut -d' ' -f1 /proc/uptime)"
val boot "$BOOT"
echo "@@READY"

# --- the lifecycle, clockdrift-keeper, over two boots ---------------------
# Stable names for the two roles, as udev rules give them on a device: in the
# second boot there is no master chip, so no /dev/rtc-master.
keeper_setup() {
    ln -sf "$DRIFTER" /dev/rtc-drifter
    [ -n "$MASTER" ] && ln -sf "$MASTER" /dev/rtc-master
    mkdir -p /state
    wait_for /dev/vda || val lc_blocks "$(ls /sys/block | tr '\n' ' ') $(dmesg | grep -i virtio | tr '\n' ' ')"
    mount -t ext2 /dev/vda /state ||
        { val lifecycle_mount "failed: $(grep -w ext. /proc/filesystems | tr '\n\t' '  ') $(dmesg | tail -n 3 | tr '\n' ' ')"; return 1; }
    printf '%s\n' DRIFTER=/dev/rtc-drifter MASTER=/dev/rtc-master \
        STATE=/state/clockdrift/rtcsync > /run/keeper.conf
    KEEPER_STATE=/state/clockdrift/rtcsync
}
keeper() { run "$1" "$TOOLS/clockdrift-keeper" -c /run/keeper.conf "$2"; }
# one_line FILE: the file's lines joined by '|', for one @@VAL line.
one_line() { tr '\n' '|' < "$1"; }

# First boot: the system clock at 1970 and the drifter 100 s ahead; the boot
# step must set the system clock from the master and write the drifter; the
# periodic step adds a measurement, too short a span to give a drift.
lifecycle_first() {
    keeper_setup || return
    date -u -s @0 >/dev/null
    run lc_shift "$TOOLS/rtcprobe" shift "$DRIFTER" "$MASTER" 100
    keeper lc_boot1 boot
    run lc_system_at_master "$TOOLS/rtcprobe" systime "$MASTER"
    run lc_diff_after_boot1 "$TOOLS/clockdrift" -diff "$DRIFTER" "$MASTER"
    val lc_state1 "$(cat "$KEEPER_STATE")"
    val lc_keeper1 "$(one_line "$KEEPER_STATE.keeper")"
    val lc_folder "$(ls -ld /state/clockdrift | cut -c1-10)"
    keeper lc_periodic1 periodic
    val lc_keeper_periodic "$(one_line "$KEEPER_STATE.keeper")"
    # A drifter that gains 20 s a day, as if measured for 12 hours up to a
    # day ago: the history's measurements are replaced by that course. The
    # second boot sets the drifter 20 s ahead, where that course has taken
    # it by then, and must take the 20 s off again.
    now=$(date +%s)
    grep -v '^point ' "$KEEPER_STATE.keeper" > /run/keeper.forged
    awk -v end=$((now - 86400)) 'BEGIN {
        for (k = 0; k <= 12; k++)
            printf "point %.6f %.6f 0 -1.000000\n", end - (12 - k) * 3600, -(12 - k) * 3600 * 20 / 86400
    }' >> /run/keeper.forged
    cat /run/keeper.forged > "$KEEPER_STATE.keeper"
    val lc_keeper_for_second "$(one_line "$KEEPER_STATE.keeper")"
    umount /state
}

# Second boot, no master: the system clock from the drifter less the offset
# its course gives for now. QEMU's chips start each boot on the host's time,
# so the day's gain is put on the drifter here, against the PL031 (which
# keeps the host's time too, and is the true time the clock is checked
# against).
lifecycle_second() {
    keeper_setup || return
    run lc_shift_drift "$TOOLS/rtcprobe" shift "$DRIFTER" "$PL031" 20
    val lc_state_before "$(cat "$KEEPER_STATE")"
    val lc_keeper_before "$(one_line "$KEEPER_STATE.keeper")"
    date -u -s @0 >/dev/null
    keeper lc_boot2 boot
    run lc_system_at_pl031 "$TOOLS/rtcprobe" systime "$PL031"
    run lc_system_at_drifter "$TOOLS/rtcprobe" systime "$DRIFTER"
    val lc_state_after "$(cat "$KEEPER_STATE")"
    val lc_keeper_after "$(one_line "$KEEPER_STATE.keeper")"
    umount /state
}

# The init script as a busybox image runs it (/etc/init.d/S05clockdrift-keeper,
# the keeper in /usr/sbin, its configuration in /etc/default), with busybox
# syslogd keeping the system log: the boot step's lines go to standard error
# (the console) and to syslog. Its state on tmpfs: the disk's is checked above.
init_script_syslog() {
    mkdir -p /usr/sbin /etc/default /var/log /run/initscript
    ln -sf "$TOOLS/clockdrift-keeper" /usr/sbin/clockdrift-keeper
    printf '%s\n' DRIFTER=/dev/rtc-drifter MASTER=/dev/rtc-master STATE=/run/initscript/rtcsync \
        > /etc/default/clockdrift-keeper
    syslogd -O /var/log/messages || { val syslogd failed; return; }
    run init_start /etc/init.d/S05clockdrift-keeper start
    # syslogd writes what it receives at once; a second for it to be scheduled.
    n=0
    while ! grep -q clockdrift-keeper /var/log/messages 2>/dev/null && [ $n -lt 10 ]; do
        sleep 0.1; n=$((n + 1))
    done
    run init_messages cat /var/log/messages
    killall syslogd
}

if [ "$BOOT" = second ]; then
    lifecycle_second
    init_script_syslog
    echo "@@DONE"
    sync
    reboot -f
fi

# --- fbprogress on the kernel's framebuffer -------------------------------
COLOUR='#ff8000'
cat /pattern.raw > /dev/fb0
shot pattern
for current in 0 37 100; do
    run "fb_$current" "$TOOLS/fbprogress" -col "$COLOUR" "$current" 100
    shot "bar-$current"
done
run fb_no_device "$TOOLS/fbprogress" -fb /dev/nonexistent-fb -col "$COLOUR" 3 10
run fb_not_a_framebuffer "$TOOLS/fbprogress" -fb "$PL031" -col "$COLOUR" 3 10
shot after-errors

# --- clockdrift against the kernel's RTC drivers --------------------------
run readtime "$TOOLS/rtcprobe" readtime "$MASTER" 50
val date_before_print "$(date +%s)"
run print "$TOOLS/clockdrift" -print "$DRIFTER" "$MASTER"
run print_pl031 "$TOOLS/clockdrift" -print "$PL031"
val date_print "$(date +%s)"

# The drifter a known whole number of seconds ahead of the master.
run shift_ahead "$TOOLS/rtcprobe" shift "$DRIFTER" "$MASTER" 7
run diff_ahead "$TOOLS/clockdrift" -diff "$DRIFTER" "$MASTER"
# The PL031 as the master, against the same drifter.
run diff_pl031 "$TOOLS/clockdrift" -diff "$DRIFTER" "$PL031"

# -sync with a state file on tmpfs, then -diff.
rm -f "$STATE"
val date_before_sync "$(date +%s)"
run sync "$TOOLS/clockdrift" -r "$STATE" -w "$STATE" -sync "$DRIFTER" "$MASTER"
val date_after_sync "$(date +%s)"
val state_after_sync "$(cat "$STATE")"
run diff_after_sync "$TOOLS/clockdrift" -diff "$DRIFTER" "$MASTER"

# The drifter gains 3 seconds; -update estimates the drift from the state file.
run shift_gain "$TOOLS/rtcprobe" shift "$DRIFTER" "$MASTER" 3
sleep 2
val date_before_update "$(date +%s)"
run update "$TOOLS/clockdrift" -r "$STATE" -w "$STATE" -update "$DRIFTER" "$MASTER"
val date_after_update "$(date +%s)"
val state_after_update "$(cat "$STATE")"

# -adjust writes the drift-corrected time into the drifter; -diff shows where it landed.
val date_before_adjust "$(date +%s)"
run adjust "$TOOLS/clockdrift" -r "$STATE" -w "$STATE" -adjust "$DRIFTER" "$MASTER"
val date_after_adjust "$(date +%s)"
val state_after_adjust "$(cat "$STATE")"
run diff_after_adjust "$TOOLS/clockdrift" -diff "$DRIFTER" "$MASTER"

# -adjust at a rate of exactly 0.5 (a drift of -43200 s a day, the sync 100 s
# ago): the drifter must land at sync time + 2 x (master - sync time), an
# exact, even step from the sync time.
echo "-43200.000000 $(($(date +%s) - 100)) 0.000000" > /run/rate.state
val state_rate "$(cat /run/rate.state)"
val date_before_adjust_rate "$(date +%s)"
run adjust_rate "$TOOLS/clockdrift" -r /run/rate.state -w /run/rate.saved -adjust "$DRIFTER" "$MASTER"
val date_after_adjust_rate "$(date +%s)"
val state_rate_saved "$(cat /run/rate.saved)"
run diff_after_adjust_rate "$TOOLS/clockdrift" -diff "$DRIFTER" "$MASTER"

# A node that does not exist.
MISSING=/dev/rtc-missing
run missing_diff "$TOOLS/clockdrift" -diff "$MISSING" "$MASTER"
run missing_print "$TOOLS/clockdrift" -print "$MISSING"
run missing_sync "$TOOLS/clockdrift" -sync "$MISSING" "$MASTER"

# A read failure: the kernel's ds1340 driver refuses to read a chip whose
# oscillator fault flag (bit 7 of register 9) is set.
run fault_inject i2cset -f -y "$bus" 0x6a 9 0x80
run fault_precondition hwclock -r -f "$FAULTY"
run fault_drifter "$TOOLS/clockdrift" -diff "$FAULTY" "$MASTER" -print
run fault_master "$TOOLS/clockdrift" -diff "$DRIFTER" "$FAULTY" -print

lifecycle_first

val uptime_done "$(cut -d' ' -f1 /proc/uptime)"
echo "@@DONE"
sync
reboot -f
