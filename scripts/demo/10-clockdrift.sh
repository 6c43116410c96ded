#!/usr/bin/env bash
# clockdrift on two simulated RTCs: a master that keeps the right time and a
# drifter that gains 2.5 seconds a day and starts 3.7 seconds behind. The
# simulator's virtual clock makes the days pass in an instant.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tool=$root/build/host/clockdrift/clockdrift
sim=$root/build/host/sim/libdevsim.so
[ -x "$tool" ] && [ -f "$sim" ] || { echo "build the host preset first (scripts/demo.sh does)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
drifter=$work/rtc-drifter master=$work/rtc-master state=$work/rtcsync

# Day 0, 2023-11-14 22:13:20 UTC (virtual time).
clocks() {
  cat > "$work/devsim.conf" <<CONF
clock virtual start=$1 step=0.00001
rtc $drifter time=1699999996.3 at=1700000000.0 rate=2.5
rtc $master
CONF
}

run() {
  echo "\$ clockdrift $*" | sed "s|$work/||g"
  DEVSIM_CONFIG=$work/devsim.conf LD_PRELOAD=$sim "$tool" "$@" 2>&1 | sed "s|$work/||g"
}

show_state() {
  echo "  state file: $(cat "$state" 2>/dev/null || echo '(none)')"
}

show_sets() {
  grep '^set ' "$work/devsim.conf.log" 2>/dev/null | tail -n "$1" |
    awk -v w="$work/" '{sub(w, "", $2); sub("wall=", "", $4);
      printf "  simulator: %s set to %s at wall-clock time %s\n", $2, $3, $4}'
}

echo "== clockdrift demo: drifter gains 2.5 s/day and starts 3.7 s behind the master"
clocks 1700000000.25
echo; echo "-- both clocks, each read the instant its seconds change"
run -print "$drifter" "$master"
echo; echo "-- how far the drifter is ahead of the master (negative: behind)"
run -diff "$drifter" "$master"
echo; echo "-- copy the master's time into the drifter and record the sync"
run -sync -r "$state" -w "$state" "$drifter" "$master"
show_sets 1
show_state
run -diff "$drifter" "$master"

clocks 1700432000.25
echo; echo "-- five days later: the drifter has gained about 12.5 s"
run -diff "$drifter" "$master"
echo; echo "-- estimate the drift from the offset change since the sync"
run -update -r "$state" -w "$state" "$drifter" "$master"
show_state
echo; echo "-- -adjust: the master's reading, divided by the drift's rate since the sync, into the drifter"
run -adjust -r "$state" -w "$state" "$drifter" "$master"
show_sets 1
show_state
run -diff "$drifter" "$master"
