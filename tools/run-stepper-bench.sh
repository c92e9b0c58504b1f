#!/usr/bin/env bash
# Builds stepper-bench in the release configuration and runs the stepper
# benchmark suite, then prints (on standard error) the speed-up of each fast
# stepper over its plain form, the share of the divider's floor that each
# path's Runge-Kutta stepper reaches (its divisions alone, at the path's
# width: BM_Divider_Floor), each pair measured in this one run, and the whole
# machine's shares of its ceiling and of the memory bandwidth. Arguments go
# to Google Benchmark, its own flags included, e.g.
#   bash tools/run-stepper-bench.sh --benchmark_repetitions=5
#   bash tools/run-stepper-bench.sh --benchmark_filter=RK4 --benchmark_format=json
#   bash tools/run-stepper-bench.sh --benchmark_out=x.json --benchmark_out_format=json
# A --benchmark_out file is kept as asked; a JSON one is also what the
# summary reads, and of any other format there is no summary. Each step is a
# line on standard error with the time so far; standard output is the
# benchmark's alone. FOLLICLE_STEPPER_BENCH=PROGRAM runs that stepper-bench
# instead, with no configuration or build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/progress.sh"

# what the benchmark is asked to write (Google Benchmark: the last of a flag counts)
out="" out_format="json"
for arg in "$@"; do
    case "$arg" in
        --benchmark_out=*) out="${arg#--benchmark_out=}" ;;
        --benchmark_out_format=*) out_format="${arg#--benchmark_out_format=}" ;;
    esac
done

bench="${FOLLICLE_STEPPER_BENCH:-}"
if [ -z "$bench" ]; then
    # presets are read from the current directory: configure and build from the root
    (cd "$root" && quietly "configuring (cmake --preset release)" cmake --preset release)
    (cd "$root" && quietly "building stepper-bench" cmake --build --preset release -j "$(nproc)" --target stepper-bench)
    bench="$root/build/release/bench/stepper-bench"
fi

own=""
if [ -n "$out" ]; then
    results="$out"
else
    # the results are removed once summarised; a run whose summary fails keeps
    # them, so that minutes of measurement are not lost
    own="$(mktemp "${TMPDIR:-/tmp}/stepper-bench-XXXXXX.json")"
    results="$own"
    trap 'rm -f "$own"' EXIT
    set -- --benchmark_out="$own" --benchmark_out_format=json "$@"
fi

progress "running stepper-bench (each benchmark's line as it ends)"
status=0
"$bench" "$@" || status=$?
if [ "$status" != 0 ]; then
    echo "run-stepper-bench.sh: stepper-bench ended with exit status $status" >&2
    exit "$status"
fi
if [ -n "$out" ] && [ "$out_format" != json ]; then
    progress "done: the results are in $out; no summary, which reads only --benchmark_out_format=json"
    exit 0
fi
if [ ! -s "$results" ]; then
    echo "run-stepper-bench.sh: stepper-bench wrote no results to $results (did --benchmark_filter match no benchmark?)" >&2
    exit 1
fi
progress "summarising $results"
# the summary goes to standard error, so that --benchmark_format=json leaves
# valid JSON alone on standard output
if ! {
    echo
    /usr/bin/python3 "$root/tools/bench_ratios.py" "$results"
} >&2; then
    trap - EXIT
    echo "run-stepper-bench.sh: the summary failed; the results are kept in $results" >&2
    exit 1
fi
progress "done"
