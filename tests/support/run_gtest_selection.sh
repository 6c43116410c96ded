#!/bin/sh
# Runs the cases of a GoogleTest program that a filter selects, and fails when
# any positive pattern of the filter selects no case: a suite that is renamed or
# moved must fail its run, not leave it passing with less (or nothing) run.
#
# usage: run_gtest_selection.sh PROGRAM FILTER
#   FILTER is --gtest_filter's syntax: POSITIVE[:POSITIVE...][-NEGATIVE[:NEGATIVE...]]
set -eu
program=$1
filter=$2
case $filter in
  *-*) positives=${filter%%-*} negatives=-${filter#*-} ;;
  *) positives=$filter negatives= ;;
esac

# --gtest_list_tests prints "Suite." lines and an indented line per case.
old_ifs=$IFS
IFS=:
for pattern in $positives; do
  IFS=$old_ifs
  cases=$("$program" --gtest_list_tests "--gtest_filter=$pattern$negatives" | grep -c '^  ' || true)
  if [ "$cases" -eq 0 ]; then
    echo "selection pattern '$pattern' matches no test of $program" >&2
    exit 1
  fi
done
IFS=$old_ifs

exec "$program" "--gtest_filter=$filter"
