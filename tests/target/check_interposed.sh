#!/bin/sh
# Fails when the tool $1 imports a C library entry point that reaches a device
# or a clock and the simulator library $2 does not define it: such a call would
# bypass the simulator and hit the real device or the real clock. On 32-bit ARM
# with 64-bit time, glibc routes these calls through its time64 variants
# (__ioctl_time64, __clock_gettime64, __gettimeofday64, __select64, ...), so
# this is checked on the binaries of each architecture.
set -eu
tool=$1 sim=$2
pattern='^(__)?(open|open64|openat|openat64|creat|creat64|close|ioctl|mmap|mmap64|munmap|gettimeofday|settimeofday|clock_gettime|clock_settime|clock_getres|time|select|pselect|pselect6|poll|ppoll|nanosleep|clock_nanosleep|usleep|sleep|alarm|setitimer|timer_create|timerfd_create|timerfd_settime|epoll_wait|epoll_pwait)(64|_time64|_2|64_2)?$'
imports=$(readelf --dyn-syms -W "$tool" | awk '$7 == "UND" {print $8}' | sed 's/@.*//' | grep -E "$pattern" | sort -u)
defined=$(readelf --dyn-syms -W "$sim" | awk '$7 != "UND" && ($4 == "FUNC" || $4 == "IFUNC") {print $8}' | sed 's/@.*//' | sort -u)
echo "device and clock calls of $(basename "$tool"):" $imports
missing=0
for sym in $imports; do
  if ! printf '%s\n' $defined | grep -qx "$sym"; then
    echo "not intercepted by the simulator: $sym"
    missing=1
  fi
done
[ -n "$imports" ] || { echo "no device or clock calls found: wrong file?"; exit 1; }
exit $missing
