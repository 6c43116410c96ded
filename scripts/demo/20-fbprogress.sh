#!/usr/bin/env bash
# fbprogress on a simulated 800x480 framebuffer: a boot script's loop from 0 to
# 100, then a picture of the last frame (docs/images/fbprogress-sim.png, shown
# in the README). Expects the host build (scripts/demo.sh makes it).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/host
fbprogress=$build/fbprogress/fbprogress
devsim=$build/sim/libdevsim.so
fb2png=$build/tools/fb2png/fb2png
picture=$root/docs/images/fbprogress-sim.png

work=$build/demo/fbprogress
rm -rf "$work"
mkdir -p "$work" "$(dirname "$picture")"
echo "fb /dev/fb0 800x480 $work/fb0.raw" > "$work/devsim.conf"
# A boot screen's background, so that the picture shows what the bar leaves alone.
perl -e 'print pack("V", 0x00203040) x (800 * 480)' > "$work/fb0.raw"

on_sim() { DEVSIM_CONFIG=$work/devsim.conf LD_PRELOAD=$devsim "$@"; }

echo "== fbprogress: a loop from 0 to 100 into a simulated 800x480 framebuffer (/dev/fb0)"
for i in $(seq 0 100); do
  on_sim "$fbprogress" -col '#3080ff' "$i" 100
done
echo "   101 runs: $(grep -c '^fb-open' "$work/devsim.conf.log") opens," \
     "$(grep -c '^fb-munmap' "$work/devsim.conf.log") mappings released," \
     "$(grep -c '^fb-close' "$work/devsim.conf.log") closes in all"
echo "   calls of the last run on the device:"
grep '^fb-' "$work/devsim.conf.log" | tail -5 | sed 's/^/     /'

"$fb2png" 800 480 "$work/fb0.raw" "$picture"
echo "   last frame: ${picture#"$root"/}"

echo "== what a script sees when something is wrong"
show() {
  local status=0
  on_sim "$fbprogress" "$@" 2>"$work/err" || status=$?
  printf '   fbprogress %-22s -> status %3d: %s\n' "$*" "$status" "$(tr -d '\n' < "$work/err")"
}
show -col '#zz' 3 10
show 3 0
show -fb /dev/fb9 3 10
