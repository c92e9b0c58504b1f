#!/usr/bin/env bash
# Builds the release program and runs the whole 20-size sweep in the current
# directory, which receives "Time.txt".
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# presets are read from the current directory: configure and build from the root
(cd "$root" && cmake --preset release > /dev/null)
(cd "$root" && cmake --build --preset release -j "$(nproc)" --target follicle-bench > /dev/null)
"$root/build/release/follicle-bench"
