#!/usr/bin/python3
"""Speed-ups of the fast steppers over the plain ones, from the JSON that
stepper-bench writes with --benchmark_out. Both figures of a ratio come from
the same run; with repetitions the minimum of each is used."""
import json
import sys


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: bench_ratios.py RESULTS.json\n")
        return 2
    try:
        with open(sys.argv[1]) as fh:
            runs = json.load(fh)["benchmarks"]
    except (OSError, ValueError, KeyError) as e:
        sys.stderr.write("bench_ratios.py: cannot read %s: %s\n" % (sys.argv[1], e))
        return 1
    best = {}
    for r in runs:
        if r.get("run_type") == "aggregate" and r.get("aggregate_name") != "min":
            continue
        name = r["run_name"]
        t = r["real_time"]
        best[name] = min(t, best.get(name, t))
    for name in sorted(best):
        if "_Plain/" in name:
            continue
        plain = name.replace("/", "_Plain/", 1)
        if plain in best:
            print("%-36s %8.2f ms, plain %8.2f ms: %5.1f times faster" % (name, best[name], best[plain],
                                                                          best[plain] / best[name]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
