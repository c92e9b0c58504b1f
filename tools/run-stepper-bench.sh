#!/usr/bin/env bash
# Builds the release configuration and runs the stepper benchmark suite,
# then prints the speed-up of each fast stepper over its plain form, both
# measured in this one run. Extra arguments go to Google Benchmark, e.g.
#   bash tools/run-stepper-bench.sh --benchmark_repetitions=5
#   bash tools/run-stepper-bench.sh --benchmark_filter=RK4 --benchmark_format=json
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

cmake --preset release -S "$root" > /dev/null
cmake --build --preset release -j "$(nproc)" > /dev/null
results="$(mktemp /tmp/stepper-bench-XXXXXX.json)"
trap 'rm -f "$results"' EXIT
"$root/build/release/bench/stepper-bench" --benchmark_out="$results" --benchmark_out_format=json "$@"
echo
/usr/bin/python3 "$root/tools/bench_ratios.py" "$results"
