#!/usr/bin/python3
"""Rank scaling of follicle-sweep-mpi: the same population size at 1, 2, 4, ...
ranks up to a given count (and that count), each beside the slowest-rank
bound and the throughput ceiling measured in the same run, written as a CSV
that plot_times.py --mpi-scaling draws.

Every run is `LAUNCHER -n P [LAUNCHER FLAGS] follicle-sweep-mpi --bound ...`
at one size; each round runs every rank count once, and the rows keep each
rank count's fastest round of each side (so that a burst of other work on
the machine does not decide a row), and compare the two sides within each
round, where they ran one right after the other. Within a run, the bound is measured
right after the timed calls, on the same ranks and CPUs: every rank steps
its slice through the same calls after one common barrier (Stim refilled
before each, outside its time), with no barrier or reduction between them,
and the bound is the slowest rank's sum of its calls' times. Then
the ceiling: every rank's threads step private parts of its slice over one
common window (at least a second), and the ceiling is the sum of their
rates, what the same CPUs do when no rank ever waits for another.

The CSV's columns are those of tools/result_columns.py (MPI_SCALING), each
described in docs/reference.md ("mpi_scaling.py").

Each run is a line on standard error with the time so far ("[ 12 s] round 1
of 3, 4 ranks (3 of 12)"; a bar redrawn in place on a terminal). A launcher
that refuses the job is its message and, for Open MPI run as root without
OMPI_ALLOW_RUN_AS_ROOT=1 and OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 or for more
ranks than slots, what to change (the variable missing; --oversubscribe in
--launcher-flags).

usage: mpi_scaling.py --program PATH [--ranks P] [--threads T] [--scale strong|weak]
                      [--balance rate|equal] [--size N] [--repeats R] [--rounds K]
                      [--seed S] [--ceiling-window S] [--launcher CMD] [--launcher-flags FLAGS]
                      -o FILE.csv
"""
import argparse
import math
import os
import re
import shlex
import subprocess
import sys
from statistics import median
import tempfile

# the tools' shared helper beside this file, also when it is loaded by path (runpy)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from progress import Progress  # noqa: E402
from result_columns import MPI_CONTEXT, MPI_ROW, MPI_SCALING  # noqa: E402
from tool_files import File_Error, Line_Output, check_output, emit, read_json, shown, write_whole  # noqa: E402

PROGRAM = "mpi_scaling.py"


def say(message):
    sys.stderr.write("%s: %s\n" % (PROGRAM, message))


def launcher_hint(stderr, environment, launcher_flags):
    """What to change when the launcher refused the job, from what it said
    and the environment it ran in; None when its words are not known here."""
    if "attempt to run as root" in stderr:
        missing = [v for v in ("OMPI_ALLOW_RUN_AS_ROOT", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM") if environment.get(v) != "1"]
        if missing:
            return ("Open MPI refuses to run as root without %s: run with OMPI_ALLOW_RUN_AS_ROOT=1 "
                    "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 in the environment (or add --allow-run-as-root to --launcher-flags)"
                    % " and ".join("%s=1" % v for v in missing))
        return "Open MPI refuses to run as root: add --allow-run-as-root to --launcher-flags"
    if "not enough slots" in stderr:
        flags = shlex.split(launcher_flags)
        if "--oversubscribe" not in flags:
            return ("more ranks than the launcher's slots (by default one per core): add --oversubscribe to the "
                    "launcher's options, --launcher-flags %s, or ask for fewer --ranks"
                    % shlex.quote(" ".join(flags + ["--oversubscribe"])))
        return "more ranks than the slots of the hosts given to the launcher: ask for fewer --ranks"
    return None


def rank_counts(most):
    counts, p = [], 1
    while p < most:
        counts.append(p)
        p *= 2
    return counts + [most]


def run_once(args, ranks, directory):
    """One job at `ranks` ranks; its JSON row and context."""
    json_path = os.path.join(directory, "run-%d.json" % ranks)
    command = shlex.split(args.launcher) + ["-n", str(ranks)] + shlex.split(args.launcher_flags) + [
        args.program, "--bound", "--sizes", "%d:%d:1" % (args.size, args.size), "--repeats", str(args.repeats),
        "--threads", str(args.threads), "--scale", args.scale, "--seed", str(args.seed),
        "--ceiling-window", repr(args.ceiling_window), "--json", json_path]
    if args.scale == "strong":
        command += ["--balance", args.balance]
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        hint = launcher_hint(done.stderr, os.environ, args.launcher_flags)
        raise RuntimeError("%s ended with status %d:\n%s%s" % (" ".join(command), done.returncode, done.stderr,
                                                            "\n%s: %s" % (PROGRAM, hint) if hint else ""))
    try:
        document = read_json(json_path)
    except File_Error as e:
        raise RuntimeError("%s at %d ranks: %s" % (args.program, ranks, e))
    where = "%s at %d ranks: %s" % (args.program, ranks, json_path)
    context = document.get("context") if isinstance(document, dict) else None
    rows = document.get("rows") if isinstance(document, dict) else None
    if not isinstance(context, dict) or not isinstance(rows, list) or len(rows) != 1 or not isinstance(rows[0], dict):
        raise RuntimeError("%s: not one row of one size in a \"context\" and \"rows\": %s" % (where, shown(rows)))
    row = rows[0]
    missing = [k for k in MPI_CONTEXT if k not in context] + [k for k in MPI_ROW if k not in row]
    if missing:
        raise RuntimeError("%s: no %s in the JSON file of %s" % (where, ", ".join(missing), args.program))
    wrong = row_checks(row, context)
    if wrong:
        key, wanted = wrong[0]
        raise RuntimeError("%s: %s is %s, not %s" % (where, key, shown(row.get(key, context.get(key))), wanted))
    return context, row


def row_checks(row, context):
    """The keys of a run's row and context that the sums below cannot take,
    with what each must be."""
    def number(v, low=0.0):
        return isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v) and v >= low
    def whole(v):  # a count of the program's, 64-bit: a float takes it in the sums
        return isinstance(v, int) and not isinstance(v, bool) and 1 <= v < 2**63
    rules = [("N", whole(row["N"]), "a whole number from 1 to 2**63 - 1"),
             ("ranks", whole(row["ranks"]), "a whole number from 1 to 2**63 - 1"),
             ("threads", whole(row["threads"]), "a whole number from 1 to 2**63 - 1"),
             ("slices", isinstance(row["slices"], list) and len(row["slices"]) > 0 and all(map(whole, row["slices"])),
              "a list of whole numbers"),
             ("steal_percent", row["steal_percent"] is None or number(row["steal_percent"]), "a number or null"),
             ("valid", isinstance(row["valid"], bool), "true or false"),
             # written into a field of the CSV as it is
             ("digest", isinstance(row["digest"], str) and re.fullmatch(r"(0x)?[0-9a-f]{1,16}", row["digest"]),
              "a 64-bit digest in hexadecimal"),
             ("cpus_usable", whole(context["cpus_usable"]), "a whole number from 1 to 2**63 - 1")]
    # the times and rates divide: each above 0
    rules += [(k, number(row[k]) and row[k] > 0, "a number above 0")
              for k in ("total_ms", "bound_ms", "rank_bound_ms", "follicle_steps_per_s", "ceiling_follicle_steps_per_s")]
    rules += [("sync_us", number(row["sync_us"]), "a number of at least 0")]
    rules += [(k, isinstance(context[k], str), "text") for k in ("cpu_model", "mpi_library")]
    return [(key, wanted) for key, ok, wanted in rules if not ok]


def measure(args, directory, progress):
    best = {}
    for number in range(1, args.rounds + 1):
        for ranks in rank_counts(args.ranks):
            progress.step("round %d of %d, %d rank%s" % (number, args.rounds, ranks, "" if ranks == 1 else "s"))
            context, row = run_once(args, ranks, directory)
            time_ms = row["total_ms"] + args.repeats * row["sync_us"] / 1000
            row["share"] = row["bound_ms"] / time_ms
            rate = row["follicle_steps_per_s"] * row["total_ms"] / time_ms
            kept = best.setdefault(ranks, dict(row, context=context, shares=[], rank_shares=[], ceiling_shares=[]))
            kept["shares"].append(row["share"])
            kept["rank_shares"].append(row["rank_bound_ms"] / time_ms)
            kept["ceiling_shares"].append(rate / row["ceiling_follicle_steps_per_s"])
            kept["ceiling_follicle_steps_per_s"] = max(kept["ceiling_follicle_steps_per_s"],
                                                       row["ceiling_follicle_steps_per_s"])
            steal = row["steal_percent"] if row["steal_percent"] is not None else -1.0
            kept["steal"] = max(kept.get("steal", -1.0), steal)
            # each side's fastest round; the digest and validity of every round
            kept["total_ms"] = min(kept["total_ms"], row["total_ms"])
            kept["sync_us"] = min(kept["sync_us"], row["sync_us"])
            kept["bound_ms"] = min(kept["bound_ms"], row["bound_ms"])
            kept["threads"] = min(kept["threads"], row["threads"])
            if row["digest"] != kept["digest"] or row["valid"] is not True:
                kept["valid"] = False
    return [best[r] for r in sorted(best)]


def rows_of(measured, repeats):
    base = measured[0]
    base_time = base["total_ms"] + repeats * base["sync_us"] / 1000
    base_rate = base["N"] / base_time
    base_steps_rate = base["follicle_steps_per_s"] * base["total_ms"] / base_time
    out = []
    for m in measured:
        time_ms = m["total_ms"] + repeats * m["sync_us"] / 1000
        speedup = (m["N"] / time_ms) / base_rate
        out.append({
            "ranks": m["ranks"], "threads_per_rank": m["threads"], "follicles_per_rank": max(m["slices"]),
            "follicles": m["N"], "total_ms": m["total_ms"], "sync_us": m["sync_us"], "time_ms": time_ms,
            "speedup": speedup, "efficiency": speedup / m["ranks"], "bound_ms": m["bound_ms"],
            "bound_speedup": (m["N"] / m["bound_ms"]) / base_rate, "share_of_bound": median(m["shares"]),
            "share_of_rank_bound": median(m["rank_shares"]),
            "ceiling_speedup": m["ceiling_follicle_steps_per_s"] / base_steps_rate,
            "share_of_ceiling": median(m["ceiling_shares"]),
            "steal_percent": "%.2f" % m["steal"] if m["steal"] >= 0 else "-",
            "digest": m["digest"], "valid": "yes" if m["valid"] is True else "NO"})
    return out


def format_row(row):
    decimals = {"total_ms": 3, "sync_us": 1, "time_ms": 3, "speedup": 3, "efficiency": 3, "bound_ms": 3,
                "bound_speedup": 3, "share_of_bound": 3, "share_of_rank_bound": 3, "ceiling_speedup": 3, "share_of_ceiling": 3}
    return ",".join(("%.*f" % (decimals[c], row[c])) if c in decimals else str(row[c]) for c in MPI_SCALING)


def main(argv):
    parser = argparse.ArgumentParser(prog=PROGRAM, description="Rank scaling of follicle-sweep-mpi beside the "
                                     "slowest-rank bound, as a CSV for plot_times.py --mpi-scaling.")
    parser.add_argument("--program", required=True, help="follicle-sweep-mpi")
    parser.add_argument("--ranks", type=int, default=os.cpu_count(), help="the largest rank count (default: the CPUs)")
    parser.add_argument("--threads", type=int, default=1, help="threads per rank (default 1)")
    parser.add_argument("--scale", choices=("strong", "weak"), default="strong")
    parser.add_argument("--balance", choices=("rate", "equal"), default="rate", help="the strong split (default rate)")
    parser.add_argument("--size", type=int, default=2000000, help="follicles in all (strong) or per rank (weak)")
    parser.add_argument("--repeats", type=int, default=30, help="timed calls per run (default 30)")
    parser.add_argument("--rounds", type=int, default=3, help="runs of every rank count, the fastest kept (default 3)")
    parser.add_argument("--seed", type=int, default=1, help="the population's seed (default 1)")
    parser.add_argument("--ceiling-window", type=float, default=1.0,
                        help="the ceiling's window in seconds (default 1)")
    parser.add_argument("--launcher", default="mpiexec", help="the MPI launcher (default mpiexec)")
    parser.add_argument("--launcher-flags", default="", help="the launcher's flags, e.g. '--bind-to core'")
    parser.add_argument("-o", "--output", required=True, metavar="FILE.csv")
    args = parser.parse_args(argv)
    if args.ranks < 1 or args.threads < 1 or args.size < 1 or args.repeats < 1 or args.rounds < 1:
        parser.error("--ranks, --threads, --size, --repeats and --rounds must be at least 1")
    if not 0 < args.ceiling_window <= 3600:
        parser.error("--ceiling-window must be above 0 and at most 3600 seconds")
    # the output is written at the end: checked first, so that no run is lost to it
    try:
        check_output(args.output)
    except File_Error as e:
        say(str(e))
        return 1
    progress = Progress(args.rounds * len(rank_counts(args.ranks)))
    with tempfile.TemporaryDirectory(prefix="mpi-scaling-") as directory:
        try:
            measured = measure(args, directory, progress)
        except (RuntimeError, OSError, ValueError, KeyError) as e:
            progress.end()
            say(str(e))
            return 1
    progress.end()
    context = measured[0]["context"]
    rows = rows_of(measured, args.repeats)
    # finite inputs whose sums are not (a time of 1e-320 ms): no figure to write
    beyond = [(r["ranks"], c, r[c]) for r in rows for c in MPI_SCALING
              if isinstance(r[c], float) and not math.isfinite(r[c])]
    if beyond:
        say("%s at %d ranks: the runs' times and rates give a %s of %s, no figure to write" % (
            args.program, beyond[0][0], beyond[0][1], beyond[0][2]))
        return 1
    text = ",".join(MPI_SCALING) + "\n" + "".join(format_row(r) + "\n" for r in rows)
    def counted(n, thing):
        return "%d %s%s" % (n, thing, "" if n == 1 else "s")
    try:
        write_whole(args.output, lambda fh: fh.write(text.encode("utf-8")))
        emit("%s: %s scaling of %s follicles%s, %s per rank, on %s (%s usable by rank 0), %s\n"
             % (args.output, args.scale, args.size, " per rank" if args.scale == "weak" else "",
                counted(args.threads, "thread"), context["cpu_model"], counted(context["cpus_usable"], "CPU"),
                context["mpi_library"].split(",")[0]) + text)
    except File_Error as e:
        say(str(e))
        return 1
    return 0


if __name__ == "__main__":
    # every line at once, --help's text too: a standard output that cannot take it is one message
    sys.stdout = Line_Output(sys.stdout)
    try:
        sys.exit(main(sys.argv[1:]))
    except File_Error as e:
        say(str(e))
        sys.exit(1)
