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
# SYSTEST_BOOT is passed to the guest's /init as systest.boot=NAME.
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

mkdir -p "$out/shots"
rm -f "$out"/shots/*.png "$out/serial.log" "$out/monitor.log" "$out/qemu.err"
fifo=$(mktemp -d)
mkfifo "$fifo/mon.in" "$fifo/mon.out"

start=$(date +%s.%N)
coproc GUEST {
  exec timeout -k 5 "$limit" qemu-system-arm \
    -M vexpress-a15 -m 512 -nodefaults -no-reboot -display none \
    -kernel "$kernel" -dtb "$dtb" -initrd "$initramfs" \
    -append "console=ttyAMA0 rdinit=/init panic=-1 loglevel=4 systest.boot=${SYSTEST_BOOT:-first}" \
    -serial stdio -monitor "pipe:$fifo/mon" -audiodev none,id=noaudio \
    -device ds1338,address=0x68 "${master_chip[@]}" -device ds1338,address=0x6a "${disk[@]}" \
    -global virtio-mmio.force-legacy=false \
    -device virtio-gpu-device,id=gpu0,xres=640,yres=480 \
    2>"$out/qemu.err"
}
guest_pid=$GUEST_PID
exec {to_guest}>&"${GUEST[1]}" {from_guest}<&"${GUEST[0]}"
# Both ends held read-write: opening never waits for QEMU.
exec {mon_in}<>"$fifo/mon.in" {mon_out}<>"$fifo/mon.out"
cat <&"$mon_out" > "$out/monitor.log" &
drain_pid=$!

png_complete() {  # a PNG ends with its IEND chunk
  [ -s "$1" ] && [ "$(tail -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 49454e44ae426082 ]
}

take_shot() {  # take_shot NAME: screendump of the virtio GPU's display
  local file=$out/shots/$1.png n=0
  echo "screendump $file -f png gpu0" >&"$mon_in"
  while ! png_complete "$file" && [ $n -lt 200 ]; do sleep 0.05; n=$((n + 1)); done
  png_complete "$file" || echo "boot: screendump $1 did not arrive" >&2
}

done_seen=0
while IFS= read -r line <&"$from_guest" || [ -n "$line" ]; do
  line=${line%$'\r'}
  printf '%s\n' "$line" >> "$out/serial.log"
  case "$line" in
    "@@SHOT "*) take_shot "${line#@@SHOT }"; echo shot-taken >&"$to_guest" ;;
    "@@DONE") done_seen=1 ;;
  esac
done
status=0
wait "$guest_pid" || status=$?
end=$(date +%s.%N)
kill "$drain_pid" 2>/dev/null || true
rm -rf "$fifo"
awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f\n", b - a }' > "$out/boot-seconds"

if [ "$done_seen" -ne 1 ] || [ "$status" -ne 0 ]; then
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "boot: the guest did not finish within $limit s" >&2
  fi
  echo "boot: run incomplete (qemu status $status); serial log: $out/serial.log" >&2
  tail -n 40 "$out/serial.log" >&2 || true
  cat "$out/qemu.err" >&2 || true
  exit 1
fi
echo "boot: finished in $(cat "$out/boot-seconds") s"
