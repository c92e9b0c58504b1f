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

# --openmp is gone with the split it timed: a bad option like any other
for bad in "--threads 0" "--openmp"; do
    # shellcheck disable=SC2086
    "${program[@]}" $bad > "$dir/out" 2> "$dir/err"
    [ $? = 2 ] || fail "$bad is not status 2"
    grep -q '^usage: limit-bench' "$dir/err" || fail "$bad gives no usage"
done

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
