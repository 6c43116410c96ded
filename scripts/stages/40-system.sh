#!/usr/bin/env bash
# System test: the ARMv7 binaries that ship, on Debian's own ARMv7 kernel
# booted under qemu-system-arm, against the kernel's RTC drivers and its DRM
# framebuffer (tests/system), and the package's systemd units under systemd in
# a Debian 12 guest on the same kernel. Builds the armhf tree (the systemd
# guest installs it as the package does), then the host-side checker and the
# guest helpers, boots the guests and runs the checks. Serial logs and
# screendumps stay in build/system/run/.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset armhf
cmake --build --preset armhf
cmake -S tests/system -B build/system -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DARMHF_BUILD_DIR="$PWD/build/armhf" \
  -DCLOCKDRIFT_BIN="$PWD/build/armhf/clockdrift/clockdrift" \
  -DFBPROGRESS_BIN="$PWD/build/armhf/fbprogress/fbprogress"
cmake --build build/system
ctest --test-dir build/system --output-on-failure --no-tests=error
