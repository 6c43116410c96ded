# shellcheck shell=bash
# Sourced by the demos: runs the tools under the device simulator so that they
# cannot reach a real device's time or the host's clock, even if the preload
# were lost.
# Each tool runs as the demo's own user (root on a device maker's machine)
# without CAP_SYS_TIME, as the tests run them: the kernel then refuses every
# clock set (settimeofday, clock_settime, adjtimex) and every RTC_SET_TIME on a
# real RTC, so no clock can move whatever the preload does. The programs stay
# where they were built, so the demo runs from any clone, a private one (root's
# home folder, mode 0700) too, and everything it writes lies under the build
# folder, in folders of the demo's own user that no other user may change.
#
#   sandbox_init ROOT NAME  ROOT: the source tree, with the demo build in
#                           build/demo; NAME: the demo's output folder,
#                           emptied, build/demo/out/NAME (in $out)
#   on_sim CONFIG CMD...    runs CMD under the simulator configured by CONFIG
#   sandbox_check           refuses to go on unless a run shows the simulated clock
#   shown_path PATH         PATH as a reader finds it: relative to ROOT when
#                           under it

no_clock_rights=(setpriv --bounding-set=-sys_time --)

sandbox_init() {
  source_root=$1
  build=$1/build/demo
  devsim=$build/sim/libdevsim.so
  [ -f "$devsim" ] || { echo "build the demo preset first (scripts/demo.sh does)" >&2; exit 1; }
  out=$build/out/$2
  rm -rf "$out"
  mkdir -p "$out"
}

on_sim() {
  local config=$1
  shift
  "${no_clock_rights[@]}" env DEVSIM_CONFIG="$config" LD_PRELOAD="$devsim" "$@"
}

# A clock that starts at 2023-11-14 22:13:20.25 UTC shows 22:13:21 on its first
# tick: anything else means the simulator is not in the process.
sandbox_check() {
  local probe shown
  probe=$(mktemp -d "$build/out/probe.XXXXXX")
  printf 'clock virtual start=1700000000.25\nrtc /dev/rtc0\n' > "$probe/devsim.conf"
  shown=$(on_sim "$probe/devsim.conf" "$build/clockdrift/clockdrift" -print /dev/rtc0 2>&1) || true
  rm -rf "$probe"
  if [ "$shown" != "Tue Nov 14 22:13:21 2023" ]; then
    echo "the simulator is not in the tools' processes (clockdrift -print showed '$shown');" \
         "not going on, so that nothing reaches a real device" >&2
    exit 1
  fi
}

shown_path() {
  echo "${1#"$source_root"/}"
}

# The words of a command as a shell user would type them: a word with a
# character the shell would take apart is quoted.
shown_args() {
  local word words=()
  for word in "$@"; do
    if [[ $word =~ ^[A-Za-z0-9_./=:,+-]+$ ]]; then words+=("$word"); else words+=("'$word'"); fi
  done
  echo "${words[*]}"
}
