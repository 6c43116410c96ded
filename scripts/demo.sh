#!/usr/bin/env bash
# The tools' main job on simulated devices: installs what it needs, builds,
# then runs each demo in scripts/demo/ in name order.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host >/dev/null
for demo in scripts/demo/*.sh; do
  bash "$demo"
done
