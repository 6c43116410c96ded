#!/usr/bin/env bash
# The tools' main job on simulated devices: installs what it needs (the
# packages of scripts/deps/demo.txt alone), builds the tools, the simulator
# and fb2png without the tests (preset demo, build/demo), then runs each demo
# in scripts/demo/ in name order. Everything they write lies in
# build/demo/out/, one folder per demo; nothing of the source tree changes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh demo
cmake --preset demo >/dev/null
cmake --build --preset demo >/dev/null
for demo in scripts/demo/*.sh; do
  bash "$demo"
  echo
done
echo "== the demos' files, the plots among them: build/demo/out/"
