#!/usr/bin/python3
"""Speed-ups of the fast steppers over the plain ones, the share of the
divider's floor that each path's Runge-Kutta stepper reaches, and the whole
machine's shares of its limits, from the JSON that stepper-bench writes with
--benchmark_out. Both figures of a ratio come from the same run. With
repetitions, a speed-up uses the minimum of each side (the single core's
best); a whole-machine share uses the median of each (run the repetitions
interleaved, so that the two sides alternate), with the steal and the load
that the benchmarks recorded beside them.

usage: bench_ratios.py RESULTS.json

Exit status 0 on success, 1 on a file that is not Google Benchmark's JSON
(the message names the file and the entry) or a failed write, 2 on a usage
error. A benchmark that reports an error is left out with a warning.
"""
import math
import os
import re
import sys
from statistics import median

# the tools' shared helper beside this file
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tool_files import File_Error, is_number, read_json, shown  # noqa: E402

PROGRAM = "bench_ratios.py"
# Google Benchmark's time units, in milliseconds
UNITS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
# what Google Benchmark appends to a name for the way it was run and timed
# (BM_Ceiling_RK4/2/2000000/iterations:1/manual_time)
RUN_OPTION = re.compile(r"(iterations|repeats|min_time|min_warmup_time):[^/]*|real_time|manual_time|process_time")
NUMBER = re.compile(r"[0-9]+")
# the benchmarks whose second part is a thread count, which pairs them
THREADED = re.compile(r"BM_(Step_\w+_Parallel|Ceiling_\w+|Triad)")
MOST_THREADS = 4096
# a benchmark's arguments are 64-bit: a number in a name has at most 19 digits
MOST_DIGITS = 19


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


class Runs:
    """What one benchmark measured: the time in ms and the bandwidth of each
    run, or only the aggregates when the file has no runs, and the steal
    and load counters beside them."""
    def __init__(self):
        self.times, self.bandwidths, self.aggregates = [], [], {}
        self.steal, self.load = [], []

    def least(self):
        return min(self.times) if self.times else self.aggregates.get("min", (None, None))[0]

    def median(self):
        if self.times:
            return median(self.times)
        return self.aggregates.get("median", self.aggregates.get("min", (None, None)))[0]

    def median_bandwidth(self):
        if self.bandwidths:
            return median(self.bandwidths)
        return self.aggregates.get("median", self.aggregates.get("min", (None, None)))[1]


def read_runs(path):
    """The runs of each benchmark by name, and the names of those that
    reported an error, with their messages."""
    try:
        document = read_json(path)
    except File_Error as e:
        raise Bad_Input(str(e))
    return runs_of(path, document)


def runs_of(path, document):
    """The same of a file's document, read (tools/compare_runs.py reads its own)."""
    if not isinstance(document, dict) or not isinstance(document.get("benchmarks"), list):
        raise Bad_Input("%s: not Google Benchmark's JSON (no list \"benchmarks\")" % path)
    runs, failed = {}, {}
    for index, r in enumerate(document["benchmarks"]):
        where = "%s: benchmarks[%d]" % (path, index)
        if not isinstance(r, dict):
            raise Bad_Input("%s: not an object" % where)
        name = r.get("run_name", r.get("name"))
        if not isinstance(name, str) or not name:
            raise Bad_Input("%s: no name" % where)
        where += " (%s)" % (name if len(name) <= 80 else shown(name))
        aggregate = r.get("aggregate_name") if r.get("run_type") == "aggregate" else None
        # mean, stddev, cv... are not times of a run
        if aggregate is not None and aggregate not in ("min", "median"):
            continue
        parts = name.split("/")
        while len(parts) > 1 and RUN_OPTION.fullmatch(parts[-1]):
            parts.pop()
        name = "/".join(parts)
        long = [p for p in parts if NUMBER.fullmatch(p) and len(p) > MOST_DIGITS]
        if long:
            raise Bad_Input("%s: the number %s in the name has more digits than a benchmark's argument (%d)"
                            % (where, shown(long[0]), MOST_DIGITS))
        if THREADED.fullmatch(parts[0]) and len(parts) > 1 and not (
                NUMBER.fullmatch(parts[1]) and len(parts[1]) <= 4 and 1 <= int(parts[1]) <= MOST_THREADS):
            raise Bad_Input("%s: the thread count %s is not a whole number from 1 to %d"
                            % (where, shown(parts[1]), MOST_THREADS))
        # "error_occurred" up to Google Benchmark 1.7, "skipped" after
        if r.get("error_occurred") or r.get("skipped"):
            failed[name] = str(r.get("error_message", r.get("skip_message", "")))
            continue
        t, unit = r.get("real_time"), r.get("time_unit", "ns")
        if not is_number(t) or t < 0:
            raise Bad_Input("%s: real_time is not a time: %s" % (where, shown(t)))
        if not isinstance(unit, str) or unit not in UNITS:
            raise Bad_Input("%s: unknown time_unit %s" % (where, shown(unit)))
        if t == 0:  # too short to measure: no ratio can be formed with it
            failed[name] = "a time of 0"
            continue
        ms = t * UNITS[unit]
        if not 0 < ms < math.inf:  # every ratio divides by it
            raise Bad_Input("%s: real_time %s %s is no time in milliseconds" % (where, shown(t), unit))
        b = r.get("bytes_per_second")
        if b is not None and (not is_number(b) or b < 0):
            raise Bad_Input("%s: bytes_per_second is not a rate: %s" % (where, shown(b)))
        entry = runs.setdefault(name, Runs())
        if aggregate is None:
            entry.times.append(ms)
            if b is not None:
                entry.bandwidths.append(b)
            # recorded beside every whole-machine figure; negative: not known
            for key, into in (("steal_percent", entry.steal), ("load", entry.load)):
                if is_number(r.get(key)) and r[key] >= 0:
                    into.append(r[key])
        else:
            entry.aggregates[aggregate] = (ms, b)
    # a name that failed in one repetition and ran in another is left out
    return {n: e for n, e in runs.items() if n not in failed and e.least() is not None}, failed


def machine_note(*entries):
    """The steal and the load beside a whole-machine figure."""
    steal = [x for e in entries for x in e.steal]
    load = [x for e in entries for x in e.load]
    notes = []
    if steal:
        notes.append("steal up to %.2f %%" % max(steal))
    if load:
        notes.append("load %.2f to %.2f" % (min(load), max(load)))
    return " (%s)" % ", ".join(notes) if notes else ""


def ratios(runs):
    """The summary's lines."""
    out = []
    names = sorted(runs, key=name_key)
    best = {n: runs[n].least() for n in names}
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
    # one core: each path's Runge-Kutta stepper against the divisions alone of
    # the same work at the same width (BM_Divider_Floor/avx2/100000 beside
    # BM_Step_RK4/avx2/100000), the least time of each: the share of the
    # divider's floor that the stepper reaches
    for name in names:
        parts = name.split("/")
        if parts[0] != "BM_Divider_Floor" or len(parts) != 3:
            continue
        stepper = "/".join(["BM_Step_RK4"] + parts[1:])
        if stepper in best:
            out.append("%-40s %8.2f ms, divider's floor %8.2f ms: %.3f of the divider's floor\n"
                       % (stepper, best[stepper], best[name], best[name] / best[stepper]))
    # the whole machine, medians: each parallel stepper against its ceiling
    # (and the pinned one) at the same thread count and size; Euler's
    # bandwidth against the triad's and against its bound, the lesser of T
    # times its one-thread rate and the triad at T threads
    for name in names:
        parts = name.split("/")
        if len(parts) != 3 or parts[0] not in ("BM_Step_RK4_Parallel", "BM_Step_Euler_Parallel"):
            continue
        scheme = parts[0][len("BM_Step_"):-len("_Parallel")]
        threads, size = parts[1], parts[2]
        stepper = runs[name]
        ceiling = runs.get("/".join(["BM_Ceiling_" + scheme, threads, size]))
        pinned = runs.get("/".join(["BM_Ceiling_" + scheme + "_Pinned", threads, size]))
        if ceiling is not None:
            line = "%-40s %8.2f ms, ceiling %8.2f ms: %5.1f %% of the ceiling's throughput" % (
                name, stepper.median(), ceiling.median(), 100.0 * ceiling.median() / stepper.median())
            if pinned is not None:
                line += ", %5.1f %% of the pinned ceiling's" % (100.0 * pinned.median() / stepper.median())
            out.append(line + machine_note(stepper, ceiling, *([pinned] if pinned else [])) + "\n")
        bandwidth = stepper.median_bandwidth()
        triad = runs.get("BM_Triad/" + threads)
        if scheme != "Euler" or not bandwidth or triad is None or not triad.median_bandwidth():
            continue
        out.append("%-40s %8.1f GB/s, triad %8.1f GB/s: %5.1f %% of the triad's bandwidth%s\n"
                   % (name, bandwidth / 1e9, triad.median_bandwidth() / 1e9,
                      100.0 * bandwidth / triad.median_bandwidth(), machine_note(stepper, triad)))
        one = runs.get("/".join([parts[0], "1", size]))
        if one is not None and one.median_bandwidth():
            scaled = int(threads) * one.median_bandwidth()
            bound = min(scaled, triad.median_bandwidth())
            out.append("%-40s %8.1f GB/s, bound %8.1f GB/s (%s): %5.1f %% of the bound\n"
                       % (name, bandwidth / 1e9, bound / 1e9,
                          "%s x one thread" % threads if scaled <= triad.median_bandwidth() else "the triad",
                          100.0 * bandwidth / bound))
    return out


def main(argv):
    if argv in (["-h"], ["--help"]):
        try:
            sys.stdout.write(__doc__.split("\n\n", 1)[1])
            sys.stdout.flush()
        except (AttributeError, OSError, ValueError) as e:
            return failed_output(e)
        return 0
    if len(argv) != 1 or argv[0].startswith("-"):
        say("usage: bench_ratios.py RESULTS.json")
        return 2
    try:
        runs, failed = read_runs(argv[0])
    except Bad_Input as e:
        say(str(e))
        return 1
    for name in sorted(failed, key=name_key):
        say("warning: %s: not measured (%s), left out" % (name, failed[name] or "an error"))
    lines = ratios(runs)
    if not lines:
        lines = ["no stepper of %s has its plain form, divider's floor, ceiling or triad beside it to compare with\n"
                 % argv[0]]
    if sys.stdout is None:
        say("cannot write to standard output: it is closed")
        return 1
    try:
        sys.stdout.write("".join(lines))
        sys.stdout.flush()
    except (OSError, ValueError) as e:
        return failed_output(e)
    return 0


def failed_output(error):
    """Says that standard output did not take the text; status 1."""
    say("cannot write to standard output: %s"
        % ("it is closed" if sys.stdout is None else getattr(error, "strerror", None) or error))
    try:  # what is left in the buffer goes nowhere at exit, instead of failing again
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, sys.stdout.fileno())
        os.close(null)
    except (AttributeError, OSError, ValueError):
        pass
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
