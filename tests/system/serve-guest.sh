# Sourced by boot.sh and fb-boot.sh. prepare_run empties OUT_DIR's results and
# makes the monitor's pipes ("$fifo/mon.in", "$fifo/mon.out"); once the caller
# has started qemu-system-arm on them as the coprocess GUEST, serve_guest
# serves the guest's "@@SHOT NAME" requests with screendumps until it powers
# off, then writes boot-seconds and checks that the guest reached @@DONE.
#
# The caller sets out, limit and who (its name for messages) and defines
# shot_device NAME, the monitor's device id to dump for a shot.

prepare_run() {
  mkdir -p "$out/shots"
  rm -f "$out"/shots/*.png "$out/serial.log" "$out/monitor.log" "$out/qemu.err"
  fifo=$(mktemp -d)
  mkfifo "$fifo/mon.in" "$fifo/mon.out"
  start=$(date +%s.%N)
}

png_complete() {  # a PNG ends with its IEND chunk
  [ -s "$1" ] && [ "$(tail -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 49454e44ae426082 ]
}

take_shot() {  # take_shot NAME: screendump of the display shot_device names
  local file=$out/shots/$1.png n=0
  echo "screendump $file -f png $(shot_device "$1")" >&"$mon_in"
  while ! png_complete "$file" && [ $n -lt 200 ]; do sleep 0.05; n=$((n + 1)); done
  png_complete "$file" || echo "$who: screendump $1 did not arrive" >&2
}

serve_guest() {
  local guest_pid=$GUEST_PID to_guest from_guest drain_pid line status=0 done_seen=0 end
  exec {to_guest}>&"${GUEST[1]}" {from_guest}<&"${GUEST[0]}"
  # Both ends held read-write: opening never waits for QEMU.
  exec {mon_in}<>"$fifo/mon.in" {mon_out}<>"$fifo/mon.out"
  cat <&"$mon_out" > "$out/monitor.log" &
  drain_pid=$!

  while IFS= read -r line <&"$from_guest" || [ -n "$line" ]; do
    line=${line%$'\r'}
    printf '%s\n' "$line" >> "$out/serial.log"
    case "$line" in
      "@@SHOT "*) take_shot "${line#@@SHOT }"; echo shot-taken >&"$to_guest" ;;
      "@@DONE") done_seen=1 ;;
    esac
  done
  wait "$guest_pid" || status=$?
  end=$(date +%s.%N)
  kill "$drain_pid" 2>/dev/null || true
  rm -rf "$fifo"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f\n", b - a }' > "$out/boot-seconds"

  if [ "$done_seen" -ne 1 ] || [ "$status" -ne 0 ]; then
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
      echo "$who: the guest did not finish within $limit s" >&2
    fi
    echo "$who: run incomplete (qemu status $status); serial log: $out/serial.log" >&2
    tail -n 40 "$out/serial.log" >&2 || true
    cat "$out/qemu.err" >&2 || true
    exit 1
  fi
  echo "$who: finished in $(cat "$out/boot-seconds") s"
}
