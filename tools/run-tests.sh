#!/usr/bin/env bash
# Builds and runs the whole test suite:
#   1. the release build (the one every machine runs): every test, the long
#      ones included, on this processor's own vector paths;
#   2. the same test binaries under qemu as an x86-64 without AVX (Nehalem)
#      and as one with AVX2 but without AVX-512 (Haswell): the quick tests;
#   3. the quick tests under AddressSanitizer and UndefinedBehaviorSanitizer;
#   4. a cross build for AArch64, its quick tests under qemu-aarch64;
#   5. a build with clang++, its quick tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
jobs=$(nproc)

cmake --preset release
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"
ctest --preset nehalem -j "$jobs"
ctest --preset haswell -j "$jobs"

cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"

cmake --preset aarch64
cmake --build --preset aarch64 -j "$jobs"
ctest --preset aarch64 -j "$jobs"

cmake --preset clang
cmake --build --preset clang -j "$jobs"
ctest --preset clang -j "$jobs"
