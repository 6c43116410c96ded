#!/bin/sh
# The installed package's man pages are where man finds them, and render cleanly.
set -eu
for page in 8:clockdrift 1:fbprogress 8:clockdrift-keeper; do
  section=${page%%:*} name=${page#*:}
  path=$(man -w "$section" "$name")
  echo "$name($section): $path"
  [ "$path" = "/usr/share/man/man$section/$name.$section.gz" ] || { echo "unexpected path"; exit 1; }
  warnings=$(MANWIDTH=80 man --warnings "$section" "$name" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$warnings"; exit 1; }
done
