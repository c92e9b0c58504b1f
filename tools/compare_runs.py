#!/usr/bin/python3
"""Compares two runs of the benchmark with confidence: every row's median
call time, the ratio NEW / BASE with a 95 % interval from the calls
themselves, a Mann-Whitney U test and a verdict, the differences between
the two runs' contexts, and a mark on a run that the machine disturbed.

usage: compare_runs.py [options] BASE NEW
       compare_runs.py [options] --alternate K --base "CMD" --new "CMD"

  BASE NEW        two JSON files of follicle-sweep or follicle-sweep-mpi
                  (--json), or two of stepper-bench (--benchmark_out=FILE
                  --benchmark_out_format=json, best with
                  --benchmark_repetitions=K)
  --alternate K   runs the two follicle-sweep (or follicle-sweep-mpi, or
                  mpirun ... follicle-sweep-mpi) command lines K times each,
                  alternating base, new, base, new, each with --json added,
                  and compares each side's pooled calls
  --threshold P   exit status 1 when a row is slower by more than P % (5)
  --margin P      a ratio within 1 +- P % is no change, whatever the test (1)
  -o PLOT.png     draws the ratios with their intervals against N
  --json-out FILE the comparison as JSON

Exit status: 0 no row significantly slower by more than the threshold;
1 some row is; 2 bad input, a failed run or a failed write (never 1).
Needs numpy and scipy (Debian's python3-numpy and python3-scipy), and
matplotlib for -o.
"""
import argparse
import json
import math
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import textwrap
from statistics import median

# the helpers beside this file, also when it is loaded by path (runpy)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_ratios  # noqa: E402
import tool_files  # noqa: E402
from tool_files import is_number  # noqa: E402
from plot_times import Bad_Input, Output_Failed, emit, run_as_program  # noqa: E402
from progress import Progress  # noqa: E402
from result_columns import COMPARE_CONTEXT, COMPARE_ROW  # noqa: E402

N_, THREADS, RANKS, MEDIAN, CALLS, SUBNORMAL, STEAL = COMPARE_ROW
SCHEMA_VERSION, STEPPER, CPUS, LOAD_START, LOAD_END = COMPARE_CONTEXT

PROGRAM = "compare_runs.py"
# Integers of more digits than this cannot be a count or a size of a run.
MAX_DIGITS = 20
# More milliseconds than any call takes (31 years), more calls than any row holds.
MAX_MS = 1e12
MAX_CALLS = 10_000_000
# The test's level, and the interval's coverage.
ALPHA = 0.05
# The bootstrap: resamples, their fixed seed (the output is the same at
# every run), and how many resamples are drawn at once: CHUNK, or as many
# as hold CHUNK_VALUES calls (32 MB of indices).
RESAMPLES = 2000
SEED = 26
CHUNK = 100
CHUNK_VALUES = 4_000_000
# With fewer calls a side, Mann-Whitney's exact p-value cannot go below
# 0.05 (3 against 3: at least 2/20 = 0.1), so no test is made.
MIN_SAMPLES = 4
# A run is noisy when other work loaded the machine by more than this
# (load average, one minute, beyond the run's own threads), or when the
# host took more than STEAL_PERCENT of the CPU time.
NOISY_LOAD = 0.5
STEAL_PERCENT = 1.0
# Shares of subnormal values that differ by more than this flag a row.
SUBNORMAL_DIFFERENCE = 0.01
SWEEPS = ("follicle-sweep", "follicle-sweep-mpi")
# What may run the program: an MPI launcher, or a tool that pins or
# schedules it (taskset -c 3 follicle-sweep ...).
LAUNCHERS = ("mpirun", "mpiexec", "orterun", "taskset", "numactl", "nice", "chrt")
# Lines of a failed run's standard error shown.
TAIL_LINES = 12
SCHEMA = 2


def say(message, warning=False):
    """A line on standard error, if it can be written."""
    try:
        sys.stderr.write("%s: %s%s\n" % (PROGRAM, "warning: " if warning else "", message))
        sys.stderr.flush()
    except (AttributeError, OSError, ValueError):
        pass


# ---------------------------------------------------------------- reading

def bounded_int(text):
    if len(text.lstrip("-")) > MAX_DIGITS:
        raise ValueError("a number of more than %d digits" % MAX_DIGITS)
    return int(text)


def finite_float(text):
    value = float(text)
    if not math.isfinite(value):
        raise ValueError("a number out of range: %s" % text)
    return value


def no_constant(text):
    raise ValueError("%s is not a number JSON allows" % text)


def read_json(path):
    """The document of a JSON file, read with a bound (whole numbers and
    decimals bounded too)."""
    try:
        return tool_files.read_json(path, parse_int=bounded_int, parse_float=finite_float,
                                    parse_constant=no_constant)
    except tool_files.File_Error as e:
        raise Bad_Input(str(e))


def whole(row, key, where, default=None):
    value = row.get(key, default)
    if isinstance(value, bool) or not isinstance(value, int) or not 1 <= value <= MAX_MS:
        raise Bad_Input("%s: %s is not a whole number of at least 1: %r" % (where, key, value))
    return value


def time_ms(value, where, key):
    if not is_number(value) or not 0 <= value <= MAX_MS:
        raise Bad_Input("%s: %s is not a time in ms: %r" % (where, key, value))
    return float(value)


class Row:
    """One row of a run: its key, its calls (None where the file keeps none),
    their median, and what may explain a difference."""
    def __init__(self, key, median, calls=None, subnormal=None, steal=None, load=None, threads=1):
        self.key, self.median, self.calls = key, median, calls
        self.subnormal, self.steal, self.load, self.threads = subnormal, steal, load, threads


class Run:
    """A file read: its kind, context, rows by key, and the rows that failed."""
    def __init__(self, path, kind, context, rows, failed, columns):
        self.path, self.kind, self.context, self.rows = path, kind, context, rows
        self.failed, self.columns = failed, columns


def sweep_run(path, document):
    context, rows = document["context"], document["rows"]
    schema = context.get(SCHEMA_VERSION, 1)
    if isinstance(schema, bool) or not isinstance(schema, int) or schema < 1:
        raise Bad_Input("%s: context: schema_version is not a version: %r" % (path, schema))
    if schema > SCHEMA:
        say("%s: schema_version %d, newer than this tool's %d: only the keys it knows are read"
            % (path, schema, SCHEMA), warning=True)
    stepper = context.get(STEPPER)
    if not isinstance(stepper, str) or not stepper:
        raise Bad_Input("%s: context: no stepper" % path)
    read = {}
    for k, row in enumerate(rows):
        where = "%s: rows[%d]" % (path, k)
        if not isinstance(row, dict):
            raise Bad_Input("%s: not an object" % where)
        N, threads = whole(row, N_, where), whole(row, THREADS, where)
        ranks = whole(row, RANKS, where, context.get(RANKS, 1))
        key = (stepper, N, threads, ranks)
        if key in read:
            raise Bad_Input("%s: a second row of %s" % (where, describe(key)))
        calls = row.get(CALLS)
        if calls is not None:
            if not isinstance(calls, list) or not 1 <= len(calls) <= MAX_CALLS:
                raise Bad_Input("%s: call_ms is not a list of calls" % where)
            calls = [time_ms(c, where, CALLS) for c in calls]
        middle = median(calls) if calls else time_ms(row.get(MEDIAN), where, MEDIAN)
        subnormal = row.get(SUBNORMAL)
        if subnormal is not None and not (is_number(subnormal) and 0 <= subnormal <= 1):
            raise Bad_Input("%s: subnormal_share is not a share: %r" % (where, subnormal))
        steal = row.get(STEAL)
        read[key] = Row(key, middle, calls, subnormal, steal if is_number(steal) and steal >= 0 else None,
                        threads=threads * ranks)
    kind = "sweep"
    return Run(path, kind, context, read, {}, ("stepper", "N", "threads", "ranks"))


def gbench_run(path, document):
    """A stepper-bench run: each benchmark's repetitions, by the name
    without the way it was timed (/real_time)."""
    context = document.get("context", {})
    if not isinstance(context, dict):
        raise Bad_Input("%s: context is not an object" % path)
    try:
        runs, failed = bench_ratios.runs_of(path, document)
    except bench_ratios.Bad_Input as e:
        raise Bad_Input(str(e))
    rows = {}
    for name, r in runs.items():
        # one repetition is a time, not a sample of times
        calls = r.times if len(r.times) > 1 else None
        rows[(name,)] = Row((name,), median(calls) if calls else r.median(), calls,
                            steal=max(r.steal, default=None), load=max(r.load, default=None))
    return Run(path, "gbench", context, rows, failed, ("benchmark",))


def read_run(path):
    document = read_json(path)
    if isinstance(document, dict) and isinstance(document.get("benchmarks"), list):
        return gbench_run(path, document)
    if isinstance(document, dict) and isinstance(document.get("context"), dict) and \
            isinstance(document.get("rows"), list):
        return sweep_run(path, document)
    raise Bad_Input("%s: neither a follicle-sweep JSON (\"context\" and \"rows\") nor stepper-bench's "
                    "(\"benchmarks\")" % path)


def describe(key):
    if len(key) == 1:
        return key[0]
    return "%s N = %d, %d thread%s, %d rank%s" % (key[0], key[1], key[2], "" if key[2] == 1 else "s",
                                                   key[3], "" if key[3] == 1 else "s")


# ---------------------------------------------------------------- statistics

def bootstrap_interval(base, new):
    """A 95 % percentile interval of median(new) / median(base), each side
    resampled with replacement. The bootstrap, not Hodges-Lehmann on log
    times: it estimates the ratio of the medians that is printed, and it
    assumes nothing of the two distributions' shapes, which for call times
    differ (a long right tail from interrupts, two modes where some calls
    meet subnormal values); Hodges-Lehmann's shift assumes one shape."""
    import numpy
    rng = numpy.random.default_rng(SEED)
    b, n = numpy.asarray(base), numpy.asarray(new)
    ratios = []
    # resamples drawn at once: CHUNK, fewer for rows of many calls
    step = max(1, min(CHUNK, CHUNK_VALUES // max(len(b), len(n))))
    for start in range(0, RESAMPLES, step):
        count = min(step, RESAMPLES - start)
        mb = numpy.median(b[rng.integers(0, len(b), (count, len(b)))], axis=1)
        mn = numpy.median(n[rng.integers(0, len(n), (count, len(n)))], axis=1)
        with numpy.errstate(divide="ignore", invalid="ignore"):
            ratios.append(mn / mb)
    ratios = numpy.concatenate(ratios)
    ratios = ratios[numpy.isfinite(ratios)]
    if len(ratios) == 0:
        return None, None
    low, high = numpy.quantile(ratios, [ALPHA / 2, 1 - ALPHA / 2])
    return float(low), float(high)


def p_value(base, new):
    from scipy.stats import mannwhitneyu
    p = mannwhitneyu(new, base, alternative="two-sided").pvalue
    return 1.0 if not math.isfinite(p) else float(p)  # every call of both sides the same time


def compare_row(base, new, margin):
    """The comparison of one row: medians, ratio, interval, p and verdict."""
    result = {"key": list(base.key), "base_ms": base.median, "new_ms": new.median, "ratio": None,
              "low": None, "high": None, "p": None, "base_calls": len(base.calls or ()),
              "new_calls": len(new.calls or ())}
    if not base.median > 0:
        result["verdict"] = "no ratio (a time of 0)"
        return result
    ratio = new.median / base.median
    result["ratio"] = ratio
    if base.calls is None or new.calls is None:
        result["verdict"] = "no samples"
    elif min(len(base.calls), len(new.calls)) < MIN_SAMPLES:
        result["verdict"] = "too few samples"
    else:
        low, high = bootstrap_interval(base.calls, new.calls)
        p = p_value(base.calls, new.calls)
        result.update(low=low, high=high, p=p)
        significant = p < ALPHA and low is not None
        if significant and low > 1 and ratio > 1 + margin:
            result["verdict"] = "slower"
        elif significant and high < 1 and ratio < 1 - margin:
            result["verdict"] = "faster"
        else:
            result["verdict"] = "no change"
    return result


# ---------------------------------------------------------------- the machine

def own_threads(run):
    """The threads the run itself kept busy: its rows' largest team, times the ranks."""
    return max((r.threads for r in run.rows.values()), default=1)


def load_one(context, key):
    value = context.get(key)
    if isinstance(value, dict) and is_number(value.get("1min")):
        return float(value["1min"])
    if isinstance(value, list) and value and is_number(value[0]):
        return float(value[0])  # Google Benchmark's load_avg
    return None


def noise(run):
    """Why a run is noisy, as phrases; empty when it looks quiet. The load
    at the start is others' alone; at the end it also counts the run's own
    threads (fewer in a run shorter than the average's minute, so the other
    load is then underestimated, never overestimated)."""
    reasons = []
    own = own_threads(run)
    cpus = run.context.get(CPUS)
    if isinstance(cpus, str) and cpus.isdigit():
        cpus = int(cpus)
    # Google Benchmark's load_avg is the start's load where the run has no load_average_start
    start = LOAD_START if LOAD_START in run.context else "load_avg"
    for key, mine in ((start, 0), (LOAD_END, own)):
        load = load_one(run.context, key)
        if load is None or load - mine <= NOISY_LOAD:
            continue
        of = " (%d usable CPU%s)" % (cpus, "" if cpus == 1 else "s") if isinstance(cpus, int) else ""
        if mine:
            reasons.append("load %.2f at the end, %.2f beyond its own %d thread%s%s"
                           % (load, load - mine, mine, "" if mine == 1 else "s", of))
        else:
            reasons.append("load %.2f at the start%s" % (load, of))
    steal = [r.steal for r in run.rows.values() if r.steal is not None]
    if steal and max(steal) > STEAL_PERCENT:
        reasons.append("steal up to %.1f %% of the CPU time" % max(steal))
    if run.kind == "gbench":
        # each benchmark's load counter counts its own threads: the largest over all
        loads = [r.load for r in run.rows.values() if r.load is not None]
        threads = [int(p) for k in run.rows for p in k[0].split("/")[1:2] if p.isdigit() and int(p) <= 4096]
        if loads and max(loads) - max(threads, default=1) > NOISY_LOAD:
            reasons.append("load up to %.2f beside its benchmarks" % max(loads))
    return reasons


def shown(value):
    text = json.dumps(value, separators=(",", ":"), sort_keys=True) if not isinstance(value, str) else value
    return text if len(text) <= 60 else text[:57] + "..."


def context_differences(base, new):
    """The context's keys whose values differ, with both values; the date
    always differs and is left out."""
    lines = []
    for key in sorted(set(base.context) | set(new.context)):
        if key == "date":
            continue
        a, b = base.context.get(key), new.context.get(key)
        if a != b:
            lines.append("  %-22s %s  ->  %s" % (key, shown(a) if key in base.context else "(none)",
                                                  shown(b) if key in new.context else "(none)"))
    for name, run in (("base", base), ("new", new)):
        steal = [r.steal for r in run.rows.values() if r.steal is not None]
        if steal:
            lines.append("  %-22s %s: up to %.2f %%" % ("steal_percent (rows)", name, max(steal)))
    return lines


# ---------------------------------------------------------------- output

def fmt_ms(value):
    return "-" if value is None else "%.4g" % value


def fmt_ratio(value):
    return "-" if value is None else "%.2f\u00d7" % value


def fmt_p(value):
    if value is None:
        return "-"
    return "<0.001" if value < 0.001 else "%.3f" % value


def report(base, new, threshold, margin, alternated=False):
    """The text, the results and the exit status of a comparison."""
    if base.kind != new.kind:
        raise Bad_Input("%s is %s's JSON and %s is %s's: nothing to match"
                        % (base.path, kind_name(base), new.path, kind_name(new)))
    common = [k for k in base.rows if k in new.rows]
    if not common:
        raise Bad_Input("%s and %s: no row in common (rows are matched by %s): nothing to match"
                        % (base.path, new.path, ", ".join(base.columns)))
    noisy = {"base": noise(base), "new": noise(new)}
    out = ["base: %s (%s)\n" % (base.path, kind_name(base)), "new:  %s (%s)\n" % (new.path, kind_name(new))]
    results = []
    header = list(base.columns) + ["base ms", "new ms", "ratio", "95 % interval", "p", "samples", "verdict"]
    table = [header]
    for key in sorted(common, key=lambda k: [str(x).zfill(20) for x in k]):
        b, n = base.rows[key], new.rows[key]
        r = compare_row(b, n, margin)
        notes = []
        if noisy["base"] or noisy["new"]:
            notes.append("noisy")
        if b.subnormal is not None and n.subnormal is not None and \
                abs(b.subnormal - n.subnormal) > SUBNORMAL_DIFFERENCE:
            notes.append("subnormal %.2f -> %.2f" % (b.subnormal, n.subnormal))
        r["notes"] = notes
        r["gate"] = r["verdict"] == "slower" and r["ratio"] > 1 + threshold
        results.append(r)
        interval = "-" if r["low"] is None else "%s to %s" % (fmt_ratio(r["low"]), fmt_ratio(r["high"]))
        calls = "%d/%d" % (r["base_calls"], r["new_calls"]) if r["base_calls"] or r["new_calls"] else "-"
        verdict = r["verdict"] + (" (%s)" % ", ".join(notes) if notes else "")
        table.append([str(x) for x in key] + [fmt_ms(r["base_ms"]), fmt_ms(r["new_ms"]), fmt_ratio(r["ratio"]),
                                             interval, fmt_p(r["p"]), calls, verdict])
    widths = [max(len(line[c]) for line in table) for c in range(len(header))]
    for line in table:
        out.append("  " + "  ".join(cell.ljust(w) for cell, w in zip(line, widths)).rstrip() + "\n")
    for name, run in (("base", base), ("new", new)):
        for key in sorted(k for k in run.rows if k not in common):
            out.append("only in %s: %s (not compared)\n" % (name, describe(key)))
        for bench, message in sorted(run.failed.items()):
            out.append("failed in %s: %s: %s (not compared)\n" % (name, bench, message))
    differences = context_differences(base, new)
    out.append("the contexts differ in:\n" if differences else "the contexts differ in nothing but the date\n")
    out.extend(line + "\n" for line in differences)
    for name in ("base", "new"):
        if noisy[name]:
            out.append("noisy: %s: %s\n" % (name, "; ".join(noisy[name])))
    if noisy["base"] or noisy["new"]:
        out.append("a verdict on a noisy run is to be trusted less: compare again on a quiet machine%s\n"
                   % ("" if alternated else ", or with --alternate"))
    flagged = [r for r in results if any(x.startswith("subnormal") for x in r["notes"])]
    if flagged:
        out.append("subnormal values: %d row%s a different share of subnormal values at the end; their "
                   "divisions are slower, so a difference there may come from the state, not the code\n"
                   % (len(flagged), " holds" if len(flagged) == 1 else "s hold"))
    out.append(conclusion(results, threshold))
    status = 1 if any(r["gate"] for r in results) else 0
    return "".join(out), results, noisy, status


def conclusion(results, threshold):
    verdicts = [r["verdict"] for r in results]
    tested = [v for v in verdicts if v in ("faster", "slower", "no change")]
    counts = ", ".join("%d %s" % (verdicts.count(v), v) for v in dict.fromkeys(verdicts))
    line = "%d row%s compared: %s\n" % (len(results), "" if len(results) == 1 else "s", counts)
    if not tested:
        return line + "no test: the files keep no calls (schema 1) or too few; only the medians are compared\n"
    if all(v == "no change" for v in tested):
        line += "no change: the two sides are the same within the noise\n"
    gated = sum(r["gate"] for r in results)
    if gated:
        line += "%d row%s slower by more than %g %%\n" % (gated, "" if gated == 1 else "s", threshold * 100)
    return line


def kind_name(run):
    if run.kind == "sweep":
        return run.context.get("program", "follicle-sweep")
    # follicle-sweep --json-format gbench keeps its own context keys beside Google Benchmark's
    program = run.context.get("program")
    return "%s, in Google Benchmark's shape" % program if isinstance(program, str) else "stepper-bench"


class Pending:
    """An output written under a temporary name beside its target (the
    target of a symbolic link, which stays), opened before any work so that
    an unwritable place fails first; commit() puts it in place. It is never
    one of the inputs, nor a device, a pipe or a socket, which the rename
    would replace by a regular file (run as root, /dev/full itself)."""
    def __init__(self, path, what, inputs=()):
        self.path, self.what = path, what
        target = os.path.realpath(path)
        if os.path.isdir(target):
            raise Output_Failed("cannot write the %s %s: Is a directory" % (what, path))
        if os.path.exists(target) and not os.path.isfile(target):
            raise Output_Failed("cannot write the %s %s: not a regular file (a device, a pipe or a socket)"
                                % (what, path))
        for source in inputs:
            if os.path.exists(target) and os.path.exists(source) and os.path.samefile(source, target):
                raise Output_Failed("the %s %s is the input %s: not writing over it" % (what, path, source))
        self.target = target
        try:
            fd, self.temp = tempfile.mkstemp(prefix=".compare-", suffix=os.path.splitext(target)[1],
                                             dir=os.path.dirname(target))
        except OSError as e:
            raise Output_Failed("cannot write the %s %s: %s" % (what, path, e.strerror or e))
        self.file = os.fdopen(fd, "wb")

    def commit(self):
        try:
            self.file.close()
            umask = os.umask(0)
            os.umask(umask)
            os.chmod(self.temp, 0o666 & ~umask)
            os.replace(self.temp, self.target)
        except OSError as e:
            raise Output_Failed("cannot write the %s %s: %s" % (self.what, self.path, e.strerror or e))

    def discard(self):
        try:
            self.file.close()
        except OSError:
            pass
        try:
            os.unlink(self.temp)
        except FileNotFoundError:
            pass
        except OSError as e:
            say("cannot remove the temporary file %s: %s" % (self.temp, e.strerror or e), warning=True)


def series_of(key):
    """A row's series and its x in the plot: a sweep's stepper, threads and
    ranks against N; a benchmark's name without its last number against it."""
    if len(key) == 4:
        return "%s, %d thread%s, %d rank%s" % (key[0], key[2], "" if key[2] == 1 else "s", key[3],
                                               "" if key[3] == 1 else "s"), key[1]
    parts = key[0].split("/")
    for k in range(len(parts) - 1, 0, -1):
        if parts[k].isdigit():
            return "/".join(parts[:k] + parts[k + 1:]), int(parts[k])
    return key[0], None


def draw(results, noisy, pending, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker  # noqa: F401
    matplotlib.rcParams["text.parse_math"] = False
    fig, ax = plt.subplots(figsize=(8, 5), dpi=100)
    series = {}
    for r in results:
        name, x = series_of(tuple(r["key"]))
        if x is not None and r["ratio"] is not None:
            series.setdefault(name, []).append((x, r))
    for index, (name, points) in enumerate(sorted(series.items())):
        points.sort(key=lambda p: p[0])
        xs = [p[0] for p in points]
        ys = [p[1]["ratio"] for p in points]
        low = [y - (p[1]["low"] if p[1]["low"] is not None else y) for y, p in zip(ys, points)]
        high = [(p[1]["high"] if p[1]["high"] is not None else y) - y for y, p in zip(ys, points)]
        ax.errorbar(xs, ys, yerr=[low, high], marker="os^Dv<>"[index % 7], capsize=4, linestyle="-",
                    label=name[:50], color="C%d" % (index % 10))
    ax.axhline(1.0, color="grey", linestyle="--", linewidth=1)
    ax.set_xscale("log")
    # the sizes themselves as ticks, written out: the text is never mathematics (parse_math)
    sizes = sorted({x for points in series.values() for x, _ in points})
    if sizes:
        ax.set_xticks(sizes, ["%d" % x for x in sizes], rotation=30 if len(sizes) > 5 else 0)
        ax.xaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
        ax.set_xlim(sizes[0] / 1.5, sizes[-1] * 1.5)
    ax.set_xlabel("population size N (follicles)" if results and len(results[0]["key"]) == 4 else "size")
    ax.set_ylabel("NEW / BASE, median call time (95 % interval)")
    ax.set_title("\n".join(textwrap.wrap(title, 90)[:3]), fontsize=10)  # a long command line wrapped, not cut
    ax.grid(True, alpha=0.3)
    if series:
        ax.legend(fontsize=9)
    notes = [line for side, why in noisy.items() if why
             for line in textwrap.wrap("%s noisy: %s" % (side, "; ".join(why)), 120)[:3]]
    if notes:
        fig.text(0.5, 0.01, "\n".join(notes), ha="center", va="bottom", fontsize=8)
        fig.tight_layout(rect=(0, 0.035 * len(notes) + 0.01, 1, 1))
    else:
        fig.tight_layout()
    try:
        fig.savefig(pending.file, format="png")
    except (OSError, ValueError, RuntimeError) as e:
        raise Output_Failed("cannot write the plot %s: %s" % (pending.path, getattr(e, "strerror", None) or e))
    finally:
        plt.close(fig)


# ---------------------------------------------------------------- alternation

def check_command(text, side):
    """A command line as a list, checked to run follicle-sweep or
    follicle-sweep-mpi (directly or under an MPI launcher) without --json."""
    try:
        argv = shlex.split(text)
    except ValueError as e:
        raise Bad_Input("--%s: not a command line: %s" % (side, e))
    if not argv:
        raise Bad_Input("--%s: an empty command line" % side)
    names = [os.path.basename(a) for a in argv]
    if names[0] in SWEEPS:
        program = 0
    elif names[0] in LAUNCHERS and any(n in SWEEPS for n in names[1:]):
        program = next(k for k, n in enumerate(names) if n in SWEEPS)
    else:
        raise Bad_Input("--%s: %r runs neither follicle-sweep nor follicle-sweep-mpi (directly or under %s)"
                        % (side, argv[0], ", ".join(LAUNCHERS)))
    if any(a == "--json" or a.startswith("--json=") for a in argv[program + 1:]):
        raise Bad_Input("--%s: the command has --json: the tool adds its own, one file per run" % side)
    return argv


def alternate(k, base_text, new_text):
    """Runs both sides K times, alternately; returns the two pooled runs."""
    commands = {"base": check_command(base_text, "base"), "new": check_command(new_text, "new")}
    folder = tempfile.mkdtemp(prefix="compare-runs-")
    progress = Progress(2 * k)
    runs = {"base": [], "new": []}
    try:
        for round_ in range(1, k + 1):
            for side in ("base", "new"):
                json_path = os.path.join(folder, "%s-%d.json" % (side, round_))
                progress.step("%s, run %d of %d" % (side, round_, k))
                argv = commands[side] + ["--json", json_path]
                with open(os.path.join(folder, "%s-%d.out" % (side, round_)), "wb") as out, \
                        open(os.path.join(folder, "%s-%d.err" % (side, round_)), "w+b") as err:
                    try:
                        status = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err).returncode
                    except OSError as e:
                        raise Bad_Input("%s, run %d of %d: cannot run %s: %s (its files are kept in %s)"
                                        % (side, round_, k, argv[0], e.strerror or e, folder))
                    if status != 0:
                        err.seek(max(0, err.seek(0, 2) - 4096))
                        tail = err.read().decode("utf-8", "replace").splitlines()[-TAIL_LINES:]
                        progress.end()
                        raise Bad_Input("%s, run %d of %d failed with status %d: %s (its files are kept in %s)%s"
                                        % (side, round_, k, status, shlex.join(argv), folder,
                                           "".join("\n  " + line for line in tail)))
                runs[side].append(read_run(json_path))
        progress.end()
    except BaseException:
        progress.end()
        raise
    shutil.rmtree(folder, ignore_errors=True)
    return pool(runs["base"], base_text), pool(runs["new"], new_text)


def pool(runs, label):
    """One run of the calls of several: each row's calls joined in run
    order, the first run's context, every run's load and steal."""
    first = runs[0]
    rows = {}
    for key, row in first.rows.items():
        same = [r.rows[key] for r in runs if key in r.rows]
        if len(same) < len(runs):
            continue  # a row that some run lacks is left out
        calls = None if any(r.calls is None for r in same) else [c for r in same for c in r.calls]
        middle = median(calls) if calls else median([r.median for r in same])
        subnormal = [r.subnormal for r in same if r.subnormal is not None]
        steal = [r.steal for r in same if r.steal is not None]
        rows[key] = Row(key, middle, calls, subnormal[0] if subnormal else None, max(steal) if steal else None,
                        threads=row.threads)
    context = dict(first.context)
    for key in (LOAD_START, LOAD_END):
        loads = [(load_one(r.context, key), r.context.get(key)) for r in runs]
        known = [x for x in loads if x[0] is not None]
        if known:
            context[key] = max(known, key=lambda x: x[0])[1]  # the worst of the runs
    return Run(label, first.kind, context, rows, first.failed, first.columns)


# ---------------------------------------------------------------- the command

class Parser(argparse.ArgumentParser):
    def error(self, message):
        say("%s (see compare_runs.py --help)" % message)
        sys.exit(2)

    def print_help(self, file=None):
        """--help: a standard output that cannot be written is a failed write, status 2."""
        try:
            emit(self.format_help())
        except Output_Failed as e:
            say(str(e))
            sys.exit(2)


def percent(text):
    try:
        value = float(text.rstrip("%"))
    except ValueError:
        raise argparse.ArgumentTypeError("not a percentage: %r" % text)
    if not 0 <= value <= 1000:
        raise argparse.ArgumentTypeError("a percentage from 0 to 1000: %r" % text)
    return value / 100


def count(text):
    if not text.isdigit() or not 1 <= int(text) <= 1000:
        raise argparse.ArgumentTypeError("a count from 1 to 1000: %r" % text)
    return int(text)


def make_parser():
    parser = Parser(prog=PROGRAM, description="Compare two runs of follicle-sweep, follicle-sweep-mpi or "
                    "stepper-bench with confidence intervals, a test and a verdict per row.",
                    epilog="Exit status 0: no row significantly slower by more than the threshold; 1: some "
                    "row is; 2: bad input, a failed run or a failed write.")
    parser.add_argument("files", nargs="*", metavar="FILE", help="BASE and NEW: two JSON files")
    parser.add_argument("--alternate", type=count, metavar="K",
                        help="run --base and --new K times each, alternately, and compare their pooled calls")
    parser.add_argument("--base", metavar="CMD", help="with --alternate: the base command line")
    parser.add_argument("--new", metavar="CMD", help="with --alternate: the new command line")
    parser.add_argument("--threshold", type=percent, default=0.05, metavar="PERCENT",
                        help="exit status 1 when a row is significantly slower by more than this (default 5)")
    parser.add_argument("--margin", type=percent, default=0.01, metavar="PERCENT",
                        help="a ratio within 1 +- this is no change, whatever the test (default 1)")
    parser.add_argument("-o", "--output", metavar="PLOT.png", help="draw the ratios and their intervals")
    parser.add_argument("--json-out", metavar="FILE", help="write the comparison as JSON")
    return parser


def main(argv):
    parser = make_parser()
    args = parser.parse_args(argv)
    if args.alternate is not None:
        if args.files or args.base is None or args.new is None:
            parser.error("--alternate K takes --base CMD and --new CMD, and no files")
    elif len(args.files) != 2 or args.base is not None or args.new is not None:
        parser.error("two files, BASE and NEW, or --alternate K --base CMD --new CMD")
    if args.output is not None and not args.output.lower().endswith(".png"):
        parser.error("the plot is a PNG: its name must end in .png: %s" % args.output)
    try:
        import numpy  # noqa: F401
        import scipy.stats  # noqa: F401
        if args.output is not None:
            import matplotlib  # noqa: F401
    except ImportError as e:
        say("needs %s, which this Python (%s) lacks: install Debian's python3-numpy, python3-scipy and "
            "python3-matplotlib (bash tools/install-deps.sh) and run it with /usr/bin/python3"
            % (e.name, sys.executable))
        return 2
    pending = []
    try:
        if args.output is not None:
            pending.append(Pending(args.output, "plot", args.files))
        if args.json_out is not None:
            pending.append(Pending(args.json_out, "JSON", args.files))
        if args.alternate is not None:
            base, new = alternate(args.alternate, args.base, args.new)
        else:
            base, new = read_run(args.files[0]), read_run(args.files[1])
        text, results, noisy, status = report(base, new, args.threshold, args.margin, args.alternate is not None)
        for p in pending:
            if p.what == "plot":
                draw(results, noisy, p, "%s against %s" % (os.path.basename(new.path), os.path.basename(base.path)))
            else:
                document = {"base": base.path, "new": new.path, "threshold": args.threshold, "margin": args.margin,
                            "noisy": noisy, "rows": results, "status": status}
                try:
                    p.file.write((json.dumps(document, indent=2) + "\n").encode("utf-8"))
                except OSError as e:
                    raise Output_Failed("cannot write the JSON %s: %s" % (p.path, e.strerror or e))
        emit(text)
        for p in pending:
            p.commit()
    except (Bad_Input, Output_Failed) as e:
        say(str(e))
        return 2
    finally:
        for p in pending:
            p.discard()
    return status


if __name__ == "__main__":
    sys.exit(run_as_program(main, sys.argv[1:]))
