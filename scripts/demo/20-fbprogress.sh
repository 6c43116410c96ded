#!/usr/bin/env bash
# fbprogress on a simulated 800x480 framebuffer at /dev/fb0: a boot script's
# loop from 0 to 100, then a picture of the last frame
# (build/demo/out/fbprogress/fbprogress-sim.png, as the README shows it).
# Expects the demo build (scripts/demo.sh makes it). Each command is shown as
# a user would type it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/demo/lib/sandbox.sh"
sandbox_init "$root" fbprogress
fbprogress=$build/fbprogress/fbprogress
fb2png=$build/tools/fb2png/fb2png
sandbox_check

picture=$out/fbprogress-sim.png
config=$out/devsim.conf
echo "fb /dev/fb0 800x480 $out/fb0.raw" > "$config"
# A boot screen's background, so that the picture shows what the bar leaves alone.
perl -e 'print pack("V", 0x00203040) x (800 * 480)' > "$out/fb0.raw"
err=$out/stderr

echo "== fbprogress: a loop from 0 to 100 into a simulated 800x480 framebuffer at /dev/fb0"
echo "\$ for i in \$(seq 0 100); do fbprogress -fb /dev/fb0 -col '#3080ff' \$i 100; done"
for i in $(seq 0 100); do
  on_sim "$config" "$fbprogress" -fb /dev/fb0 -col '#3080ff' "$i" 100
done
echo "   101 runs: $(grep -c '^fb-open' "$out/devsim.conf.log") opens," \
     "$(grep -c '^fb-munmap' "$out/devsim.conf.log") mappings released," \
     "$(grep -c '^fb-close' "$out/devsim.conf.log") closes in all"
echo "   calls of the last run on the device:"
grep '^fb-' "$out/devsim.conf.log" | tail -5 | sed 's/^/     /'

"$fb2png" 800 480 "$out/fb0.raw" "$picture"
echo "   last frame: $(shown_path "$picture")"

echo "== what a script sees when something is wrong"
show() {
  local status=0
  on_sim "$config" "$fbprogress" "$@" 2>"$err" || status=$?
  printf '   $ fbprogress %-22s -> status %3d: %s\n' "$(shown_args "$@")" "$status" "$(tr -d '\n' < "$err")"
}
show -col '#zz' 3 10
show 3 0
show -fb /dev/fb9 3 10
