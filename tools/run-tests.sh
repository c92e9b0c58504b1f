#!/usr/bin/env bash
# Builds and runs the whole test suite:
#   1. the release build (the one every machine runs): every test, the long
#      ones included, on this processor's own vector paths, the Python
#      module's among them (its tests skip themselves under the emulators);
#   2. the same test binaries under qemu as an x86-64 without AVX (Nehalem)
#      and as one with AVX2 but without AVX-512 (Haswell): the quick tests
#      but those of follicle-sweep-mpi (label mpi), whose jobs run natively;
#   3. the quick tests under AddressSanitizer and UndefinedBehaviorSanitizer,
#      follicle-sweep-mpi's with Open MPI's own leaks suppressed;
#   4. a cross build for AArch64 (its toolchain file sets no
#      CMAKE_SYSTEM_PROCESSOR: the compiler tells the architecture), its
#      quick tests under qemu-aarch64;
#   5. a build of the generic vector path alone (FOLLICLE_GENERIC_ONLY), as
#      on a processor without paths of its own, its quick tests;
#   6. a build with clang++, its quick tests.
# The release and clang builds require MPI (FOLLICLE_MPI=ON), so that
# follicle-sweep-mpi and its tests are never silently left out; the
# AArch64 cross build has none.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
jobs=$(nproc)

cmake --preset release -DFOLLICLE_PYTHON=ON -DFOLLICLE_MPI=ON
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

cmake --preset generic
cmake --build --preset generic -j "$jobs"
ctest --preset generic -j "$jobs"

cmake --preset clang -DFOLLICLE_PYTHON=ON -DFOLLICLE_MPI=ON
cmake --build --preset clang -j "$jobs"
ctest --preset clang -j "$jobs"
