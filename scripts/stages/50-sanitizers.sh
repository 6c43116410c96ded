#!/usr/bin/env bash
# The whole suite, end-to-end tests included, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (every finding is fatal: -fno-sanitize-recover=all).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset asan
cmake --build --preset asan
ctest --preset asan
