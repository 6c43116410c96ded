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
# Every package built with the C library (libc6-dev, libc-dev-bin, libc6-dbg
# for valgrind, the armhf libc6) must be the very version of the host's C
# library: asked for without a version, they come at the archive's newest and
# pull the host's libc6 (and what depends on it, perl and systemd among them)
# up with them. They are the packages of the plan that carry the archive's
# libc6 version; where the archive still has the host's version, that one is
# asked for.
host_libc=$(dpkg-query -W -f='${Version}' libc6 2>/dev/null || true)
newest_libc=$(apt-cache policy libc6 2>/dev/null | awk '$1 == "Candidate:" {print $2}')
if [ -n "$host_libc" ] && [ -n "$newest_libc" ] && [ "$host_libc" != "$newest_libc" ]; then
  plan=$(apt-get install -s -qq --no-install-recommends "${missing[@]}" 2>/dev/null || true)
  while read -r pkg; do
    apt-cache show "$pkg=$host_libc" >/dev/null 2>&1 || continue
    kept=()
    for p in "${missing[@]}"; do [ "$p" = "$pkg" ] || kept+=("$p"); done
    missing=("${kept[@]}" "$pkg=$host_libc")
  done < <(printf '%s\n' "$plan" |
    awk -v v="($newest_libc" '$1 == "Inst" && $2 != "libc6" && $2 != "libc-bin" && ($3 == v || $4 == v) {print $2}')
fi
apt-get install -y -qq --no-install-recommends "${missing[@]}"
