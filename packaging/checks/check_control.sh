#!/bin/sh
# The control fields of package $1 for Debian architecture $2: the architecture,
# a description, and the C library as the only dependency, as dpkg-shlibdeps
# computed it from the binaries (a version bound, no foreign package name).
set -eu
deb=$1 arch=$2
fail() { echo "$deb: $*"; exit 1; }
[ -f "$deb" ] || fail "no such package"
dpkg-deb -f "$deb"
[ "$(dpkg-deb -f "$deb" Package)" = rtctools ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "architecture is not $arch"
depends=$(dpkg-deb -f "$deb" Depends)
# The C library (the binaries' only one), and the helpers of the maintainer
# scripts (deb-systemd-helper, deb-systemd-invoke, update-rc.d).
echo "$depends" | grep -Eqx 'init-system-helpers \(>= 1\.54~\), libc6 \(>= 2\.[0-9]+\)' ||
  fail "Depends is '$depends', expected init-system-helpers and libc6"
description=$(dpkg-deb -f "$deb" Description)
[ "$(echo "$description" | wc -l)" -ge 2 ] || fail "no long description"
