#!/usr/bin/env bash
# clockdrift-keeper on a simulated device for four weeks of daily boots, beside
# hwclock alone on the same device: the master plugged in for the first three
# days, then away; a drifter that gains 3.7 s a day; a system clock 25 ppm
# fast. A table of the system clock's error after each boot and while up, and
# a plot of it (build/demo/out/keeper/keeper-vs-hwclock.png). Expects the demo
# build (scripts/demo.sh makes it).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/demo/lib/sandbox.sh"
sandbox_init "$root" keeper
sandbox_check

echo "== clockdrift-keeper: four weeks of boots, the master there for the first three days"
echo "   each morning: boot, 'clockdrift-keeper boot', six hours up with 'clockdrift-keeper periodic'"
echo "   at minute 17 of each hour; beside it the same device with hwclock alone"
echo "   (the drifter from the master when it is there, the system clock from the drifter at boot)"
python3 -B "$root/scripts/demo/keeper_life.py" --source "$root" --build "$build" --out "$out"
