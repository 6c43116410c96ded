#!/usr/bin/env bash
# libFuzzer targets (clang): each runs for FUZZ_SECONDS (45 by default) on its
# committed seed corpus, in parallel, and every input that once crashed a
# target is replayed as a regression test.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S fuzz -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DFUZZ_SECONDS="${FUZZ_SECONDS:-45}"
cmake --build build/fuzz -j "$(nproc)"
ctest --test-dir build/fuzz --output-on-failure --no-tests=error -j 8
