#!/bin/sh
# Fails when the man page $1 draws any warning from mandoc's checker, from groff
# with all warnings on, or from man-db rendering it.
set -eu
page=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
mandoc -T lint -W warning "$page" >"$out" 2>&1 || status=1
groff -ww -z -man "$page" >>"$out" 2>&1 || status=1
MANWIDTH=80 man --warnings -l "$page" 2>>"$out" >/dev/null || status=1
if [ -s "$out" ] || [ $status -ne 0 ]; then
  cat "$out"
  echo "man page $page is not clean"
  exit 1
fi
echo "$page renders without warnings"
