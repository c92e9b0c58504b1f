#!/usr/bin/env bash
# Builds the release programs, follicle-bench and follicle-sweep (not the
# tests or benchmarks), and runs follicle-bench's whole 20-size sweep in the
# current directory, which receives "Time.txt".
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# presets are read from the current directory: configure and build from the root
(cd "$root" && cmake --preset release > /dev/null)
(cd "$root" && cmake --build --preset release -j "$(nproc)" --target follicle-bench follicle-sweep > /dev/null)
"$root/build/release/follicle-bench"
