#!/usr/bin/env bash
# System test: the ARMv7 binaries that ship, on Debian's own ARMv7 kernel
# booted under qemu-system-arm, against the kernel's RTC drivers and its DRM
# framebuffer (tests/system). Builds the tools with the armhf preset, then the
# host-side checker and the guest helper, boots once and runs the checks.
# Serial log and screendumps stay in build/system/run/.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset armhf
cmake --build --preset armhf --target clockdrift fbprogress
cmake -S tests/system -B build/system -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DCLOCKDRIFT_BIN="$PWD/build/armhf/clockdrift/clockdrift" \
  -DFBPROGRESS_BIN="$PWD/build/armhf/fbprogress/fbprogress"
cmake --build build/system
ctest --test-dir build/system --output-on-failure --no-tests=error
