#!/usr/bin/env bash
# Builds the release configuration and runs the stepper benchmark suite,
# then prints (on standard error) the speed-up of each fast stepper over its
# plain form, both measured in this one run, and the whole machine's shares
# of its ceiling and of the memory bandwidth. Extra arguments go to Google
# Benchmark, e.g.
#   bash tools/run-stepper-bench.sh --benchmark_repetitions=5
#   bash tools/run-stepper-bench.sh --benchmark_filter=RK4 --benchmark_format=json
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# presets are read from the current directory: configure and build from the root
(cd "$root" && cmake --preset release > /dev/null)
(cd "$root" && cmake --build --preset release -j "$(nproc)" > /dev/null)
results="$(mktemp /tmp/stepper-bench-XXXXXX.json)"
# the results are removed once summarised; a run whose summary fails keeps
# them, so that minutes of measurement are not lost
keep=0
trap '[ "$keep" = 1 ] || rm -f "$results"' EXIT
keep=1
"$root/build/release/bench/stepper-bench" --benchmark_out="$results" --benchmark_out_format=json "$@"
# the summary goes to standard error, so that --benchmark_format=json leaves
# valid JSON alone on standard output
if ! {
    echo
    /usr/bin/python3 "$root/tools/bench_ratios.py" "$results"
} >&2; then
    echo "run-stepper-bench.sh: the summary failed; the results are kept in $results" >&2
    exit 1
fi
keep=0
