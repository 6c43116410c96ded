#!/bin/sh
# The man pages of the package unpacked in $1: each is where man finds it in
# the package's manual tree, and renders without a warning.
#   check_man_pages.sh ROOT
set -eu
root=$1
manual=$root/usr/share/man
for page in 8:clockdrift 1:fbprogress 8:clockdrift-keeper; do
  section=${page%%:*} name=${page#*:}
  path=$(man -M "$manual" -w "$section" "$name") || { echo "man finds no $name($section) in $manual"; exit 1; }
  echo "$name($section): $path"
  [ "$path" = "$manual/man$section/$name.$section.gz" ] || { echo "unexpected path"; exit 1; }
  warnings=$(MANWIDTH=80 man --warnings -l "$path" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$warnings"; exit 1; }
done
