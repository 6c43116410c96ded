# Sourced by the demos: runs the tools under the device simulator so that they
# cannot reach a real device or the host's clock, even if the preload were lost.
# Run as root, each tool runs as nobody without the right to set a clock: a real
# /dev/rtc0 or /dev/fb0 does not open for that user and no clock can be set.
# The simulator's configuration, state and log, and the files the tools write,
# live in a folder that user may write.
#
#   sandbox_init ROOT   ROOT: the source tree, with the demo build in build/demo
#   sandbox_dir DIR     makes DIR a folder the tools may write
#   sandbox_write FILE  writes standard input to FILE inside such a folder, as
#                       the tools' user (root follows no link that user made)
#   on_sim CONFIG CMD...  runs CMD under the simulator configured by CONFIG
#   sandbox_check       refuses to go on unless a run shows the simulated clock

sandbox_init() {
  build=$1/build/demo
  devsim=$build/sim/libdevsim.so
  if [ "$(id -u)" -eq 0 ]; then
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --bounding-set=-sys_time --)
  else
    as_user=()  # an ordinary user may not set a clock anyway
  fi
  [ -f "$devsim" ] || { echo "build the demo preset first (scripts/demo.sh does)" >&2; exit 1; }
}

sandbox_dir() {
  mkdir -p "$1"
  if [ "$(id -u)" -eq 0 ]; then chown nobody:nogroup "$1"; fi
}

sandbox_write() {
  "${as_user[@]}" tee "$1" >/dev/null
}

on_sim() {
  local config=$1
  shift
  "${as_user[@]}" env DEVSIM_CONFIG="$config" LD_PRELOAD="$devsim" "$@"
}

# A clock that starts at 2023-11-14 22:13:20.25 UTC shows 22:13:21 on its first
# tick: anything else means the simulator is not in the process.
sandbox_check() {
  local probe shown
  probe=$(mktemp -d)
  chmod 755 "$probe"
  sandbox_dir "$probe/sim"
  printf 'clock virtual start=1700000000.25\nrtc /dev/rtc0\n' | sandbox_write "$probe/sim/devsim.conf"
  shown=$(on_sim "$probe/sim/devsim.conf" "$build/clockdrift/clockdrift" -print /dev/rtc0 2>&1) || true
  rm -rf "$probe"
  if [ "$shown" != "Tue Nov 14 22:13:21 2023" ]; then
    echo "the simulator is not in the tools' processes (clockdrift -print showed '$shown');" \
         "not going on, so that nothing reaches a real device" >&2
    exit 1
  fi
}

# The words of a command as a shell user would type them: a word with a
# character the shell would take apart is quoted.
shown_args() {
  local word out=()
  for word in "$@"; do
    if [[ $word =~ ^[A-Za-z0-9_./=:,+-]+$ ]]; then out+=("$word"); else out+=("'$word'"); fi
  done
  echo "${out[*]}"
}
