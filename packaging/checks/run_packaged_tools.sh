#!/bin/sh
# Runs the tools of an installed or unpacked package under the device
# simulator, as a boot script would run them: clockdrift syncs a simulated
# drifter from a simulated master and measures them, fbprogress draws into a
# simulated framebuffer.
#   run_packaged_tools.sh ROOT DEVSIM WORKDIR [EMULATOR...]
# ROOT is / for the installed package; EMULATOR (qemu-arm and its options)
# runs foreign binaries, with the simulator preloaded inside the emulator.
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
    DEVSIM_CONFIG=$config $emulator -E LD_PRELOAD="$devsim" "$@"
  else
    DEVSIM_CONFIG=$config LD_PRELOAD=$devsim "$@"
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
