#!/bin/sh
# Runs the tools of a package unpacked in ROOT under the device simulator, as
# a boot script would run them: clockdrift syncs a simulated drifter from a
# simulated master and measures them, fbprogress draws into a simulated
# framebuffer.
#   run_packaged_tools.sh ROOT DEVSIM WORKDIR [EMULATOR...]
# EMULATOR (qemu-arm and its options) runs foreign binaries, with the
# simulator preloaded inside the emulator. Every tool runs without
# CAP_SYS_TIME, so that a preload that did not take fails instead of setting
# this machine's clocks.
set -eu
root=$1 devsim=$2 work=$3
shift 3
emulator="$*"
clockdrift=$root/usr/sbin/clockdrift
fbprogress=$root/usr/bin/fbprogress
[ -f "$devsim" ] || { echo "no simulator library: '$devsim'"; exit 1; }
rm -rf "$work" && mkdir -p "$work"
fail() { echo "FAILED: $*"; exit 1; }

# Runs a packaged tool under the simulator with configuration $1.
run() {
  config=$1
  shift
  if [ -n "$emulator" ]; then
    DEVSIM_CONFIG=$config setpriv --bounding-set=-sys_time -- $emulator -E LD_PRELOAD="$devsim" "$@"
  else
    setpriv --bounding-set=-sys_time -- env DEVSIM_CONFIG="$config" LD_PRELOAD="$devsim" "$@"
  fi
}

# clockdrift: a master in 2040, a drifter years behind it. -sync sets the
# drifter and records the state; -diff then finds the half second that -sync
# leaves between them (the drifter is set half a second after the master's tick).
cat >"$work/rtc.conf" <<CONF
clock virtual step=0.0001 start=2208988800.25
rtc /sim/drifter time=946684800
rtc /sim/master
CONF
out=$(TZ=UTC run "$work/rtc.conf" "$clockdrift" -w "$work/rtcsync" -sync -diff /sim/drifter /sim/master) ||
  fail "clockdrift exited with $?"
echo "clockdrift -sync -diff: $out"
state=$(cat "$work/rtcsync")
echo "state file: $state"
echo "$out" | grep -Eqx -- '-0\.5000[0-9]{2}|-0\.4999[0-9]{2}' || fail "-diff printed '$out'"
echo "$state" | grep -Eqx '26\.500000 2208988802 0\.(5000|4999)[0-9]{2}' || fail "state file holds '$state'"
grep -q '^set /sim/drifter 2208988801 ' "$work/rtc.conf.log" || fail "the drifter was not set to the master's time"

# fbprogress: half a bar into an 800 x 480 framebuffer.
pixels=$work/fb0.pixels
head -c $((800 * 480 * 4)) /dev/zero | tr '\000' '\252' >"$pixels"   # sentinel 0xaaaaaaaa
echo "fb /sim/fb0 800x480 $pixels" >"$work/fb.conf"
run "$work/fb.conf" "$fbprogress" -fb /sim/fb0 -col '#00ff00' 50 100 || fail "fbprogress exited with $?"
pixel() { od -An -tx4 -j $((($2 * 800 + $1) * 4)) -N4 "$pixels" | tr -d ' '; }
expect() {
  got=$(pixel "$1" "$2")
  [ "$got" = "$3" ] || fail "fbprogress: pixel ($1, $2) is $got, expected $3"
}
expect 100 360 00ffffff   # frame, top line
expect 700 380 00ffffff   # frame, right line
expect 99 360 aaaaaaaa    # outermost corner, never painted
expect 103 364 0000ff00   # first column of the fill
expect 399 396 0000ff00   # last column of the fill: 50/100 of 592, plus one
expect 400 380 00000000   # the black rest of the track
expect 102 380 aaaaaaaa   # margin between frame and track
expect 0 0 aaaaaaaa       # outside the bar
echo "fbprogress drew 50/100 into the simulated framebuffer"
