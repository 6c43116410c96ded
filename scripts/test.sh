#!/usr/bin/env bash
# Runs the whole test suite: installs what it needs, then runs every stage in
# scripts/stages/ in name order. Each stage is a script that builds and tests
# one configuration; the closing line sums the ctest results of all stages.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh || { echo "dependency installation failed"; exit 1; }

logdir=$(mktemp -d)
failed_stages=()
for stage in scripts/stages/*.sh; do
  name=$(basename "$stage" .sh)
  [ -n "${STAGES:-}" ] && [[ " $STAGES " != *" $name "* ]] && continue
  echo "=== stage $name"
  if ! bash "$stage" 2>&1 | tee "$logdir/$name.log"; then
    failed_stages+=("$name")
  fi
done

# ctest prints "N% tests passed, F tests failed out of T" per run, and after
# it lists the tests that did not run, a skipped one as "  N - NAME (Skipped)":
# these count among the T and are not failed, so they come off the passed.
read -r passed failed skipped < <(cat "$logdir"/*.log 2>/dev/null |
  awk '/^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+/ {f += $4; t += $NF}
       /^[[:space:]]*[0-9]+ - .* \(Skipped\)$/ {s++}
       END {print t - f - s, f + 0, s + 0}')
if [ ${#failed_stages[@]} -ne 0 ]; then
  echo "failed stages: ${failed_stages[*]}"
  [ "$failed" -eq 0 ] && failed=${#failed_stages[@]}
fi
echo "tests: $passed passed, $failed failed, $skipped skipped"
[ ${#failed_stages[@]} -eq 0 ] && [ "$failed" -eq 0 ]
