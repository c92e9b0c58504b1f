#!/usr/bin/env bash
# limit-bench on a small population with short windows: every kind of line
# it prints, a bad option refused, and its spinning processes gone after it
# ends, by its end and by SIGTERM. Numbers are not checked: they are the
# machine's.
set -u
program=("$@")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "limit_bench_test: $*" >&2; [ -f "$dir/out" ] && cat "$dir/out" >&2; exit 1; }
gone() { for pid in "$@"; do kill -0 "$pid" 2>/dev/null && return 1; done; return 0; }
spinners() { sed -n 's/.*spinning processes pinned to the last CPUs:\(.*\)/\1/p' "$1"; }

"${program[@]}" --size 4800 --threads 1,2 --window 0.01 --rounds 2:2 --pinned --busy 1 --refill --bound \
    > "$dir/out" 2> "$dir/err" || fail "exit status $? ($(cat "$dir/err"))"
for line in '^limit-bench: .*N = 4800, windows of 0.01 s' '^   1 threads, round  1: stepper [0-9.e+]*, ceiling' \
            '^1 threads: stepper .* of the ceiling \(median of 2 rounds' \
            '^  where the time of the parallel stepper goes \(2 threads' \
            '^   2 threads, round  2, the bound: one thread [0-9.e+]*, triad [0-9.]* GB/s' \
            '^2 threads: .* of the bound [0-9.e+]* \(median' \
            'quiet machine: load'; do
    grep -Eq "$line" "$dir/out" || fail "no line like '$line'"
done
# each round's share of the bound is the stepper over the lesser of T times one thread and the triad
/usr/bin/python3 - "$dir/out" <<'CHECK' || fail "a share of the bound that is not its figures' ratio"
import re, sys
stepper = {}
checked = 0
for line in open(sys.argv[1]):
    m = re.match(r" +(\d+) threads, round +(\d+): stepper ([\d.e+-]+),", line)
    if m:
        stepper[m.group(1), m.group(2)] = float(m.group(3))
    m = re.match(r" +(\d+) threads, round +(\d+), the bound: one thread ([\d.e+-]+), triad [\d.]+ GB/s "
                 r"\(([\d.e+-]+) follicle-calls/s;.*\): ([\d.]+) of the bound \((T x one thread|the triad)\)", line)
    if m:
        threads, one, memory, share = int(m.group(1)), float(m.group(3)), float(m.group(4)), float(m.group(5))
        bound = min(threads * one, memory)
        expected = stepper[m.group(1), m.group(2)] / bound
        assert abs(share - expected) <= 0.002 + 0.002 * expected, (line, expected)
        if abs(threads * one - memory) > 0.005 * memory:  # the figures as printed tell the lesser apart
            assert (m.group(6) == "T x one thread") == (threads * one < memory), line
        checked += 1
assert checked == 4, checked
CHECK
pids=$(spinners "$dir/out")
[ -n "$pids" ] || fail "no spinning process named"
# shellcheck disable=SC2086
gone $pids || fail "spinning processes left behind: $pids"

# Refused options: status 2 and one line naming the option and its value,
# never a wrap, an abort or a run without end (the quick options after the
# bad one would end a run that wrongly accepted it at once). --openmp is
# gone with the split it timed: a bad option like any other.
quick=(--size 4800 --window 0.01 --rounds 1:1)
while IFS='|' read -r args message; do
    # shellcheck disable=SC2086
    timeout 60 "${program[@]}" $args "${quick[@]}" > "$dir/out" 2> "$dir/err"
    status=$?
    [ "$status" = 2 ] || fail "$args: status $status, not 2 ($(cat "$dir/err"))"
    [ "$(wc -l < "$dir/err")" = 1 ] || fail "$args: not one line: $(cat "$dir/err")"
    grep -qF -- "$message" "$dir/err" || fail "$args: no '$message' in: $(cat "$dir/err")"
    [ -s "$dir/out" ] && fail "$args: wrote to standard output"
done <<'CASES'
--threads 0|bad value for --threads: '0' (whole numbers from 1 to 4096
--threads 4294967298|bad value for --threads: '4294967298'
--threads 1,,2|bad value for --threads: '1,,2'
--threads=2,-1|bad value for --threads: '2,-1'
--size 99999999999999999999|bad value for --size: '99999999999999999999' (a whole number from 1 to 2^40)
--size 0x10|bad value for --size: '0x10'
--window inf|bad value for --window: 'inf' (seconds, a decimal above 0 and at most 3600)
--window nan|bad value for --window: 'nan'
--window 1e400|bad value for --window: '1e400'
--window 0|bad value for --window: '0'
--rounds 1:4294967297|bad value for --rounds: '1:4294967297'
--rounds 3:2|bad value for --rounds: '3:2'
--busy 4294967297|bad value for --busy: '4294967297'
--stepper heun|bad value for --stepper: 'heun' (rk4 or euler)
--pinned=yes|--pinned takes no value: '--pinned=yes'
--openmp|unknown option '--openmp'
CASES
"${program[@]}" --size 4800 --window > "$dir/out" 2> "$dir/err"
[ $? = 2 ] && grep -q "^limit-bench: --window needs a value" "$dir/err" || fail "a missing value: $(cat "$dir/err")"

# --help and --version: status 0 and their text on standard output, after other options too
for args in "--help" "-h" "--size 4800 --help" "--version"; do
    # shellcheck disable=SC2086
    "${program[@]}" $args > "$dir/out" 2> "$dir/err" || fail "$args: status $?"
    [ -s "$dir/err" ] && fail "$args: wrote to standard error: $(cat "$dir/err")"
    grep -Eq '^(usage: limit-bench|limit-bench )' "$dir/out" || fail "$args: not its text: $(cat "$dir/out")"
done

# memory that cannot be had, or a standard output that cannot be written:
# one message and status 1 (an address-space limit confuses an emulator)
if [ -z "${FOLLICLE_EMULATOR:-}" ] && command -v prlimit > /dev/null; then
    for size in 100000000000 300000000; do
        prlimit --as=2000000000 "${program[@]}" --size "$size" --threads 1 --window 0.01 > "$dir/out" 2> "$dir/err"
        status=$?
        [ "$status" = 1 ] || fail "--size $size in 2 GB of address space: status $status ($(cat "$dir/err"))"
        grep -q "^limit-bench: cannot allocate the memory of --size $size" "$dir/err" || fail "--size $size: $(cat "$dir/err")"
    done
fi
"${program[@]}" "${quick[@]}" --threads 1 > /dev/full 2> "$dir/err"
status=$?
[ "$status" = 1 ] && grep -q "^limit-bench: cannot write to standard output: No space left" "$dir/err" ||
    fail "standard output on /dev/full: status $status ($(cat "$dir/err"))"

"${program[@]}" --size 4800 --threads 1 --window 60 --busy 1 > "$dir/out" 2>&1 &
bench=$!
for _ in $(seq 200); do [ -n "$(spinners "$dir/out")" ] && break; sleep 0.05; done
pids=$(spinners "$dir/out")
[ -n "$pids" ] || fail "no spinning process named"
kill -TERM "$bench"
wait "$bench"
for _ in $(seq 100); do gone $pids && break; sleep 0.05; done
# shellcheck disable=SC2086
gone $pids || fail "spinning processes left behind after SIGTERM: $pids"
exit 0
