#!/usr/bin/env bash
# Boots the system-test initramfs on Debian's ARMv7 kernel under
# qemu-system-arm (vexpress-a15, three ds1338 on the I2C bus beside the
# PL031, a 640x480 virtio GPU) and serves the guest's screendump requests
# through the QEMU monitor. The whole boot is bounded by TIMEOUT seconds.
#
#   boot.sh CACHE_DIR INITRAMFS OUT_DIR [TIMEOUT]
#
# SYSTEST_MASTER=absent leaves the master chip (0x69) out, as a device
# without its master; SYSTEST_DISK names a raw disk image attached as a
# virtio block device (the state that lasts from one boot to the next);
# SYSTEST_BOOT is passed to the guest's /init as systest.boot=NAME;
# SYSTEST_INIT names the program the kernel starts from the initramfs (/init,
# or systemd for the systemd guest), SYSTEST_APPEND adds to the kernel's
# command line and SYSTEST_MEMORY sets the guest's memory (MiB, 512).
#
# Leaves in OUT_DIR: serial.log (the whole console), shots/NAME.png, and
# boot-seconds (wall time of the run). Exits 0 when the guest reached @@DONE
# and powered off, 1 otherwise (the serial log is kept either way).
set -euo pipefail
cache=${1:?usage: boot.sh CACHE_DIR INITRAMFS OUT_DIR [TIMEOUT]}
initramfs=${2:?}; out=${3:?}; limit=${4:-300}
release=$(cat "$cache/kernel-release")
kernel=$cache/kernel/boot/vmlinuz-$release
dtb=$cache/kernel/usr/lib/linux-image-$release/vexpress-v2p-ca15-tc1.dtb

master_chip=(-device ds1338,address=0x69)
[ "${SYSTEST_MASTER:-present}" = absent ] && master_chip=()
disk=()
[ -n "${SYSTEST_DISK:-}" ] &&
  disk=(-drive "if=none,id=state,format=raw,file=$SYSTEST_DISK" -device virtio-blk-device,drive=state)

who=boot
shot_device() { echo gpu0; }
# shellcheck source=serve-guest.sh
. "$(dirname "$0")/serve-guest.sh"
prepare_run
coproc GUEST {
  exec timeout -k 5 "$limit" qemu-system-arm \
    -M vexpress-a15 -m "${SYSTEST_MEMORY:-512}" -nodefaults -no-reboot -display none \
    -kernel "$kernel" -dtb "$dtb" -initrd "$initramfs" \
    -append "console=ttyAMA0 rdinit=${SYSTEST_INIT:-/init} panic=-1 loglevel=4 systest.boot=${SYSTEST_BOOT:-first} ${SYSTEST_APPEND:-}" \
    -serial stdio -monitor "pipe:$fifo/mon" -audiodev none,id=noaudio \
    -device ds1338,address=0x68 "${master_chip[@]}" -device ds1338,address=0x6a "${disk[@]}" \
    -global virtio-mmio.force-legacy=false \
    -device virtio-gpu-device,id=gpu0,xres=640,yres=480 \
    2>"$out/qemu.err"
}
serve_guest
