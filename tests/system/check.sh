#!/usr/bin/env bash
# Host-side checks of one system-test run (see guest-init.sh for the lines the
# guest prints). Each check is one ctest test:
#
#   check.sh RUN_DIR CHECK [FBCHECK]
#
# RUN_DIR holds serial.log and shots/ from boot.sh; FBCHECK is the fbcheck
# binary (framebuffer checks only). Prints what it measured; exits 1 on a
# failed check.
set -uo pipefail
run_dir=${1:?usage: check.sh RUN_DIR CHECK [FBCHECK]}
check=${2:?}
fbcheck=${3:-}
log=$run_dir/serial.log
[[ $check == lifecycle_second || $check == init_script_* ]] && log=$run_dir/second/serial.log
[[ $check == systemd_* ]] && log=$run_dir/systemd/serial.log
[ "$check" = systemd_master_absent ] && log=$run_dir/systemd-absent/serial.log
[ -f "$log" ] || { echo "no serial log in $run_dir (the boot did not run)"; exit 1; }
grep -q '^@@DONE$' "$log" || { echo "the guest run did not complete: see $log"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

val() { sed -n "s/^@@VAL $1 //p" "$log" | head -n1; }
ran() { grep -q "^@@RC $1 " "$log"; }
out() { sed -n "s/^@@OUT $1 //p" "$log"; }
err() { sed -n "s/^@@ERR $1 //p" "$log"; }
status() { sed -n "s/^@@RC $1 //p" "$log"; }
out_bytes() { sed -n "s/^@@BYTES $1 \([0-9]*\) [0-9]*$/\1/p" "$log"; }
err_bytes() { sed -n "s/^@@BYTES $1 [0-9]* \([0-9]*\)$/\1/p" "$log"; }

# expect_run NAME STATUS STDOUT STDERR: the command's exact status, output and
# messages (each given as the whole text, every line ending in a newline; or,
# starting with ~, a pattern that every line must match).
expect_text() {  # expect_text NAME WHAT ACTUAL BYTES EXPECTED
  local name=$1 what=$2 actual=$3 bytes=$4 expected=$5 actual_nl
  actual_nl=$actual; [ -n "$actual" ] && actual_nl+=$'\n'
  if [[ $expected == "~"* ]]; then
    # a pattern: some output, every line of it matching
    if [ -z "$actual" ] || grep -Evq "${expected#\~}" <<< "$actual" || [ "$bytes" -ne "${#actual_nl}" ]; then
      fail "$name: $what '$actual' ($bytes bytes) does not match ${expected#\~}"; return
    fi
  elif [ "$actual_nl" != "$expected" ] || [ "$bytes" -ne "${#expected}" ]; then
    fail "$name: $what is '$actual' ($bytes bytes), expected '${expected%$'\n'}'"; return
  fi
  return 0
}
expect_run() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  ran "$name" || { fail "$name did not run"; return 1; }
  local got=$(status "$name") before=$failures
  [ "$got" = "$want_status" ] || fail "$name: exit status $got, expected $want_status"
  expect_text "$name" "standard output" "$(out "$name")" "$(out_bytes "$name")" "$want_out"
  expect_text "$name" "standard error" "$(err "$name")" "$(err_bytes "$name")" "$want_err"
  [ "$failures" -eq "$before" ] && ok "$name: status $got, output and messages as expected"
  [ "$failures" -eq "$before" ]
}

# Arithmetic on decimals (awk: C doubles, as in the tool).
calc() { awk "BEGIN { printf \"%.6f\", $* }"; }
holds() { awk "BEGIN { exit !($*) }"; }
asctime_epoch() { date -u -d "$1" +%s 2>/dev/null; }

offset_re='^-?[0-9]+\.[0-9]{6}$'
asctime_re='^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}$'

# How close a measured offset must be. Each reading of a ds1338 reflects the
# moment its I2C transfer began and arrives one transfer (the read time, the
# mean measured in the guest) later, and the tick is seen within one poll:
# between two ds1338 the delays cancel to within one read time; against the
# PL031, whose reading is immediate, they add up to about two. Allowed:
# twice that, with a floor for the scheduling noise of the emulation.
tolerance() {  # tolerance READS
  local read_time
  read_time=$(out readtime)
  [[ $read_time =~ ^[0-9.]+$ ]] || read_time=0.01
  awk -v r="$read_time" -v n="$1" 'BEGIN { t = 2 * n * r; if (t < 0.02) t = 0.02; printf "%.6f", t }'
}

# The residual that -sync leaves: 0 when setting the seconds keeps the chip's
# sub-second phase (QEMU's ds1338), 0.5 when it restarts the second (a real
# one); within 0.02 s, or within the measurement's tolerance on a host so
# slow that one I2C read takes longer than 10 ms.
sync_residual() {
  awk -v d="$(out diff_after_sync)" -v t="$(tolerance 1)" 'BEGIN {
    a = d < 0 ? -d : d
    if (a < t) print 0; else if (a - 0.5 < t && a - 0.5 > -t) print 0.5; else print "none"
  }'
}

fb_compare() {  # fb_compare SHOT RUN... : screendump against the expected frame
  local shot=$run_dir/shots/$1.png; shift
  [ -x "$fbcheck" ] || { fail "no fbcheck binary"; return; }
  [ -f "$shot" ] || { fail "no screendump $shot"; return; }
  "$fbcheck" compare "$shot" 640 480 "$@" || fail "screendump $(basename "$shot") differs"
}

# fbdev_check KEY: what the adapter's driver reports against fb-devices.txt,
# the runs on it, and its screendumps against the expected frames in its own
# layout.
fbdev_check() {
  local key=$1 line fbname device visible virtual offset line_length bpp rgb smem layout
  line=$(grep -m1 "^$key " "$(dirname "$0")/fb-devices.txt") ||
    { fail "no adapter $key in fb-devices.txt"; return; }
  read -r _ fbname device visible virtual offset line_length bpp rgb smem <<< "$line"
  grep -q '^@@SETUP-FAILED' "$log" && fail "$(grep '^@@SETUP-FAILED' "$log")"
  [ -n "$(val "${key}_node")" ] || { fail "no framebuffer $fbname in the guest"; return; }
  local field want
  for field in id visible virtual offset bpp rgba line_length smem_len type visual grayscale nonstd; do
    case $field in
      id) want=$fbname ;; visible) want=$visible ;; virtual) want=$virtual ;;
      offset) want=$offset ;; bpp) want=$bpp ;; rgba) want=$rgb,0/0 ;;
      line_length) want=$line_length ;; smem_len) want=$smem ;;
      type) want=0 ;; visual) want=2 ;; grayscale) want=0 ;; nonstd) want=0 ;;
    esac
    [ "$(val "${key}_$field")" = "$want" ] ||
      fail "$key: $field is '$(val "${key}_$field")', expected '$want'"
  done
  echo "$(val "${key}_node") ($fbname, -device ${device%%,*}): ${visible} visible of ${virtual}" \
    "at +${offset/,/+}, $bpp bpp, rgba $(val "${key}_rgba"), line_length $line_length," \
    "smem_len $smem"
  expect_run "${key}_pan" 0 "" "" || true
  expect_run "${key}_fill" 0 "" "" || true
  expect_run "${key}_37" 0 "" "" || true
  expect_run "${key}_100" 0 "" "" || true
  layout=("${visible%x*}" "${visible#*x}" "virtual=$virtual" "offset=$offset"
          "line=$line_length" "bpp=$bpp" "rgb=$rgb")
  local shot
  for shot in pattern bar-37 bar-100; do
    local file=$run_dir/shots/$key-$shot.png runs=()
    case $shot in
      bar-37) runs=("$colour" 37/100) ;;
      bar-100) runs=("$colour" 37/100 "$colour" 100/100) ;;
    esac
    [ -f "$file" ] || { fail "no screendump $key-$shot"; continue; }
    "$fbcheck" compare "$file" "${layout[@]}" "${runs[@]}" || fail "screendump $key-$shot differs"
  done
}

# set_at_tick MASTER_SECOND SYSTEM_SECONDS: the probe's reading of the system
# clock at the master's tick shows a clock set within 1 ms of that tick. The
# keeper places a tick halfway between its last read of the old second and
# its first of the new, so up to half a poll (P) off the tick itself; the
# probe stamps the system clock after its first read of the new second, up
# to one poll after the tick. So at the probe's stamp the clock is ahead of
# the master's second by -P/2 to 3P/2, 1 ms either way; a poll is one read
# (R, measured in the guest) and the opening and closing of the node around
# it, with the emulated CPU's scheduling: P = 2 R. Sets ahead, low and high.
# Toward the past the bound is the tick wait's own: it takes a change seen
# within four polls of the poll before it (tick_window_polls), so on a busy
# emulated CPU (the systemd guest boots its other units beside the keeper)
# the keeper may place the tick up to four reads late.
set_at_tick() {
  local read_time
  read_time=$(out readtime); [[ $read_time =~ ^[0-9.]+$ ]] || read_time=0.01
  ahead=$(calc "$2 - $1")
  low=$(calc "-4 * $read_time - 0.001"); high=$(calc "3 * $read_time + 0.001")
  holds "$ahead >= $low && $ahead <= $high" ||
    fail "system clock $2 at the master's tick $1: $ahead s ahead, allowed $low to $high s"
}

# systemd_hardened KEY: the unit that ran is the package's, with its hardening
# (so that the checks on what it did are checks on the hardened unit).
systemd_hardened() {
  local key=$1 name=clockdrift-keeper
  [ "$key" = periodic ] && name=clockdrift-keeper-periodic
  [[ $(val "${key}_applied_FragmentPath") =~ ^(/usr)?/lib/systemd/system/$name\.service$ ]] ||
    fail "$key unit loaded from '$(val "${key}_applied_FragmentPath")', not the package's unit folder"
  local want prop
  for want in ProtectClock=no CapabilityBoundingSet=cap_sys_time DevicePolicy=closed \
      "DeviceAllow=char-rtc rw" ProtectSystem=strict NoNewPrivileges=yes PrivateNetwork=yes; do
    prop=${want%%=*}
    [ "$(val "${key}_applied_$prop")" = "${want#*=}" ] ||
      fail "$key unit: $prop is '$(val "${key}_applied_$prop")', expected '${want#*=}'"
  done
}
# systemd_journal NAME: the unit's journal shows no refusal by its sandbox.
systemd_journal() {
  expect_run "$1" 0 "~." "" || true
  local denied
  denied=$(out "$1" | grep -E 'Permission denied|Operation not permitted|Read-only file system|Bad system call|status=31/SYS|code=killed')
  [ -z "$denied" ] || fail "$1: $denied"
}

# dpkg_ran NAME LINE: dpkg succeeded, said LINE, and no maintainer script
# failed or missed a program. (dpkg's notes on the dependencies it was told
# to ignore, and on folders of packages it does not know, are expected: the
# guest's root was only unpacked.)
dpkg_ran() {
  ran "$1" || { fail "$1 did not run"; return; }
  [ "$(status "$1")" = 0 ] || fail "$1: exit status $(status "$1")"
  out "$1" | grep -qxF "$2" || fail "$1 did not say '$2': $(out "$1" | tr '\n' '|')"
  local bad
  bad=$(err "$1" | grep -E 'not found|[Ee]rror|denied|[Ff]ail|Usage|Traceback')
  [ -z "$bad" ] || fail "$1: $bad"
}

colour='#ff8000'
case $check in
boot)
  echo "kernel $(val kernel); /init started at $(val uptime_init) s of uptime, ready at $(val uptime_ready) s, done at $(val uptime_done) s; whole run $(cat "$run_dir/boot-seconds" 2>/dev/null) s"
  grep -q '^@@SETUP-FAILED' "$log" && fail "$(grep '^@@SETUP-FAILED' "$log")"
  for node in drifter master faulty pl031; do
    [[ $(val $node) == /dev/rtc* ]] || fail "no RTC node for the $node"
  done
  echo "nodes: drifter $(val drifter), master $(val master), faulty $(val faulty), PL031 $(val pl031)"
  ;;

fb_device)
  [ "$(val fb_virtual_size)" = 640,480 ] || fail "virtual size $(val fb_virtual_size), expected 640,480"
  [ "$(val fb_bits_per_pixel)" = 32 ] || fail "bits per pixel $(val fb_bits_per_pixel), expected 32"
  [ "$(val fb_stride)" = 2560 ] || fail "stride $(val fb_stride), expected 2560"
  echo "/dev/fb0: $(val fb_name), $(val fb_virtual_size) at $(val fb_bits_per_pixel) bpp, stride $(val fb_stride)"
  ;;

fb_pattern)  # the pattern fill and the screendump path are exact before any bar is drawn
  fb_compare pattern
  ;;

fb_bar_0)
  expect_run fb_0 0 "" ""
  fb_compare bar-0 "$colour" 0/100
  ;;

fb_bar_37)
  expect_run fb_37 0 "" ""
  fb_compare bar-37 "$colour" 0/100 "$colour" 37/100
  ;;

fb_bar_100)
  expect_run fb_100 0 "" ""
  fb_compare bar-100 "$colour" 0/100 "$colour" 37/100 "$colour" 100/100
  ;;

fb_errors)  # failed runs report the system's reason and leave the screen alone
  expect_run fb_no_device 1 "" $'Cannot open framebuffer: No such file or directory\n'
  expect_run fb_not_a_framebuffer 1 "" $'ioctl FBIOGET_VSCREENINFO: Inappropriate ioctl for device\n'
  fb_compare after-errors "$colour" 0/100 "$colour" 37/100 "$colour" 100/100
  ;;

clockdrift_print)
  expect_run print 0 "~^.{24}$" "" || true
  expect_run print_pl031 0 "~^.{24}$" "" || true
  mapfile -t lines < <(out print; out print_pl031)
  [ ${#lines[@]} -eq 3 ] || fail "expected two -print lines and one for the PL031, got ${#lines[@]}"
  before=$(val date_before_print)
  now=$(val date_print)
  for line in "${lines[@]}"; do
    [[ $line =~ $asctime_re ]] || { fail "'$line' is not in the asctime form"; continue; }
    t=$(asctime_epoch "$line")
    # All three clocks start on the host's time, as does the guest's system
    # clock: each shows a time between the guest's clock before the prints and
    # after them, give or take 3 s (each print waits for a tick, and a process
    # starts slowly under emulation, so the prints take seconds of their own).
    holds "$t - $now <= 3 && $before - $t <= 3" ||
      fail "'$line' is $((t - before)) s from the guest's clock before the prints, $((t - now)) s after"
    echo "read: $line"
  done
  ;;

clockdrift_diff)  # -diff after the drifter was set 7 s ahead of the master
  tol=$(tolerance 1); tol_pl031=$(tolerance 2)
  expect_run shift_ahead 0 "~^set [0-9]+ [0-9]+$" "" || true
  expect_run diff_ahead 0 "~$offset_re" "" || true
  expect_run diff_pl031 0 "~$offset_re" "" || true
  d=$(out diff_ahead); p=$(out diff_pl031)
  holds "$d - 7 <= $tol && 7 - $d <= $tol" || fail "-diff gave $d, expected 7 within $tol"
  holds "$p - 7 <= $tol_pl031 && 7 - $p <= $tol_pl031" ||
    fail "-diff against the PL031 gave $p, expected 7 within $tol_pl031"
  echo "mean ds1338 read $(out readtime) s; -diff $d (ds1338 master, tolerance $tol s), $p (PL031 master, tolerance $tol_pl031 s)"
  ;;

clockdrift_sync)
  expect_run sync 0 "" "" || true
  expect_run diff_after_sync 0 "~$offset_re" "" || true
  d=$(out diff_after_sync)
  residual=$(sync_residual)
  tol=$(tolerance 1)
  [ "$residual" != none ] || fail "-diff after -sync gave $d, not within $tol s of 0 or of 0.5"
  state=$(val state_after_sync)
  read -r drift synced offset extra <<< "$state"
  [[ $state =~ ^-?[0-9]+\.[0-9]{6}\ -?[0-9]+\ -?[0-9]+\.[0-9]{6}$ ]] ||
    fail "state file after -sync is '$state'"
  [ "$drift" = 26.500000 ] || fail "-sync without a state file saved drift $drift, expected 26.500000"
  holds "$synced >= $(val date_before_sync) && $synced <= $(val date_after_sync)" ||
    fail "sync time $synced outside the run of -sync ($(val date_before_sync) to $(val date_after_sync))"
  # The saved offset is master minus drifter: the opposite of the -diff that follows.
  holds "($offset + $d) ^ 2 <= (2 * $tol) ^ 2" ||
    fail "saved sync offset $offset does not match the following -diff $d"
  echo "-diff after -sync: $d (within $tol s of $residual); state file: $state"
  ;;

clockdrift_update)  # the drifter gained 3 s since the sync
  tol=$(tolerance 1)
  expect_run shift_gain 0 "~^set [0-9]+ [0-9]+$" "" || true
  expect_run update 0 "~^(current time = |Est drift is )" "" || true
  read -r _ synced sync_offset <<< "$(val state_after_sync)"
  line1=$(out update | sed -n 1p); line2=$(out update | sed -n 2p)
  re='^current time = (-?[0-9]+), time since sync = (-?[0-9]+), diff = (-?[0-9.]+), drift = (-?[0-9.]+)$'
  if [[ $line1 =~ $re ]]; then
    now=${BASH_REMATCH[1]} since=${BASH_REMATCH[2]} change=${BASH_REMATCH[3]} drift=${BASH_REMATCH[4]}
    [ "$since" -eq $((now - synced)) ] || fail "time since sync $since, expected $now - $synced"
    holds "$now >= $(val date_before_update) + 2 && $now <= $(val date_after_update) + 4" ||
      fail "current time $now is not the drifter's (3 s ahead of $(val date_before_update))"
    want=$(calc "3 + $sync_offset")
    holds "$change - $want <= $tol && $want - $change <= $tol" ||
      fail "diff $change, expected $want (3 s gained, sync offset $sync_offset) within $tol"
    [ "$since" -gt 0 ] || fail "time since sync $since is not positive"
    # drift = diff x 86400 / time since sync, to the six decimals printed
    holds "($drift - $change * 86400.0 / $since) ^ 2 <= (86400.0 / $since * 5e-7 + 5e-7) ^ 2" ||
      fail "drift $drift is not $change x 86400 / $since"
    [ "$line2" = "Est drift is $drift seconds per day" ] || fail "second line '$line2'"
    [ "$(val state_after_update)" = "$drift $synced $sync_offset" ] ||
      fail "state file after -update '$(val state_after_update)', expected '$drift $synced $sync_offset'"
    echo "$line1 / $line2; state file: $(val state_after_update)"
  else
    fail "first -update line '$line1'"
  fi
  ;;

clockdrift_adjust)  # -adjust on the state that -update left, and at an exact rate of 0.5
  tol=$(tolerance 1)
  residual=$(sync_residual); [ "$residual" = none ] && residual=0
  # check_adjust NAME STATE SAVED DIFF_NAME DATE_KEY: the drifter took the new
  # time while the master showed its reading t plus the half second, so -diff
  # then shows new - t (less the residual of a set); and the new time is
  # sync time + trunc((t - sync time) / (drift / 86400 + 1)).
  check_adjust() {
    local name=$1 state=$2 saved=$3 diff_name=$4 key=$5 drift synced written new d t want
    expect_run "$name" 0 "~$asctime_re" "" || true
    expect_run "$diff_name" 0 "~$offset_re" "" || true
    read -r drift synced _ <<< "$state"
    [ "$saved" = "$state" ] || fail "$name saved '$saved', expected the loaded state '$state'"
    written=$(out "$name"); d=$(out "$diff_name")
    new=$(asctime_epoch "$written")
    [ -n "$new" ] || { fail "cannot read the time '$written'"; return; }
    t=$(awk -v n="$new" -v d="$d" -v r="$residual" 'BEGIN { x = n - d - r; printf "%d", (x < 0 ? x - 0.5 : x + 0.5) }')
    holds "($new - $t - $residual - $d) ^ 2 <= $tol ^ 2" ||
      fail "-diff after $name gave $d, not a whole number of seconds (less $residual) from $written"
    holds "$t >= $(val date_before_$key) - 1 && $t <= $(val date_after_$key) + 2" ||
      fail "master reading $t outside the run of $name"
    want=$(awk -v t="$t" -v s="$synced" -v dr="$drift" 'BEGIN { printf "%d", s + int((t - s) / (dr / 86400.0 + 1.0)) }')
    [ "$new" = "$want" ] ||
      fail "$name wrote $written ($new), expected $want for master time $t, drift $drift, sync time $synced"
    echo "$name wrote $written ($new) for master time $t, drift $drift, sync time $synced; -diff after: $d"
  }
  check_adjust adjust "$(val state_after_update)" "$(val state_after_adjust)" diff_after_adjust adjust
  check_adjust adjust_rate "$(val state_rate)" "$(val state_rate_saved)" diff_after_adjust_rate adjust_rate
  # At the rate of 0.5 every new time lies an even number of seconds from the sync time.
  read -r _ synced _ <<< "$(val state_rate)"
  new=$(asctime_epoch "$(out adjust_rate)")
  [ -n "$new" ] && [ $(((new - synced) % 2)) -eq 0 ] ||
    fail "adjust_rate: $new is not an even number of seconds from the sync time $synced"
  ;;

clockdrift_missing_node)
  m=/dev/rtc-missing
  expect_run missing_diff 1 "" "Error accessing RTC device $m"$'\n'"Error -1 reading $m"$'\n'
  # -print of a clock it cannot read prints no time; whether a second
  # message follows the specified one is the tool's choice.
  expect_run missing_print 0 "" "~^Error (accessing RTC device|-1 reading) $m\$" || true
  [ "$(err missing_print | head -n1)" = "Error accessing RTC device $m" ] ||
    fail "missing_print: first message '$(err missing_print | head -n1)'"
  expect_run missing_sync 1 "" "Error writing to RTC device $m"$'\n'"Error accessing RTC device $m"$'\n'"Error -1 reading $m"$'\n'
  ;;

clockdrift_read_failure)  # the kernel driver refuses to read a chip with its oscillator fault flag set
  f=$(val faulty)
  expect_run fault_inject 0 "" "" || true
  if [ "$(status fault_precondition)" = 0 ]; then
    fail "the fault did not take: hwclock still reads $f"
  else
    echo "hwclock on $f: $(err fault_precondition | head -n1)"
  fi
  expect_run fault_drifter 1 "" "Error -1 reading $f"$'\n'
  expect_run fault_master 1 "" "Error -1 reading $f"$'\n'
  ;;

lifecycle_first)  # clockdrift-keeper boot with the master: system clock at 1970, drifter 100 s ahead
  expect_run lc_shift 0 "~^set [0-9]+ [0-9]+$" "" || true
  # The system clock is set from the master first (at its tick), then the drifter written.
  expect_run lc_boot1 0 "" "~^clockdrift-keeper: (system clock stepped [-+][0-9.]+ s to [0-9-]+ [0-9:.]+ UTC from /dev/rtc-master \(the master\)|wrote /dev/rtc-drifter from /dev/rtc-master: it was -?[0-9.]+ s ahead, now -?[0-9.]+ s)$" || true
  err lc_boot1 | sed -n 1p | grep -Eq '^clockdrift-keeper: system clock stepped .* from /dev/rtc-master \(the master\)$' ||
    fail "lc_boot1: the first message is '$(err lc_boot1 | sed -n 1p)'"
  wrote=$(err lc_boot1 | sed -n 's/^clockdrift-keeper: wrote .*: it was \(-\{0,1\}[0-9.]*\) s ahead, now \(-\{0,1\}[0-9.]*\) s$/\1 \2/p')
  read -r was now_off <<< "$wrote"
  [ -n "$was" ] || { fail "lc_boot1: no message of the drifter written"; was=0 now_off=0; }
  tol=$(tolerance 1)
  holds "($was - 100) ^ 2 <= $tol ^ 2" || fail "the drifter was $was s ahead, expected 100 within $tol"
  read -r master_s system_s <<< "$(out lc_system_at_master)"
  set_at_tick "$master_s" "$system_s"
  d=$(out lc_diff_after_boot1)
  holds "$d ^ 2 <= (0.5 + $tol) ^ 2" || fail "-diff after the boot step gave $d: the drifter was not written"
  # clockdrift's own state: a sync at the master's time, its offset the one
  # the write left (master minus drifter).
  read -r drift synced offset <<< "$(val lc_state1)"
  holds "($synced - $master_s) ^ 2 <= 9" || fail "clockdrift's sync time $synced is not the master's time $master_s"
  holds "($offset + $now_off) ^ 2 <= 1e-12" || fail "clockdrift's sync offset $offset, the keeper left the drifter $now_off s ahead"
  # The keeper's own state: the measurement before the write and the one
  # after it, in a new segment; the periodic step adds one to that segment.
  state1=$(val lc_keeper1 | tr '|' '\n'); state2=$(val lc_keeper_periodic | tr '|' '\n')
  [ "$(sed -n 1p <<< "$state1")" = "clockdrift-keeper state 2" ] || fail "keeper state starts '$(sed -n 1p <<< "$state1")'"
  grep -qx 'drifter known' <<< "$state1" || fail "the keeper does not vouch for the drifter it wrote"
  mapfile -t points < <(grep '^point ' <<< "$state1")
  if [ ${#points[@]} -eq 2 ]; then
    read -r _ at0 off0 seg0 _ <<< "${points[0]}"; read -r _ at1 off1 seg1 _ <<< "${points[1]}"
    holds "($off0 - $was) ^ 2 <= 1e-12" || fail "first point's offset $off0, the message said $was"
    holds "($off1 - $now_off) ^ 2 <= 1e-12" || fail "second point's offset $off1, the message said $now_off"
    [ "$seg1" = $((seg0 + 1)) ] || fail "the write did not start a new segment ($seg0, $seg1)"
    mapfile -t after < <(grep '^point ' <<< "$state2")
    read -r _ at2 _ seg2 _ <<< "${after[2]:-}"
    [ ${#after[@]} -eq 3 ] && [ "$seg2" = "$seg1" ] && holds "$at2 >= $at1" ||
      fail "after the periodic step the points are: ${after[*]}"
  else
    fail "after the boot step the keeper holds ${#points[@]} points: ${points[*]}"
  fi
  [ "$(val lc_folder)" = drwx------ ] || fail "state folder is $(val lc_folder), expected drwx------"
  expect_run lc_periodic1 0 "" "" || true
  echo "boot step: system clock $system_s at the master's second $master_s ($ahead s, allowed $low to $high s); drifter was $was s ahead, left $now_off s; -diff $d; clockdrift's state $(val lc_state1)"
  ;;

lifecycle_second)  # the same state, booted again without the master chip, the drifter 20 s ahead
  log=$run_dir/second/serial.log
  [ -f "$log" ] && grep -q '^@@DONE$' "$log" || { echo "the second boot did not complete: see $log"; exit 1; }
  [ "$(val boot)" = second ] || fail "the second boot ran as '$(val boot)'"
  grep -q '^@@VAL lifecycle_mount failed' "$log" && fail "the state disk did not mount"
  expect_run lc_shift_drift 0 "~^set [0-9]+ [0-9]+$" "" || true
  expect_run lc_boot2 0 "" "~^clockdrift-keeper: (the master /dev/rtc-master is not there \(last seen [0-9-]+ [0-9:.]+ UTC\)|system clock stepped [-+][0-9.]+ s to [0-9-]+ [0-9:.]+ UTC from /dev/rtc-drifter, -?[0-9.]+ s taken off for a drift of -?[0-9.]+ s a day \(within [0-9.]+ s\))$" || true
  read -r taken drift <<< "$(err lc_boot2 | sed -n 's/.*, \(-\{0,1\}[0-9.]*\) s taken off for a drift of \(-\{0,1\}[0-9.]*\) s a day.*/\1 \2/p')"
  [ -n "$taken" ] || { taken=0 drift=0; }
  holds "($drift - 20) ^ 2 <= 1e-6 ^ 2" || fail "drift $drift s a day, the history's course is 20"
  # The course ended a day before the first boot's forging at offset 0 and
  # gains 20 s a day: at the reckoned time t it gives 20 x (t - end) / 86400.
  end=$(grep -o 'point [0-9.]* ' <<< "$(val lc_keeper_before | tr '|' '\n')" | tail -n1 | cut -d' ' -f2)
  read -r drifter_s system_d <<< "$(out lc_system_at_drifter)"
  want=$(calc "20 * ($system_d - $end) / 86400")
  # (t is taken at the probe, a few seconds after the keeper's read: 0.002 s
  # of the course is 8.6 s.)
  holds "($taken - $want) ^ 2 <= 0.002 ^ 2" || fail "$taken s taken off, the course gives $want s"
  # From the drifter's reading, that much less: within the probe's read.
  tol=$(tolerance 1)
  holds "($system_d - ($drifter_s - $taken)) ^ 2 <= $tol ^ 2" ||
    fail "system clock $system_d at the drifter's second $drifter_s, expected $(calc "$drifter_s - $taken") within $tol"
  # Against true time (the PL031 keeps the host's time, as the absent master
  # would): the reckoned time within 1 s.
  read -r pl031_s system_p <<< "$(out lc_system_at_pl031)"
  holds "($system_p - $pl031_s) ^ 2 <= 1" ||
    fail "system clock $system_p at the PL031's second $pl031_s: not within 1 s of true time"
  # clockdrift's state follows the estimate (sync time the segment's start,
  # its offset and the drift), so that clockdrift by hand agrees; the history
  # gained no point without the master.
  first=$(grep -m1 '^point ' <<< "$(val lc_keeper_before | tr '|' '\n')")
  read -r _ first_at first_off _ <<< "$first"
  read -r s_drift s_synced s_offset <<< "$(val lc_state_after)"
  [ "$s_synced" = "${first_at%.*}" ] || fail "clockdrift's sync time $s_synced, the segment starts at $first_at"
  holds "($s_offset + $first_off) ^ 2 <= 1e-12" || fail "clockdrift's sync offset $s_offset, the segment starts $first_off s ahead"
  holds "($s_drift - 20) ^ 2 <= 0.01 ^ 2" || fail "clockdrift's drift $s_drift, the estimate is 20 s a day"
  [ "$(val lc_keeper_before | tr '|' '\n' | grep '^point ')" = "$(val lc_keeper_after | tr '|' '\n' | grep '^point ')" ] ||
    fail "the keeper's history changed without the master"
  echo "second boot: $taken s taken off (course $want s); system clock $system_p at the PL031's second $pl031_s ($(calc "$system_p - $pl031_s") s); clockdrift's state $(val lc_state_after)"
  ;;

systemd_boot_unit)  # the boot unit, hardened, ran under systemd before time-set.target and succeeded
  grep -q '^@@SETUP-FAILED' "$log" && fail "$(grep '^@@SETUP-FAILED' "$log")"
  [ "$(val clocks_Result)" = success ] || fail "the test's clock set-up ended with '$(val clocks_Result)'"
  systemd_hardened boot
  [ "$(val boot_Result)" = success ] && [ "$(val boot_ExecMainStatus)" = 0 ] ||
    fail "boot unit: result '$(val boot_Result)', status '$(val boot_ExecMainStatus)'"
  [ "$(val boot_ActiveState)/$(val boot_SubState)" = active/exited ] ||
    fail "boot unit is $(val boot_ActiveState)/$(val boot_SubState), expected active/exited"
  out status_boot | grep -q 'Main PID: [0-9]* (code=exited, status=0/SUCCESS)' ||
    fail "systemctl status does not show the boot step's success"
  # In order: both clocks announced by udev, the boot step, then time-set.target
  # (reached at the step's READY=1, once the system clock is set: before the
  # step ends, or as it ends).
  start=$(val boot_ExecMainStartTimestampMonotonic) exit=$(val boot_ExecMainExitTimestampMonotonic)
  time_set=$(val time_set_ActiveEnterTimestampMonotonic)
  drifter_at=$(val drifter_device_ActiveEnterTimestampMonotonic) master_at=$(val master_device_ActiveEnterTimestampMonotonic)
  holds "0 < $drifter_at && $drifter_at <= $start && 0 < $master_at && $master_at <= $start && $start < $exit && $start < $time_set" ||
    fail "order: drifter at $drifter_at us, master at $master_at us, boot step $start to $exit us, time-set.target at $time_set us"
  systemd_journal journal_boot
  out journal_boot | grep -Eq '^clockdrift-keeper: .*system clock (stepped .* from|set from) /dev/rtc-master \(the master\)' ||
    fail "the journal has no message of the system clock set from the master"
  echo "boot step from $(calc "$start / 1e6") s to $(calc "$exit / 1e6") s of uptime, time-set.target at $(calc "$time_set / 1e6") s; journal:"
  out journal_boot | grep '^clockdrift-keeper'
  ;;

init_script_start)  # the init script's start runs the boot step, its lines on standard error
  expect_run init_start 0 "" "~^clockdrift-keeper: " || true
  echo "$(err init_start)"
  ;;

init_script_syslog)  # every line of the init script's boot step reached syslog, facility daemon, once
  [ "$(val syslogd)" != failed ] || fail "busybox syslogd did not start"
  ran init_messages || fail "no system log was read"
  lines=$(err init_start | sed 's/^clockdrift-keeper: //')
  [ -n "$lines" ] || fail "the boot step said nothing"
  logged=$(out init_messages | grep -E "daemon\.(err|warn|warning|notice|info) clockdrift-keeper(\[[0-9]+\])?: ")
  [ "$(grep -c . <<< "$logged")" = "$(grep -c . <<< "$lines")" ] ||
    fail "$(grep -c . <<< "$logged") keeper lines in the system log for $(grep -c . <<< "$lines") on standard error"
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    hits=$(grep -cF -- "$line" <<< "$logged")
    [ "$hits" = 1 ] || fail "'$line' is in the system log $hits times"
  done <<< "$lines"
  out init_messages | grep clockdrift-keeper
  ;;

systemd_clock_wait)  # the boot unit waited for the clocks udev named, with nothing of the test's ordering it
  [ "$(val i2c_module)" = 1 ] || fail "the I2C controller's module is not loaded ($(val i2c_module))"
  [ "$(val modules_load_d)" = 0 ] || fail "$(val modules_load_d) modules-load.d files name i2c-versatile: udev alone was to load it"
  [[ $(val drifter) =~ ^/dev/rtc[0-9]+$ && $(val master) =~ ^/dev/rtc[0-9]+$ && $(val drifter) != "$(val master)" ]] ||
    fail "the example rule's links: drifter '$(val drifter)', master '$(val master)'"
  after=$(val boot_deps_After | tr -d '"') wants=$(val boot_deps_Wants | tr -d '"')
  for device in 'dev-rtc\x2ddrifter.device' 'dev-rtc\x2dmaster.device'; do
    [[ " $after " == *" $device "* && " $wants " == *" $device "* ]] || fail "the boot unit neither wants nor waits for $device: After=$after Wants=$wants"
  done
  [[ $after != *systest* ]] || fail "the boot unit is ordered after the test's own units: $after"
  [[ " $(val boot_deps_DropInPaths) " == *" /run/systemd/generator/clockdrift-keeper.service.d/50-clocks.conf "* ]] ||
    fail "the generator's drop-in is not in force: $(val boot_deps_DropInPaths)"
  # The master came late (plugged in by the test), and the boot step waited.
  plugged=$(val uptime_master_plugged) start=$(val boot_ExecMainStartTimestampMonotonic)
  holds "$plugged > 0 && $plugged * 1e6 < $start" || fail "the master was plugged in at $plugged s, the boot step started at $start us"
  echo "drifter $(val drifter), master $(val master) plugged in at $plugged s of uptime; the boot step started at $(calc "$start / 1e6") s"
  ;;

systemd_master_absent)  # without the master the boot unit waits the generator's 10 s at most, then runs
  grep -q '^@@SETUP-FAILED' "$log" && fail "$(grep '^@@SETUP-FAILED' "$log")"
  [ "$(val master_plugged)" = absent ] || fail "the master was not left out"
  [ "$(val master_device_ActiveState)" != active ] || fail "a master device unit is active without the chip"
  # Status 3 when no clock could vouch for the time (the unit takes it as
  # success): then the journal says why.
  [ "$(val boot_Result)" = success ] && { [ "$(val boot_ExecMainStatus)" = 0 ] ||
    { [ "$(val boot_ExecMainStatus)" = 3 ] && out journal_boot | grep -Eq '^clockdrift-keeper: .*(no vouched sync|stopped or was reset|not trusted)'; }; } ||
    fail "boot unit: result '$(val boot_Result)', status '$(val boot_ExecMainStatus)'"
  start=$(val boot_ExecMainStartTimestampMonotonic) drifter_at=$(val drifter_device_ActiveEnterTimestampMonotonic)
  holds "0 < $drifter_at && $drifter_at <= $start" || fail "the boot step started at $start us, the drifter came at $drifter_at us"
  # The master's device job started with the boot's first transaction and
  # gave up 10 s later; the boot step then waited for the drifter alone.
  # Without the bound it would have waited the test's three minutes.
  holds "$start < $drifter_at + 10e6" || fail "the boot step started $(calc "($start - $drifter_at) / 1e6") s after the drifter came"
  systemd_journal journal_boot
  out journal_boot | grep -q '^clockdrift-keeper: .*/dev/rtc-drifter' ||
    fail "the journal has no message of the system clock set from the drifter"
  echo "drifter at $(calc "$drifter_at / 1e6") s, boot step at $(calc "$start / 1e6") s of uptime; journal:"
  out journal_boot | grep '^clockdrift-keeper'
  ;;

systemd_resume)  # the periodic step is hooked to every resume once enabled
  for target in suspend.target hibernate.target hybrid-sleep.target suspend-then-hibernate.target; do
    [[ " $(val resume_WantedBy) " == *" $target "* ]] || fail "the periodic step is not wanted by $target: $(val resume_WantedBy)"
  done
  [ "$(val resume_UnitFileState)" = enabled ] || fail "the periodic service is $(val resume_UnitFileState) after enabling the boot unit"
  echo "wanted by: $(val resume_WantedBy)"
  ;;

systemd_package_install)  # dpkg installs the package under systemd, the enablement kept
  dpkg_ran pkg_install "Setting up rtctools (1.0.0) ..."
  [ "$(out pkg_status)" = "install ok installed 1.0.0" ] || fail "dpkg-query: '$(out pkg_status)'"
  units=$(val pkg_installed_units)
  for u in clockdrift-keeper.service clockdrift-keeper-periodic.timer; do
    [[ " $units " == *" $u=loaded/active/enabled "* ]] || fail "after install: $units"
  done
  [ "$(val pkg_installed_reload)" = no ] || fail "systemd asks for a daemon-reload after install"
  [ "$(val pkg_installed_timers)" = 1 ] || fail "after install $(val pkg_installed_timers) timers"
  echo "installed: $units; rc links: $(val pkg_installed_rc)"
  ;;

systemd_package_remove)  # dpkg -r: the units stopped, no timer left, the state kept
  dpkg_ran pkg_remove "Removing rtctools (1.0.0) ..."
  units=$(val pkg_removed_units)
  for u in clockdrift-keeper.service clockdrift-keeper-periodic.service clockdrift-keeper-periodic.timer; do
    [[ " $units " =~ " $u="(not-found|masked)/inactive/ ]] || fail "after remove: $units"
  done
  [ "$(val pkg_removed_timers)" = 0 ] || fail "after remove systemd still runs $(val pkg_removed_timers) timer(s)"
  [ "$(val pkg_removed_reload)" = no ] || fail "systemd asks for a daemon-reload after remove"
  [ "$(val pkg_removed_state)" != none ] && [ -n "$(val pkg_removed_state)" ] ||
    fail "remove took the state folder: '$(val pkg_removed_state)'"
  echo "removed: $units; state kept: $(val pkg_removed_state)"
  ;;

systemd_package_purge)  # dpkg -P: no link, no rc link, no cron line, no state
  dpkg_ran pkg_purge "Purging configuration files for rtctools (1.0.0) ..."
  [ -z "$(val pkg_purged_links)" ] || fail "after purge: links left: $(val pkg_purged_links)"
  [ -z "$(val pkg_purged_rc)" ] || fail "after purge: rc links left: $(val pkg_purged_rc)"
  [ "$(val pkg_purged_state)" = none ] || fail "after purge the state folder holds '$(val pkg_purged_state)'"
  [[ " $(val pkg_purged_cron) " != *" clockdrift-keeper "* ]] || fail "after purge /etc/cron.d holds $(val pkg_purged_cron)"
  [ "$(val pkg_purged_helper_state)" = 0 ] || fail "deb-systemd-helper still records the units"
  [ "$(val pkg_purged_timers)" = 0 ] || fail "after purge $(val pkg_purged_timers) timers"
  echo "purged: links '$(val pkg_removed_links)' gone with the state"
  ;;

systemd_system_clock)  # the system clock, 25 years wrong before the boot step, from the master
  before=$(val system_clock_before_keeper)
  [[ $before =~ ^[0-9]+$ ]] && [ "$before" -ge 1000000000 ] && [ "$before" -le 1000000010 ] ||
    fail "the system clock was not set to 2001-09-09 before the boot step ($before)"
  expect_run system_at_master 0 "~^[0-9]+ [0-9]+\.[0-9]{6}$" "" || true
  read -r master_s system_s <<< "$(out system_at_master)"
  [ "$(val keeper_kind)" = binary ] || fail "the guest's /usr/sbin/clockdrift-keeper is a $(val keeper_kind), not the compiled keeper"
  set_at_tick "$master_s" "$system_s"
  echo "system clock $system_s at the master's second $master_s ($ahead s, allowed $low to $high s)"
  ;;

systemd_drifter)  # the boot step wrote the drifter, 100 s ahead, from the master through the unit's device allowance
  expect_run shift 0 "~^set [0-9]+ [0-9]+$" "" || true
  expect_run diff 0 "~$offset_re" "" || true
  d=$(out diff); tol=$(tolerance 1)
  holds "$d ^ 2 <= (0.5 + $tol) ^ 2" || fail "-diff after the boot step gave $d: the drifter was not synced"
  echo "-diff after the boot and periodic steps: $d (the drifter was 100 s ahead)"
  ;;

systemd_periodic)  # the timer ran the periodic step, hardened, and it kept its measurement
  systemd_hardened periodic
  [ "$(val timer_ActiveState)" = active ] || fail "the timer is $(val timer_ActiveState)"
  [ "$(val periodic_ExecMainExitTimestampMonotonic)" != 0 ] || fail "the periodic step never ran"
  [ "$(val periodic_Result)" = success ] && [ "$(val periodic_ExecMainStatus)" = 0 ] ||
    fail "periodic unit: result '$(val periodic_Result)', status '$(val periodic_ExecMainStatus)'"
  holds "$(val periodic_ExecMainStartTimestampMonotonic) > $(val boot_ExecMainExitTimestampMonotonic)" ||
    fail "the periodic step started before the boot step ended"
  out status_periodic | grep -q 'TriggeredBy: .* clockdrift-keeper-periodic.timer' ||
    fail "systemctl status does not show the timer as the trigger"
  out status_periodic | grep -q 'Main PID: [0-9]* (code=exited, status=0/SUCCESS)' ||
    fail "systemctl status does not show the periodic step's success"
  systemd_journal journal_periodic
  # Some file in the state folder was written while the step ran.
  from=$(val periodic_ExecMainStartTimestamp_unix) to=$(val periodic_ExecMainExitTimestamp_unix)
  from=${from#@} to=${to#@}
  [[ $from =~ ^[0-9]+$ && $to =~ ^[0-9]+$ ]] || fail "the periodic step's start '$from' and end '$to'"
  expect_run state_files 0 "~^[0-9]+ /var/lib/clockdrift/" "" || true
  written=$(out state_files | awk -v a="$from" -v b="$to" '$1 >= a - 1 && $1 <= b + 1 { print $2 }')
  [ -n "$written" ] || fail "nothing in /var/lib/clockdrift was written between $from and $to: $(out state_files | tr '\n' ' ')"
  echo "periodic step from $from to $to (wall clock); it wrote: $(echo $written)"
  ;;

systemd_state_folder)  # the unit's state folder as the keeper keeps it
  expect_run state_folder 0 "~^drwx------ [0-9]+ root root .* /var/lib/clockdrift$" "" || true
  echo "$(out state_folder)"
  ;;

fbdev_*)  # one adapter of a framebuffer boot (fb-devices.txt), RUN_DIR that boot's folder
  fbdev_check "${check#fbdev_}" ;;

*)
  echo "unknown check $check"; exit 2 ;;
esac

[ "$failures" -eq 0 ] || { echo "$check: $failures failure(s); serial log: $log"; exit 1; }
echo "$check: passed"
