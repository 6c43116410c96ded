#!/usr/bin/env bash
# The framebuffer boots of the system test (fb-devices.txt), from the Debian
# packages to the powered-off guests: for each boot, the patterns in each
# adapter's own layout, an initramfs with fb-guest-init.sh as /init, and the
# boot (fb-boot.sh).
#
#   fb-run.sh WORK_DIR FBCHECK FBPROBE FBPROGRESS [TIMEOUT]
#
# WORK_DIR/fb-BOOT receives serial.log and shots/*.png of each boot.
set -euo pipefail
work=${1:?usage: fb-run.sh WORK_DIR FBCHECK FBPROBE FBPROGRESS [TIMEOUT]}
fbcheck=${2:?}; fbprobe=${3:?}; fbprogress=${4:?}; limit=${5:-300}
here=$(cd "$(dirname "$0")" && pwd)

readelf -h "$fbprogress" | grep -q 'Machine: *ARM$' ||
  { echo "fb-run: $fbprogress is not an ARM binary (build the armhf preset first)" >&2; exit 1; }
"$here/fetch-guest.sh" "$work/cache"

boot_one() {  # boot_one NAME "KERNEL ARGS" DEVICE_LINE...
  local name=$1 args=$2; shift 2
  local dir=$work/guest-fb-$name qemu_devices=() line key fbname device visible virtual offset
  local line_length bpp rgb smem
  rm -rf "$dir" && mkdir -p "$dir/patterns"
  for line in "$@"; do
    read -r key fbname device visible virtual offset line_length bpp rgb smem <<< "$line"
    "$fbcheck" pattern "${visible%x*}" "${visible#*x}" "virtual=$virtual" "offset=$offset" \
      "line=$line_length" "bpp=$bpp" "rgb=$rgb" "$dir/patterns/$key.raw"
    echo "$line" >> "$dir/patterns/devices"
    qemu_devices+=("$device")
  done
  INITRAMFS_INIT=$here/fb-guest-init.sh \
  INITRAMFS_MODULES="virtio_pci virtio-gpu cirrus bochs" \
    "$here/mkinitramfs.sh" "$work/cache" "$fbprogress" "$fbprobe" -- \
    "$dir/patterns" "$dir/initramfs.cpio.gz"
  "$here/fb-boot.sh" "$work/cache" "$dir/initramfs.cpio.gz" "$work/fb-$name" "$limit" "$args" \
    "${qemu_devices[@]}"
}

# Reads the table: each "boot" line starts a boot, the lines after it are its devices.
boot_name=; boot_args=; lines=()
status=0
while read -r first rest; do
  case $first in
  ''|'#'*) continue ;;
  boot)
    [ -n "$boot_name" ] && { boot_one "$boot_name" "$boot_args" "${lines[@]}" || status=1; }
    read -r boot_name boot_args <<< "$rest"; lines=() ;;
  *) lines+=("$first $rest") ;;
  esac
done < "$here/fb-devices.txt"
[ -n "$boot_name" ] && { boot_one "$boot_name" "$boot_args" "${lines[@]}" || status=1; }
exit $status
