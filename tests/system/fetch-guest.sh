#!/usr/bin/env bash
# Downloads the guest's parts from Debian's armhf archive into a cache folder:
# the current ARMv7 multiplatform kernel with its modules and device trees, and
# busybox-static. The kernel version is resolved at run time from the
# linux-image-armmp meta-package, so an old ABI that left the archive does not
# break the run. Prints nothing but progress; leaves in CACHE:
#   kernel/          the extracted kernel package (depmod has run on it)
#   busybox/         the extracted busybox-static package
#   kernel-release   the kernel's release name (uname -r in the guest)
set -euo pipefail
cache=${1:?usage: fetch-guest.sh CACHE_DIR}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  dpkg --add-architecture armhf
  apt-get update -qq
fi
# The kernel package that the meta-package currently points at.
kpkg=$(apt-cache depends linux-image-armmp:armhf 2>/dev/null |
  sed -n 's/^ *Depends: \(linux-image-[^ :]*-armmp\)\(:armhf\)\{0,1\}$/\1/p' | head -n1)
if [ -z "$kpkg" ]; then
  apt-get update -qq
  kpkg=$(apt-cache depends linux-image-armmp:armhf |
    sed -n 's/^ *Depends: \(linux-image-[^ :]*-armmp\)\(:armhf\)\{0,1\}$/\1/p' | head -n1)
fi
[ -n "$kpkg" ] || { echo "fetch-guest: cannot resolve the armhf armmp kernel package" >&2; exit 1; }
release=${kpkg#linux-image-}

fetch() {  # fetch PACKAGE DEST: download and extract one armhf package, once per version
  local pkg=$1 dest=$2 version stamp
  version=$(apt-cache policy "$pkg:armhf" | sed -n 's/^ *Candidate: //p')
  [ -n "$version" ] && [ "$version" != "(none)" ] ||
    { echo "fetch-guest: no candidate for $pkg:armhf" >&2; exit 1; }
  stamp="$pkg=$version"
  if [ -f "$dest/.stamp" ] && [ "$(cat "$dest/.stamp")" = "$stamp" ]; then return; fi
  echo "fetch-guest: $stamp"
  rm -rf "$dest" "$cache/dl" && mkdir -p "$cache/dl"
  (cd "$cache/dl" && apt-get download -qq "$pkg:armhf=$version" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
  local deb
  deb=$(ls "$cache"/dl/*.deb 2>/dev/null | head -n1)
  [ -n "$deb" ] || { echo "fetch-guest: download of $pkg failed" >&2; exit 1; }
  dpkg-deb -x "$deb" "$dest"
  rm -rf "$cache/dl"
  echo "$stamp" > "$dest/.stamp"
}

fetch "$kpkg" "$cache/kernel"
fetch busybox-static "$cache/busybox"
# The package ships no modules.dep: make it, so that the initramfs can be given
# each module after the ones it needs.
[ -f "$cache/kernel/lib/modules/$release/modules.dep" ] || depmod -b "$cache/kernel" "$release"
echo "$release" > "$cache/kernel-release"
