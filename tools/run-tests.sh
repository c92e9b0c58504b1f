#!/usr/bin/env bash
# Builds and runs the whole test suite: every test of the release build
# (the long ones included), the quick tests of the portable build (no
# -march=native: results must not depend on the instruction set), and the
# quick tests under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
jobs=$(nproc)

cmake --preset release
cmake --build --preset release -j "$jobs"
ctest --preset release -j 2

cmake --preset portable
cmake --build --preset portable -j "$jobs"
ctest --preset portable -j 2 -L quick

cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j 2
