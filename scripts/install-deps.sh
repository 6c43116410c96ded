#!/usr/bin/env bash
# Installs the Debian packages of the lists named as arguments (demo, base,
# target, ...: scripts/deps/NAME.txt), or of every list when none is named.
# One package a line, '#' starts a comment. Only packages that are missing are
# asked for, so nothing already installed is upgraded for its own sake.
#
#   scripts/install-deps.sh demo      what scripts/demo.sh needs
#   scripts/install-deps.sh           everything: build, tests, benchmarks
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=()
if [ $# -eq 0 ]; then
  lists=("$here"/deps/*.txt)
else
  for name in "$@"; do
    [ -f "$here/deps/$name.txt" ] || { echo "no package list scripts/deps/$name.txt" >&2; exit 2; }
    lists+=("$here/deps/$name.txt")
  done
fi
mapfile -t pkgs < <(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
export DEBIAN_FRONTEND=noninteractive
# Foreign-architecture packages (name:armhf) need the architecture enabled first.
if printf '%s\n' "${missing[@]}" | grep -q ':armhf$'; then
  dpkg --add-architecture armhf
fi
apt-get update -qq
# The armhf C library must be the same version as the host's (multiarch): ask
# for the host's own version where the archive still has it, so that the
# host's libc6, and what depends on it, stays as it is.
host_libc=$(dpkg-query -W -f='${Version}' libc6 2>/dev/null || true)
for i in "${!missing[@]}"; do
  if [ "${missing[$i]}" = libc6:armhf ] && [ -n "$host_libc" ] &&
     apt-cache show "libc6:armhf=$host_libc" >/dev/null 2>&1; then
    missing[$i]=libc6:armhf=$host_libc
  fi
done
apt-get install -y -qq --no-install-recommends "${missing[@]}"
