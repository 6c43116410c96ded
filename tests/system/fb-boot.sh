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

mkdir -p "$out/shots"
rm -f "$out"/shots/*.png "$out/serial.log" "$out/monitor.log" "$out/qemu.err"
fifo=$(mktemp -d)
mkfifo "$fifo/mon.in" "$fifo/mon.out"

start=$(date +%s.%N)
coproc GUEST {
  exec timeout -k 5 "$limit" qemu-system-arm \
    -M virt,highmem=off -m 512 -nodefaults -no-reboot -display none \
    -kernel "$kernel" -initrd "$initramfs" \
    -append "console=ttyAMA0 rdinit=/init panic=-1 loglevel=4 $append_extra" \
    -serial stdio -monitor "pipe:$fifo/mon" "${devices[@]}" \
    2>"$out/qemu.err"
}
guest_pid=$GUEST_PID
exec {to_guest}>&"${GUEST[1]}" {from_guest}<&"${GUEST[0]}"
exec {mon_in}<>"$fifo/mon.in" {mon_out}<>"$fifo/mon.out"
cat <&"$mon_out" > "$out/monitor.log" &
drain_pid=$!

png_complete() {  # a PNG ends with its IEND chunk
  [ -s "$1" ] && [ "$(tail -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 49454e44ae426082 ]
}

take_shot() {  # take_shot KEY-NAME: screendump of the adapter KEY
  local file=$out/shots/$1.png n=0
  echo "screendump $file -f png ${1%%-*}" >&"$mon_in"
  while ! png_complete "$file" && [ $n -lt 200 ]; do sleep 0.05; n=$((n + 1)); done
  png_complete "$file" || echo "fb-boot: screendump $1 did not arrive" >&2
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
  echo "fb-boot: run incomplete (qemu status $status); serial log: $out/serial.log" >&2
  tail -n 40 "$out/serial.log" >&2 || true
  cat "$out/qemu.err" >&2 || true
  exit 1
fi
echo "fb-boot: finished in $(cat "$out/boot-seconds") s"
