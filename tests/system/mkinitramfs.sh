#!/usr/bin/env bash
# Builds the system-test initramfs (a gzip'd newc cpio archive):
#   /init            the test script (guest-init.sh)
#   /guest-lib.sh    its set-up helpers, and /guest-report.sh the reporting ones
#   /bin/busybox     busybox-static; /init installs its applets
#   /lib/            the armhf glibc loader and C library, so that the shipped
#                    dynamically linked binaries run as they would on a device
#   /modules/        the kernel modules the test needs, listed in load order
#                    (every module after the modules it depends on) in /modules/order
#   /tools/          the binaries under test and the test helper
#   /pattern.raw     the screen pattern, 32-bit pixels as /dev/fb0 takes them;
#                    or, when PATTERN is a folder, /patterns/ with its files
#
# INITRAMFS_INIT and INITRAMFS_MODULES (a blank-separated list) replace the
# clock boot's /init and modules for the framebuffer boots.
set -euo pipefail
usage="usage: mkinitramfs.sh CACHE_DIR TOOLS... -- PATTERN OUT.cpio.gz"
cache=${1:?$usage}; shift
tools=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do tools+=("$1"); shift; done
[ "${1:-}" = -- ] || { echo "$usage" >&2; exit 2; }
pattern=${2:?$usage}; out=${3:?$usage}
here=$(cd "$(dirname "$0")" && pwd)
glibc=${ARMHF_GLIBC_DIR:-/usr/arm-linux-gnueabihf/lib}
release=$(cat "$cache/kernel-release")
moddir=$cache/kernel/lib/modules/$release

# The modules of the RTC bus, the I2C device interface (for fault injection)
# and the virtio GPU with its DRM framebuffer.
# The clock boot also takes the state disk that lasts between the lifecycle's
# two boots (ext2, through the ext4 driver, which wants the crc32c checksum at
# mount).
read -ra wanted <<< "${INITRAMFS_MODULES:-i2c-versatile i2c-dev virtio_mmio virtio-gpu virtio_blk ext4 crc32c_generic}"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,lib,modules,tools,proc,sys,dev,run,tmp}

declare -A loaded=()
order=()
add_module() {  # add_module REL_PATH: the module after everything it needs
  local rel=$1 line deps i
  [ -n "${loaded[$rel]:-}" ] && return
  line=$(grep -m1 "^$rel:" "$moddir/modules.dep") ||
    { echo "mkinitramfs: $rel not in modules.dep" >&2; exit 1; }
  read -ra deps <<< "${line#*:}"
  # modules.dep lists a module's needs with the most basic last.
  for ((i = ${#deps[@]} - 1; i >= 0; i--)); do add_module "${deps[i]}"; done
  loaded[$rel]=1
  order+=("$rel")
}
for m in "${wanted[@]}"; do
  rel=$(grep -m1 -E "(^|/)$m\.ko(\.[a-z]+)?:" "$moddir/modules.dep" | cut -d: -f1) ||
    { echo "mkinitramfs: module $m not found" >&2; exit 1; }
  add_module "$rel"
done
for rel in "${order[@]}"; do
  cp "$moddir/$rel" "$root/modules/"
  basename "$rel" >> "$root/modules/order"
done

cp "$cache/busybox/bin/busybox" "$root/bin/busybox"
cp -L "$glibc/ld-linux-armhf.so.3" "$glibc/libc.so.6" "$root/lib/"
for t in "${tools[@]}"; do cp "$t" "$root/tools/"; done
if [ -d "$pattern" ]; then cp -r "$pattern" "$root/patterns"; else cp "$pattern" "$root/pattern.raw"; fi
install -m 0755 "${INITRAMFS_INIT:-$here/guest-init.sh}" "$root/init"
install -m 0644 "$here/guest-lib.sh" "$here/guest-report.sh" "$root/"
# The keeper's init script, where a busybox image has it.
install -D -m 0755 "$here/../../keeper/clockdrift-keeper.init" "$root/etc/init.d/S05clockdrift-keeper"

mkdir -p "$(dirname "$out")"
(cd "$root" && find . -mindepth 1 | LC_ALL=C sort | cpio --quiet -o -H newc -R 0:0) | gzip -1 > "$out"
