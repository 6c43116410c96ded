#!/bin/sh
# What the README and clockdrift-keeper(8) advise to keep hwclock off the
# drifter, tried on this machine's own programs under the device simulator
# (library $1): Debian's /etc/init.d/hwclock.sh run as at
# shutdown ("stop") with each setting of /etc/default/hwclock, and busybox's
# hwclock applet as an init script calls it. The script runs from a copy whose
# only change is where it reads its settings (and that it does not see this
# machine's init system); /dev/rtc0, the drifter, and /dev/rtc1 are simulated.
# Run as root, everything runs as nobody without the right to set a clock,
# so no file of the machine (/etc/adjtime) and no clock can change.
set -eu
devsim=$1
script=/etc/init.d/hwclock.sh
[ -f "$script" ] || { echo "no $script here (util-linux-extra): nothing to try"; exit 77; }
busybox=$(command -v busybox || true)
[ -n "$busybox" ] || { echo "busybox is not installed (scripts/deps/target.txt)"; exit 77; }

# A folder of its own that nobody can reach whatever the build tree's folders
# allow, holding the script's copy and the simulator.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$devsim" "$work/libdevsim.so"
chmod 755 "$work/libdevsim.so"
sed -e "s|/etc/default/hwclock|$work/default-hwclock|g" -e "s|/etc/default/rcS|$work/rcS|g" \
    -e "s|/run/systemd/system|$work/no-systemd|g" "$script" >"$work/hwclock.sh"
chmod 755 "$work/hwclock.sh"
if [ "$(id -u)" = 0 ]; then
  as_user="setpriv --reuid=nobody --regid=nogroup --clear-groups --bounding-set=-sys_time --"
else
  as_user=""
fi

# run SETTINGS COMMAND...: COMMAND under a fresh simulated world whose drifter
# and master both show 2020-09-13; prints the RTCs that were set.
run() {
  sim=$work/sim
  rm -rf "$sim"
  mkdir "$sim"
  printf 'clock virtual start=1700000000.25\nrtc /dev/rtc0 time=1600000000\nrtc /dev/rtc1 time=1600000000\n' \
    >"$sim/devsim.conf"
  printf '%s\n' "$1" >"$work/default-hwclock"
  [ "$(id -u)" != 0 ] || chown -R nobody "$sim"
  shift
  # shellcheck disable=SC2086
  $as_user env DEVSIM_CONFIG="$sim/devsim.conf" LD_PRELOAD="$work/libdevsim.so" "$@" >"$sim/out" 2>&1 || true
  awk '$1 == "set" {print $2}' "$sim/devsim.conf.log" 2>/dev/null | sort -u | tr '\n' ' '
}

# what runs | /etc/default/hwclock | RTCs written
failures=0
check() {
  written=$(run "$2" $1)
  echo "$1 with '$2': writes ${written:-nothing}"
  sed 's/^/    /' "$work/sim/out"
  [ "$written" = "$3" ] || { echo "  expected ${3:-nothing}"; failures=$((failures + 1)); }
}
check "sh $work/hwclock.sh stop" "" "/dev/rtc0 "
check "sh $work/hwclock.sh stop" "HWCLOCKACCESS=no" "/dev/rtc0 "
check "sh $work/hwclock.sh stop" "HCTOSYS_DEVICE=none" ""
check "sh $work/hwclock.sh stop" "HCTOSYS_DEVICE=rtc1" "/dev/rtc1 "
check "$busybox hwclock -u -w" "" "/dev/rtc0 "
check "$busybox hwclock -u -w -f /dev/rtc1" "" "/dev/rtc1 "
[ $failures = 0 ] || { echo "$failures cases differ from the advice"; exit 1; }
echo "the advice holds for this machine's hwclock.sh and busybox hwclock"
