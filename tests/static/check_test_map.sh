#!/bin/sh
# Keeps TESTS_DIR/README.md, the map of the tests, true: fails when a test file
# below TESTS_DIR (*.cpp, *.py, *.sh) is not named there as its path below
# TESTS_DIR in backquotes (`clockdrift/e2e_sync_test.cpp`), and when a file the
# map names so (*.cpp, *.py, *.sh, *.h; below TESTS_DIR, or from ../) does not
# exist. A file added, moved, renamed or removed without its line in the map
# fails here.
#
#   check_test_map.sh TESTS_DIR
set -eu
tests=$1
map=$tests/README.md
if [ ! -f "$map" ]; then
  echo "no map: $map is missing"
  exit 1
fi
cd "$tests"
files=$(find . -type f \( -name '*.cpp' -o -name '*.py' -o -name '*.sh' \) | sed 's|^\./||' | sort)
if [ -z "$files" ]; then
  echo "no test files found below $tests"
  exit 1
fi
total=0
missing=0
for file in $files; do
  total=$((total + 1))
  if ! grep -qF "\`$file\`" README.md; then
    echo "tests/$file is not named in tests/README.md"
    missing=$((missing + 1))
  fi
done
named=$(grep -o '`[^` ]*\.\(cpp\|py\|sh\|h\)`' README.md | tr -d '`' | sort -u)
stale=0
for file in $named; do
  if [ ! -e "$file" ]; then
    echo "tests/README.md names $file, which does not exist"
    stale=$((stale + 1))
  fi
done
echo "$total test files, $missing not in the map; $stale named in the map that do not exist"
[ "$missing" -eq 0 ] && [ "$stale" -eq 0 ]
