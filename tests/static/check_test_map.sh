#!/bin/sh
# Fails when a test file below TESTS_DIR (*.cpp, *.py, *.sh) is not named in
# TESTS_DIR/README.md, the map of the tests: each file must appear there as
# its path below TESTS_DIR in backquotes (`clockdrift/e2e_sync_test.cpp`).
# A file added, moved or renamed without its line in the map fails here.
#
#   check_test_map.sh TESTS_DIR
set -eu
tests=$1
map=$tests/README.md
if [ ! -f "$map" ]; then
  echo "no map: $map is missing"
  exit 1
fi
files=$(cd "$tests" && find . -type f \( -name '*.cpp' -o -name '*.py' -o -name '*.sh' \) | sed 's|^\./||' | sort)
if [ -z "$files" ]; then
  echo "no test files found below $tests"
  exit 1
fi
total=0
missing=0
for file in $files; do
  total=$((total + 1))
  if ! grep -qF "\`$file\`" "$map"; then
    echo "tests/$file is not named in tests/README.md"
    missing=$((missing + 1))
  fi
done
echo "$total test files, $missing not in the map"
[ "$missing" -eq 0 ]
