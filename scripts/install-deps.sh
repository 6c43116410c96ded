#!/usr/bin/env bash
# Installs every Debian package that the build, the demo and the tests need.
# The lists live in scripts/deps/*.txt, one package a line, '#' starts a comment.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t pkgs < <(cat "$here"/deps/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
# Foreign-architecture packages (name:armhf) need the architecture enabled first.
if printf '%s\n' "${missing[@]}" | grep -q ':armhf$'; then
  dpkg --add-architecture armhf
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
