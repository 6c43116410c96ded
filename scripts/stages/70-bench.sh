#!/usr/bin/env bash
# Benchmarks in their short mode: they must keep running and writing whole
# results; no figure is judged. The ctest run drives bench/run --short.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset host -B build/bench/host -DBUILD_BENCHMARKS=ON -DBUILD_TESTING=OFF
cmake --build build/bench/host -j "$(nproc)"
ctest --test-dir build/bench/host -L bench --output-on-failure --no-tests=error
