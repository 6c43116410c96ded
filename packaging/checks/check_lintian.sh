#!/bin/sh
# lintian on package $1, every tag shown (informational and pedantic ones
# too): the package passes only when lintian has nothing to say.
set -eu
deb=$1
[ -f "$deb" ] || { echo "$deb: no such package"; exit 1; }
# lintian refuses nothing as root, but says so on standard error.
tags=$(lintian --info --pedantic --display-experimental --tag-display-limit 0 "$deb" 2>&1 |
  grep -v 'running with root privileges is not recommended' || true)
if [ -n "$tags" ]; then
  echo "$tags"
  echo "$deb: lintian reports the tags above"
  exit 1
fi
echo "$deb: lintian reports nothing"
