#!/usr/bin/env bash
# Boots a framebuffer guest (fb-guest-init.sh as /init) on Debian's ARMv7
# kernel under qemu-system-arm -M virt, whose PCI bus carries the display
# adapters given, and serves the guest's screendump requests through the QEMU
# monitor: "@@SHOT KEY-NAME" dumps the adapter whose -device id is KEY. The
# whole boot is bounded by TIMEOUT seconds.
#
#   fb-boot.sh CACHE_DIR INITRAMFS OUT_DIR TIMEOUT "KERNEL ARGS" DEVICE...
#
# Leaves in OUT_DIR: serial.log, shots/KEY-NAME.png and boot-seconds. Exits 0
# when the guest reached @@DONE and powered off, 1 otherwise.
set -euo pipefail
usage='usage: fb-boot.sh CACHE_DIR INITRAMFS OUT_DIR TIMEOUT "KERNEL ARGS" DEVICE...'
cache=${1:?$usage}; initramfs=${2:?$usage}; out=${3:?$usage}; limit=${4:?$usage}
append_extra=${5?$usage}; shift 5
release=$(cat "$cache/kernel-release")
kernel=$cache/kernel/boot/vmlinuz-$release
devices=()
for d in "$@"; do devices+=(-device "$d"); done

who=fb-boot
shot_device() { echo "${1%%-*}"; }
# shellcheck source=serve-guest.sh
. "$(dirname "$0")/serve-guest.sh"
prepare_run
coproc GUEST {
  exec timeout -k 5 "$limit" qemu-system-arm \
    -M virt,highmem=off -m 512 -nodefaults -no-reboot -display none \
    -kernel "$kernel" -initrd "$initramfs" \
    -append "console=ttyAMA0 rdinit=/init panic=-1 loglevel=4 $append_extra" \
    -serial stdio -monitor "pipe:$fifo/mon" "${devices[@]}" \
    2>"$out/qemu.err"
}
serve_guest
