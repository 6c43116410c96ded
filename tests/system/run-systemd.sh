#!/usr/bin/env bash
# The systemd guest: the package's units under systemd itself, on Debian's
# ARMv7 kernel with the two ds1338 RTCs. Fetches the kernel (fetch-guest.sh),
# builds the Debian 12 root with the package installed (mkroot-systemd.sh)
# and boots it with systemd as its init (boot.sh); the guest's test units
# report on the serial console (systemd-guest/).
#
#   run-systemd.sh WORK_DIR ARMHF_BUILD_DIR RTCPROBE [TIMEOUT [KEEPER]]
#
# KEEPER is the keeper under test (see mkroot-systemd.sh); without it the
# guest runs the program the package installs.
# WORK_DIR/run/systemd receives serial.log and boot-seconds; WORK_DIR/run/systemd-absent
# the same for the second boot, without the master chip.
set -euo pipefail
work=${1:?usage: run-systemd.sh WORK_DIR ARMHF_BUILD_DIR RTCPROBE [TIMEOUT [KEEPER]]}
build=${2:?}; rtcprobe=${3:?}; limit=${4:-300}; keeper=${5:-}
here=$(cd "$(dirname "$0")" && pwd)

# The armhf package of that build, which the guest installs, removes and purges.
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >/dev/null)
"$here/fetch-guest.sh" "$work/cache"
"$here/mkroot-systemd.sh" "$work/cache" "$build" "$rtcprobe" "$work/guest/systemd-root.cpio.gz" $keeper
SYSTEST_INIT=/lib/systemd/systemd SYSTEST_MEMORY=1024 SYSTEST_BOOT=systemd \
  SYSTEST_APPEND="systemd.unit=multi-user.target systemd.show_status=0" \
  "$here/boot.sh" "$work/cache" "$work/guest/systemd-root.cpio.gz" "$work/run/systemd" "$limit"
# Booted again without the master chip: the boot unit must not wait for it
# longer than the generator's 10 s. A second archive after the first (the
# kernel unpacks both, the later file replacing the earlier) blanks the
# test's longer wait for the master.
extra=$(mktemp -d)
trap 'rm -rf "$extra"' EXIT
mkdir -p "$extra/etc/systemd/system/dev-rtc\x2dmaster.device.d"
printf '# The generator'"'"'s wait for the master, unchanged.\n[Unit]\n' \
  > "$extra/etc/systemd/system/dev-rtc\x2dmaster.device.d/60-systest-wait.conf"
(cd "$extra" && find . -mindepth 1 | LC_ALL=C sort | cpio --quiet -o -H newc -R 0:0) | gzip -1 |
  cat "$work/guest/systemd-root.cpio.gz" - > "$work/guest/systemd-absent-root.cpio.gz"
SYSTEST_INIT=/lib/systemd/systemd SYSTEST_MEMORY=1024 SYSTEST_BOOT=systemd-absent SYSTEST_MASTER=absent \
  SYSTEST_APPEND="systemd.unit=multi-user.target systemd.show_status=0" \
  "$here/boot.sh" "$work/cache" "$work/guest/systemd-absent-root.cpio.gz" "$work/run/systemd-absent" "$limit"
