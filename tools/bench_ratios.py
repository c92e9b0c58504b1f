#!/usr/bin/python3
"""Speed-ups of the fast steppers over the plain ones, from the JSON that
stepper-bench writes with --benchmark_out. Both figures of a ratio come from
the same run; with repetitions the minimum of each is used.

usage: bench_ratios.py RESULTS.json

Exit status 0 on success, 1 on a file that is not Google Benchmark's JSON
(the message names the file and the entry) or a failed write, 2 on a usage
error. A benchmark that reports an error is left out with a warning.
"""
import json
import math
import os
import re
import sys

PROGRAM = "bench_ratios.py"
# Google Benchmark's time units, in milliseconds
UNITS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
# what Google Benchmark appends to a name for the way it was timed
TIMING_SUFFIXES = ("/real_time", "/manual_time")
NUMBER = re.compile(r"[0-9]+")


class Bad_Input(Exception):
    pass


def say(message):
    try:
        sys.stderr.write("%s: %s\n" % (PROGRAM, message))
        sys.stderr.flush()
    except (AttributeError, OSError, ValueError):
        pass


def name_key(name):
    """Orders names part by part with numbers by value (threads /2/ before
    /15/); a number sorts before a word, so the two are never compared, as
    where BM_Step_RK4/100000 meets BM_Step_RK4/avx2/100000."""
    return [(0, int(p), "") if NUMBER.fullmatch(p) else (1, 0, p) for p in name.split("/")]


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def read_runs(path):
    """The best time in ms and the best bandwidth of each benchmark, and the
    names of those that reported an error, with their messages."""
    try:
        with open(path, encoding="utf-8") as fh:
            document = json.load(fh)
    except OSError as e:
        raise Bad_Input("cannot read %s: %s" % (path, e.strerror or e))
    except ValueError as e:  # a UnicodeDecodeError too
        raise Bad_Input("%s: not JSON: %s" % (path, e))
    if not isinstance(document, dict) or not isinstance(document.get("benchmarks"), list):
        raise Bad_Input("%s: not Google Benchmark's JSON (no list \"benchmarks\")" % path)
    best, bandwidth, failed = {}, {}, {}
    for index, r in enumerate(document["benchmarks"]):
        where = "%s: benchmarks[%d]" % (path, index)
        if not isinstance(r, dict):
            raise Bad_Input("%s: not an object" % where)
        name = r.get("run_name", r.get("name"))
        if not isinstance(name, str) or not name:
            raise Bad_Input("%s: no name" % where)
        where += " (%s)" % name
        # the minimum over repetitions is the "min" aggregate; mean, stddev, cv... are not times of a run
        if r.get("run_type") == "aggregate" and r.get("aggregate_name") != "min":
            continue
        for suffix in TIMING_SUFFIXES:
            if name.endswith(suffix):
                name = name[:-len(suffix)]
        # "error_occurred" up to Google Benchmark 1.7, "skipped" after
        if r.get("error_occurred") or r.get("skipped"):
            failed[name] = str(r.get("error_message", r.get("skip_message", "")))
            continue
        t, unit = r.get("real_time"), r.get("time_unit", "ns")
        if not is_number(t) or t < 0:
            raise Bad_Input("%s: real_time is not a time: %r" % (where, t))
        if unit not in UNITS:
            raise Bad_Input("%s: unknown time_unit %r" % (where, unit))
        if t == 0:  # too short to measure: no ratio can be formed with it
            failed[name] = "a time of 0"
            continue
        t *= UNITS[unit]
        best[name] = min(t, best.get(name, t))
        if "bytes_per_second" in r:
            b = r["bytes_per_second"]
            if not is_number(b) or b < 0:
                raise Bad_Input("%s: bytes_per_second is not a rate: %r" % (where, b))
            bandwidth[name] = max(b, bandwidth.get(name, 0))
    return best, bandwidth, failed


def ratios(best, bandwidth):
    """The summary's lines."""
    out = []
    names = sorted(best, key=name_key)
    # BM_Step_RK4/2000000 (the automatic choice) and BM_Step_RK4/avx2/2000000
    # (one path) both pair with BM_Step_RK4_Plain/2000000.
    for name in names:
        parts = name.split("/")
        if parts[0].endswith("_Plain") or len(parts) < 2:
            continue
        rest = parts[1:] if NUMBER.fullmatch(parts[1]) else parts[2:]  # drop the path's name
        plain = "/".join([parts[0] + "_Plain"] + rest)
        if plain != name and plain in best:
            out.append("%-40s %8.2f ms, plain %8.2f ms: %5.1f times faster\n"
                       % (name, best[name], best[plain], best[plain] / best[name]))
    # the whole machine: the parallel stepper against the ceiling at the same
    # thread count, and Euler's bandwidth against the triad's
    for name in names:
        parts = name.split("/")
        if len(parts) < 2:
            continue
        if parts[0] == "BM_Step_RK4_Parallel":
            ceiling = "/".join(["BM_Ceiling_RK4"] + parts[1:])
            if ceiling in best:
                out.append("%-40s %8.2f ms, ceiling %8.2f ms: %5.1f %% of the ceiling's throughput\n"
                           % (name, best[name], best[ceiling], 100.0 * best[ceiling] / best[name]))
        if parts[0] == "BM_Step_Euler_Parallel" and name in bandwidth:
            triad = "BM_Triad/" + parts[1]
            if bandwidth.get(triad, 0) > 0:
                out.append("%-40s %8.1f GB/s, triad %8.1f GB/s: %5.1f %% of the triad's bandwidth\n"
                           % (name, bandwidth[name] / 1e9, bandwidth[triad] / 1e9,
                              100.0 * bandwidth[name] / bandwidth[triad]))
    return out


def main(argv):
    if argv in (["-h"], ["--help"]):
        try:
            sys.stdout.write(__doc__.split("\n\n", 1)[1])
            sys.stdout.flush()
        except (AttributeError, OSError, ValueError):
            return 1
        return 0
    if len(argv) != 1 or argv[0].startswith("-"):
        say("usage: bench_ratios.py RESULTS.json")
        return 2
    try:
        best, bandwidth, failed = read_runs(argv[0])
    except Bad_Input as e:
        say(str(e))
        return 1
    for name in sorted(failed, key=name_key):
        say("warning: %s: not measured (%s), left out" % (name, failed[name] or "an error"))
    lines = ratios(best, bandwidth)
    if not lines:
        lines = ["no stepper of %s has its plain form, ceiling or triad beside it to compare with\n" % argv[0]]
    if sys.stdout is None:
        say("cannot write to standard output: it is closed")
        return 1
    try:
        sys.stdout.write("".join(lines))
        sys.stdout.flush()
    except (OSError, ValueError) as e:
        say("cannot write to standard output: %s" % (getattr(e, "strerror", None) or e))
        try:  # what is left in the buffer goes nowhere at exit, instead of failing again
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, sys.stdout.fileno())
            os.close(null)
        except (AttributeError, OSError, ValueError):
            pass
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
