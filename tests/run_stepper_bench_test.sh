#!/usr/bin/env bash
# tools/run-stepper-bench.sh on a prebuilt stepper-bench (behind the tests'
# emulator), two short benchmarks: Google Benchmark's own --benchmark_out
# kept as asked, in JSON and in CSV; the summary on standard error and
# standard output the benchmark's alone; no temporary file left behind; a
# filter that matches nothing is an error, not an empty file; the share of the
# divider's floor beside the Runge-Kutta stepper; stepper-bench
# itself fails on results it could not write.
#   run_stepper_bench_test.sh EMULATOR... STEPPER-BENCH
set -u
here="$(cd "$(dirname "$0")" && pwd)"
script="$here/../tools/run-stepper-bench.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/tmp"
# the program behind the emulator, as one path for the script
{
    printf '#!/bin/sh\nexec'
    printf " '%s'" "$@"
    printf ' "$@"\n'
} > "$dir/stepper-bench"
chmod +x "$dir/stepper-bench"
fail() { echo "run_stepper_bench_test: $*" >&2; for f in out err; do [ -f "$dir/$f" ] && cat "$dir/$f" >&2; done; exit 1; }
quick=(--benchmark_filter='^BM_Step_Euler(_Plain)?/100000/' --benchmark_min_time=0.01)
run() { FOLLICLE_STEPPER_BENCH="$dir/stepper-bench" TMPDIR="$dir/tmp" bash "$script" "$@" > "$dir/out" 2> "$dir/err"; }
no_temporary() { [ -z "$(ls -A "$dir/tmp")" ] || fail "$1: left behind: $(ls "$dir/tmp")"; }
summary='^BM_Step_Euler/100000 +[0-9.]+ ms, plain +[0-9.]+ ms: +[0-9.]+ times faster$'

run "${quick[@]}" --benchmark_out="$dir/x.json" --benchmark_out_format=json || fail "--benchmark_out json: status $?"
/usr/bin/python3 - "$dir/x.json" <<'CHECK' || fail "--benchmark_out json: not the two benchmarks in microseconds"
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
assert [r["name"] for r in runs] == ["BM_Step_Euler/100000/real_time", "BM_Step_Euler_Plain/100000/real_time"], runs
assert all(r["time_unit"] == "us" and r["real_time"] > 0 for r in runs), runs
CHECK
grep -Eq "$summary" "$dir/err" || fail "--benchmark_out json: no summary on standard error"
grep -Eq '^\[ *[0-9]+ s\] running stepper-bench' "$dir/err" || fail "--benchmark_out json: no progress on standard error"
grep -q '^BM_Step_Euler_Plain/100000/real_time ' "$dir/out" || fail "--benchmark_out json: no console table on standard output"
grep -Eq "times faster|^\[ *[0-9]+ s\]" "$dir/out" && fail "--benchmark_out json: the script's lines on standard output"
no_temporary "--benchmark_out json"

run "${quick[@]}" --benchmark_format=json || fail "--benchmark_format=json: status $?"
/usr/bin/python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$dir/out" || fail "--benchmark_format=json: standard output is not JSON alone"
grep -Eq "$summary" "$dir/err" || fail "--benchmark_format=json: no summary on standard error"
no_temporary "--benchmark_format=json"

run "${quick[@]}" --benchmark_out="$dir/x.csv" --benchmark_out_format=csv || fail "--benchmark_out csv: status $?"
grep -q '^"BM_Step_Euler_Plain/100000/real_time",' "$dir/x.csv" || fail "--benchmark_out csv: not kept as CSV"
grep -q 'no summary, which reads only --benchmark_out_format=json' "$dir/err" || fail "--benchmark_out csv: no word of the summary"
no_temporary "--benchmark_out csv"

# the baseline path's Runge-Kutta stepper beside its divider's floor: the share in the summary
floor_summary="^BM_Step_RK4/(sse2|neon|generic)/100000 +[0-9.]+ ms, divider's floor +[0-9.]+ ms: [0-9]+\.[0-9]{3} of the divider's floor$"
run --benchmark_filter='^BM_(Step_RK4|Divider_Floor)/(sse2|neon|generic)/100000/' --benchmark_min_time=0.01 \
    --benchmark_out="$dir/floor.json" || fail "the divider's floor: status $?"
grep -Eq "$floor_summary" "$dir/err" || fail "the divider's floor: no share of it in the summary"
no_temporary "the divider's floor"
# its work: 100000 follicles in vectors of 4 lanes, 9 steps each
/usr/bin/python3 - "$dir/floor.json" <<'CHECK' || fail "the divider's floor: not the divisions of 25000 vectors' 9 steps"
import json, sys
floors = [r for r in json.load(open(sys.argv[1]))["benchmarks"] if r["name"].startswith("BM_Divider_Floor/")]
assert len(floors) == 1 and floors[0]["vector_steps"] == 225000, floors
CHECK

run --benchmark_filter=NoSuchBenchmark && fail "a filter that matches nothing: status 0"
grep -q 'stepper-bench: no benchmark matches --benchmark_filter=NoSuchBenchmark' "$dir/err" ||
    fail "a filter that matches nothing: no message"
no_temporary "a filter that matches nothing"

# stepper-bench itself: results it could not write, a usage text that did
# not get out, a value Google Benchmark refuses and a filter that matches
# nothing are a message and status 1 (Google Benchmark's own status is 0)
while IFS='|' read -r what out_flag stdout message; do
    "$@" "${quick[@]}" ${out_flag:+"$out_flag"} > "$stdout" 2> "$dir/err"
    status=$?
    [ "$status" = 1 ] || fail "$what: status $status, not 1"
    grep -q "stepper-bench: $message" "$dir/err" || fail "$what: no '$message'"
done <<CASES
--benchmark_out on /dev/full|--benchmark_out=/dev/full|/dev/null|cannot write --benchmark_out=/dev/full: a write failed
--benchmark_out in no folder|--benchmark_out=$dir/none/x.json|/dev/null|cannot write --benchmark_out=$dir/none/x.json: No such file
standard output on /dev/full||/dev/full|cannot write to standard output
--help on /dev/full|--help|/dev/full|cannot write to standard output: No space left
an output format it refuses|--benchmark_out_format=xml|/dev/null|a --benchmark_ option's value is not one it takes
a filter that matches nothing|--benchmark_filter=NoSuchBenchmark|/dev/null|no benchmark matches --benchmark_filter=NoSuchBenchmark
CASES
exit 0
