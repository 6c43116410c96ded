#!/usr/bin/env bash
# clockdrift on two simulated RTCs, /dev/rtc0 the drifter and /dev/rtc1 the
# master: the master keeps the right time, the drifter gains 2.5 seconds a day
# and starts 3.7 seconds behind. The simulator's virtual clock makes the days
# pass in an instant. Each command is shown as a user would type it on the
# device; the state file lies in the current folder, build/demo/out/clockdrift,
# beside the simulator's configuration, state and log.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/demo/lib/sandbox.sh"
sandbox_init "$root" clockdrift
tool=$build/clockdrift/clockdrift
sandbox_check
cd "$out"
config=$out/devsim.conf

# Day 0 is 2023-11-14 22:13:20 UTC (virtual time); a later start moves the
# simulated world forward to it.
clocks() {
  cat > "$config" <<CONF
clock virtual start=$1 step=0.00001
rtc /dev/rtc0 time=1699999996.3 at=1700000000.0 rate=2.5
rtc /dev/rtc1
CONF
}

run() {
  echo "\$ clockdrift $(shown_args "$@")"
  on_sim "$config" "$tool" "$@" 2>&1
}

show_state() {
  echo "  state file rtcsync: $(cat rtcsync 2>/dev/null || echo '(none)')"
}

show_sets() {
  grep '^set ' "$config.log" 2>/dev/null | tail -n "$1" |
    awk '{sub("wall=", "", $4);
      printf "  simulator: %s set to %s at true time %s\n", $2, $3, $4}'
}

echo "== clockdrift demo: the drifter /dev/rtc0 gains 2.5 s/day and starts 3.7 s behind the master /dev/rtc1"
clocks 1700000000.25
echo; echo "-- both clocks, each read the instant its seconds change"
run -print /dev/rtc0 /dev/rtc1
echo; echo "-- how far the drifter is ahead of the master (negative: behind)"
run -diff /dev/rtc0 /dev/rtc1
echo; echo "-- copy the master's time into the drifter and record the sync"
run -sync -r rtcsync -w rtcsync /dev/rtc0 /dev/rtc1
show_sets 1
show_state
run -diff /dev/rtc0 /dev/rtc1

clocks 1700432000.25
echo; echo "-- five days later: the drifter has gained about 12.5 s"
run -diff /dev/rtc0 /dev/rtc1
echo; echo "-- estimate the drift from the offset change since the sync"
run -update -r rtcsync -w rtcsync /dev/rtc0 /dev/rtc1
show_state
echo; echo "-- a boot without the master: the drifter's own reading, less the drift since the sync, into the drifter"
run -adjust -r rtcsync /dev/rtc0 /dev/rtc0
show_sets 1
echo; echo "-- the drifter against the master after the correction (an RTC takes whole seconds only)"
run -diff /dev/rtc0 /dev/rtc1
echo; echo "   the state file and the simulator's log: $(shown_path "$out")/"
