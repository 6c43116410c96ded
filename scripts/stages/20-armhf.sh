#!/usr/bin/env bash
# Cross build for the ARMv7 device and the whole suite against the ARMv7
# binaries: unit tests and end-to-end tests run under qemu-arm, the tools with
# the ARMv7 device simulator preloaded inside the emulator.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset armhf
cmake --build --preset armhf
ctest --preset armhf
