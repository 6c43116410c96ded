#!/usr/bin/env bash
# The guest side of the system test, from the Debian packages to the powered-off
# guest: fetches the kernel and busybox, makes the screen pattern and the
# initramfs with the binaries under test, and boots it (boot.sh).
#
#   run.sh WORK_DIR FBCHECK RTCPROBE CLOCKDRIFT FBPROGRESS KEEPER [TIMEOUT]
#
# WORK_DIR/run receives serial.log and shots/*.png (kept after a failure).
set -euo pipefail
work=${1:?usage: run.sh WORK_DIR FBCHECK RTCPROBE CLOCKDRIFT FBPROGRESS KEEPER [TIMEOUT]}
fbcheck=${2:?}; rtcprobe=${3:?}; clockdrift=${4:?}; fbprogress=${5:?}; keeper=${6:?}; limit=${7:-300}
here=$(cd "$(dirname "$0")" && pwd)

# The binaries must be what ships: dynamically linked ARMv7 glibc programs.
for bin in "$clockdrift" "$fbprogress" "$keeper" "$rtcprobe"; do
  [ -x "$bin" ] || { echo "run: $bin is missing (build the armhf preset first)" >&2; exit 1; }
  readelf -h "$bin" | grep -q 'Machine: *ARM$' || { echo "run: $bin is not an ARM binary" >&2; exit 1; }
  readelf -l "$bin" | grep -q 'interpreter: /lib/ld-linux-armhf.so.3' ||
    { echo "run: $bin is not dynamically linked against the armhf glibc" >&2; exit 1; }
done

# The lifecycle's state lives on a small disk that the first boot (with the
# master) writes and the second (without the master chip) reads.
state_disk() {
  rm -f "$1"
  mke2fs -q -t ext2 -F "$1" 4M
}
second_boot() {  # second_boot WORK LIMIT: the same guest again, without the master
  SYSTEST_MASTER=absent SYSTEST_BOOT=second SYSTEST_DISK=$1/guest/state.img \
    "$here/boot.sh" "$1/cache" "$1/guest/initramfs.cpio.gz" "$1/run/second" "$2"
}

mkdir -p "$work/guest"
state_disk "$work/guest/state.img"
export SYSTEST_DISK=$work/guest/state.img
"$here/fetch-guest.sh" "$work/cache"
"$fbcheck" pattern 640 480 "$work/guest/pattern.raw"
"$here/mkinitramfs.sh" "$work/cache" "$clockdrift" "$fbprogress" "$rtcprobe" "$keeper" -- \
  "$work/guest/pattern.raw" "$work/guest/initramfs.cpio.gz"
"$here/boot.sh" "$work/cache" "$work/guest/initramfs.cpio.gz" "$work/run" "$limit"
second_boot "$work" "$limit"
