#!/usr/bin/env bash
# Builds the release programs, follicle-bench and follicle-sweep (not the
# tests or benchmarks), and runs follicle-bench's whole 20-size sweep in the
# current directory, which receives "Time.txt". Each step is a line on
# standard error with the time so far; a failed configuration or build shows
# its output there. Standard output is follicle-bench's alone.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/progress.sh"

# presets are read from the current directory: configure and build from the root
(cd "$root" && quietly "configuring (cmake --preset release)" cmake --preset release)
(cd "$root" && quietly "building follicle-bench and follicle-sweep" \
    cmake --build --preset release -j "$(nproc)" --target follicle-bench follicle-sweep)
progress "running follicle-bench (20 sizes; Time.txt in $(pwd))"
"$root/build/release/follicle-bench"
progress "done"
