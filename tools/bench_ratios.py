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
    bandwidth = {}
    for r in runs:
        if r.get("run_type") == "aggregate" and r.get("aggregate_name") != "min":
            continue
        name = r["run_name"]
        for suffix in ("/real_time", "/manual_time"):
            if name.endswith(suffix):
                name = name[:-len(suffix)]
        t = r["real_time"]
        best[name] = min(t, best.get(name, t))
        if "bytes_per_second" in r:
            bandwidth[name] = max(r["bytes_per_second"], bandwidth.get(name, 0))
    # BM_Step_RK4/2000000 (the automatic choice) and BM_Step_RK4/avx2/2000000
    # (one path) both pair with BM_Step_RK4_Plain/2000000.
    for name in sorted(best):
        parts = name.split("/")
        if parts[0].endswith("_Plain") or len(parts) < 2:
            continue
        rest = parts[2:] if not parts[1].isdigit() else parts[1:]  # drop the path's name
        plain = "/".join([parts[0] + "_Plain"] + rest)
        if plain == name:
            continue
        if plain in best:
            print("%-40s %8.2f ms, plain %8.2f ms: %5.1f times faster" % (name, best[name], best[plain],
                                                                          best[plain] / best[name]))
    # the whole machine: the parallel stepper against the ceiling at the same
    # thread count, and Euler's bandwidth against the triad's
    for name in sorted(best, key=lambda n: [int(p) if p.isdigit() else p for p in n.split("/")]):
        parts = name.split("/")
        if parts[0] == "BM_Step_RK4_Parallel":
            ceiling = "/".join(["BM_Ceiling_RK4"] + parts[1:])
            if ceiling in best:
                print("%-40s %8.2f ms, ceiling %8.2f ms: %5.1f %% of the ceiling's throughput"
                      % (name, best[name], best[ceiling], 100.0 * best[ceiling] / best[name]))
        if parts[0] == "BM_Step_Euler_Parallel" and name in bandwidth:
            triad = "BM_Triad/" + parts[1]
            if triad in bandwidth:
                print("%-40s %8.1f GB/s, triad %8.1f GB/s: %5.1f %% of the triad's bandwidth"
                      % (name, bandwidth[name] / 1e9, bandwidth[triad] / 1e9, 100.0 * bandwidth[name] / bandwidth[triad]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
