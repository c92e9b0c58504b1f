#!/usr/bin/python3
"""tools/mpi_scaling.py on follicle-sweep-mpi at 1 and 2 ranks, strong and
weak, and plot_times.py --mpi-scaling on what it writes (and on a file it
must refuse); follicle-sweep-mpi's CSV and JSON hold every column that
tools/result_columns.py says the tools read of them.

    mpi_scaling_test.py FOLLICLE-SWEEP-MPI MPIEXEC
"""
import csv
import json
import os
import shlex
import subprocess
import sys
import tempfile

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools")
sys.path.insert(0, TOOLS)
import result_columns  # noqa: E402
PYTHON = "/usr/bin/python3"
FLAGS = "--oversubscribe --mca btl self,vader --mca oob_tcp_if_include lo"


def check(condition, message):
    if not condition:
        sys.stderr.write("mpi_scaling_test.py: %s\n" % message)
        sys.exit(1)


def scaling(program, launcher, directory, scale, size):
    out = os.path.join(directory, "%s.csv" % scale)
    done = subprocess.run([PYTHON, os.path.join(TOOLS, "mpi_scaling.py"), "--program", program, "--launcher", launcher,
                           "--launcher-flags", FLAGS, "--ranks", "2", "--scale", scale, "--size", str(size),
                           "--repeats", "2", "--rounds", "2", "--ceiling-window", "0.05", "-o", out], capture_output=True, text=True)
    check(done.returncode == 0, "mpi_scaling.py --scale %s: status %d: %s" % (scale, done.returncode, done.stderr))
    # a line per run, the time so far before it: 2 rounds of 1 and 2 ranks
    progress = [line.split("] ", 1)[1] for line in done.stderr.splitlines() if line.startswith("[") and " s] " in line]
    check(progress == ["round 1 of 2, 1 rank (1 of 4)", "round 1 of 2, 2 ranks (2 of 4)",
                       "round 2 of 2, 1 rank (3 of 4)", "round 2 of 2, 2 ranks (4 of 4)"],
          "the progress on standard error: %s" % done.stderr)
    with open(out) as fh:
        rows = list(csv.DictReader(fh))
    check([r["ranks"] for r in rows] == ["1", "2"], "rank counts 1 and 2: %r" % rows)
    check(all(r["valid"] == "yes" for r in rows), "every row valid: %r" % rows)
    check(float(rows[0]["speedup"]) == 1.0, "the 1-rank row is the base: %r" % rows[0])
    for r in rows:
        check(abs(float(r["time_ms"]) - float(r["total_ms"]) - 2 * float(r["sync_us"]) / 1000) < 2e-3,
              "time_ms is the calls and their barriers: %r" % r)
        check(abs(float(r["efficiency"]) - float(r["speedup"]) / int(r["ranks"])) < 2e-3, "efficiency: %r" % r)
        check(float(r["bound_ms"]) > 0 and float(r["share_of_bound"]) > 0, "a bound: %r" % r)
        check(0 < float(r["share_of_rank_bound"]) <= 1, "the slowest rank's own time within the job's: %r" % r)
        check(float(r["ceiling_speedup"]) > 0 and float(r["share_of_ceiling"]) > 0, "a ceiling: %r" % r)
        check(r["steal_percent"] == "-" or float(r["steal_percent"]) >= 0, "the steal: %r" % r)
    return out, rows


def columns_written(program, launcher, directory):
    """The columns the tools read, in a run of follicle-sweep-mpi --bound."""
    out, rows = os.path.join(directory, "sweep.csv"), os.path.join(directory, "sweep.json")
    done = subprocess.run([launcher, "-n", "2", *shlex.split(FLAGS), program, "--bound", "--sizes", "3000:3000:1",
                           "--repeats", "1", "--ceiling-window", "0.05", "--output", out, "--json", rows],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    check(done.returncode == 0, "follicle-sweep-mpi: status %d: %s" % (done.returncode, done.stderr))
    with open(out) as fh:
        header = fh.readline().rstrip("\n").split(",")
    with open(rows) as fh:
        document = json.load(fh)
    c = result_columns
    for what, columns, names in [("the CSV", c.SERIES + c.SERIES_NOTES, header),
                                 ("the JSON rows", c.MPI_ROW, list(document["rows"][0])),
                                 ("the JSON context", c.MPI_CONTEXT, list(document["context"]))]:
        missing = [name for name in columns if names.count(name) != 1]
        check(not missing, "%s of follicle-sweep-mpi: not once each: %s in %s" % (what, missing, names))


def main():
    program, launcher = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as directory:
        columns_written(program, launcher, directory)
        strong, rows = scaling(program, launcher, directory, "strong", 5000)
        check([r["follicles"] for r in rows] == ["5000", "5000"], "strong: the size in all: %r" % rows)
        check(rows[0]["digest"] == rows[1]["digest"], "strong: one population, one digest: %r" % rows)
        weak, rows = scaling(program, launcher, directory, "weak", 3000)
        check([r["follicles"] for r in rows] == ["3000", "6000"], "weak: ranks x size: %r" % rows)
        check([r["follicles_per_rank"] for r in rows] == ["3000", "3000"], "weak: the size per rank: %r" % rows)

        png = os.path.join(directory, "ranks.png")
        done = subprocess.run([PYTHON, os.path.join(TOOLS, "plot_times.py"), "--mpi-scaling", strong, "-o", png],
                              capture_output=True, text=True)
        check(done.returncode == 0 and os.path.getsize(png) > 0, "plot: %d %s" % (done.returncode, done.stderr))
        check("of the bound" in done.stdout and "of the ceiling" in done.stdout and "plot: %s" % png in done.stdout,
              "the summary: %s" % done.stdout)

        with open(strong) as fh:
            lines = fh.read().splitlines()
        bad = os.path.join(directory, "bad.csv")
        with open(bad, "w") as fh:
            fh.write("\n".join([lines[0], lines[2], lines[1]]) + "\n")
        done = subprocess.run([PYTHON, os.path.join(TOOLS, "plot_times.py"), "--mpi-scaling", bad, "-o", png],
                              capture_output=True, text=True)
        check(done.returncode == 1 and "1 ranks after 2" in done.stderr, "refused: %d %s" % (done.returncode, done.stderr))
    return 0


if __name__ == "__main__":
    sys.exit(main())
