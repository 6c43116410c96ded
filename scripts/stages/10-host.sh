#!/usr/bin/env bash
# Native build and the whole native test suite.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset host
cmake --build --preset host
ctest --preset host
