#!/usr/bin/python3
"""Tests of the tools' small shared parts: the progress lines of
tools/progress.py, tools/mpi_scaling.py's hints for a launcher that refused
a job, from what Open MPI 4.1 says (shortened) and the environment, and the
columns of tools/result_columns.py, against the reference page and the
headers that follicle-sweep writes.

    tool_helpers_test.py [EMULATOR...] FOLLICLE-SWEEP
"""
import io
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import mpi_scaling  # noqa: E402
import result_columns  # noqa: E402
from progress import Progress  # noqa: E402

# the emulator's words and the program, from the command line
SWEEP = []

ROOT = ("mpiexec has detected an attempt to run as root.\n\nRunning as root is *strongly* discouraged ...\n"
        "the variable OMPI_ALLOW_RUN_AS_ROOT=1 to indicate the desire to override this\n"
        "protection, and OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 to confirm the choice and\n")
SLOTS = ("There are not enough slots available in the system to satisfy the 40\n"
         "slots that were requested by the application:\n\n  follicle-sweep-mpi\n")
BOTH = {"OMPI_ALLOW_RUN_AS_ROOT": "1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM": "1"}


class Terminal(io.StringIO):
    def isatty(self):
        return True


class Tool_Helpers(unittest.TestCase):
    def test_launcher_hints(self):
        cases = [
            ("root, neither variable", ROOT, {}, "", "without OMPI_ALLOW_RUN_AS_ROOT=1 and OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1:"),
            ("root, no confirmation", ROOT, {"OMPI_ALLOW_RUN_AS_ROOT": "1"}, "", "without OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1:"),
            ("root, no first variable", ROOT, {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM": "1", "OMPI_ALLOW_RUN_AS_ROOT": "yes"}, "",
             "without OMPI_ALLOW_RUN_AS_ROOT=1:"),
            ("root with both", ROOT, BOTH, "", "add --allow-run-as-root to --launcher-flags"),
            ("slots", SLOTS, BOTH, "", "add --oversubscribe to the launcher's options, --launcher-flags --oversubscribe,"),
            ("slots, flags kept", SLOTS, BOTH, "--bind-to core --mca btl self,vader",
             "--launcher-flags '--bind-to core --mca btl self,vader --oversubscribe'"),
            ("slots, oversubscribed", SLOTS, BOTH, "--oversubscribe", "the slots of the hosts given to the launcher"),
            ("another failure", "follicle-sweep-mpi: rank 1 of 2: cannot allocate\n", {}, "", None),
        ]
        for name, stderr, environment, flags, hint in cases:
            with self.subTest(name):
                got = mpi_scaling.launcher_hint(stderr, environment, flags)
                if hint is None:
                    self.assertIsNone(got)
                else:
                    self.assertIn(hint, got or "")
                    if "slots" in name and "oversubscribed" not in name:
                        self.assertNotIn("OMPI_ALLOW", got)

    def test_progress_lines_and_bar(self):
        now = [100.0]
        clock = lambda: now[0]  # noqa: E731
        for stream, expected in [
            (io.StringIO(), "[  0 s] configuring (1 of 3)\n[ 12 s] RK4 steps 20 (2 of 3)\n[ 75 s] plot (3 of 3)\n"),
            (Terminal(), "\r[  0 s] [--------------------] (1 of 3) configuring\033[K"
                         "\r[ 12 s] [######--------------] (2 of 3) RK4 steps 20\033[K"
                         "\r[ 75 s] [#############-------] (3 of 3) plot\033[K\r\033[K"),
        ]:
            with self.subTest(type(stream).__name__):
                now[0] = 100.0
                progress = Progress(3, stream, clock)
                for seconds, what in ((0, "configuring"), (12.9, "RK4 steps 20"), (75, "plot")):
                    now[0] = 100.0 + seconds
                    progress.step(what)
                progress.end()
                progress.end()  # once only
                self.assertEqual(expected, stream.getvalue())

    def test_progress_without_a_standard_error(self):
        closed = io.StringIO()
        closed.close()
        for stream in (closed, open(os.devnull, "w")):
            with self.subTest(repr(stream)):
                progress = Progress(1, stream)
                progress.step("work")
                progress.end()
                stream.close()


def documented(heading):
    """The names written as code in one part of docs/reference.md: from the
    heading to the next heading of its level or above."""
    with open(os.path.join(HERE, "..", "docs", "reference.md"), encoding="utf-8") as fh:
        text = fh.read()
    level = heading.split(" ", 1)[0]
    found = re.search(r"^%s\n(.*?)(?=^#{1,%d} |\Z)" % (re.escape(heading), len(level)), text, re.M | re.S)
    assert found, "docs/reference.md has no heading %r" % heading
    return set(re.findall(r"`([A-Za-z0-9_]+)`", found.group(1)))


class Result_Columns(unittest.TestCase):
    def test_every_column_is_documented_where_its_file_is(self):
        c = result_columns
        cases = [
            ("a sweep's CSV", c.SERIES + c.SERIES_NOTES[:1], "### The CSV and the console of a sweep"),
            ("a sweep's JSON", c.SERIES + c.SERIES_NOTES[:1], "### The JSON"),
            ("follicle-sweep-mpi's CSV", c.SERIES + c.SERIES_NOTES, "### Its CSV and console"),
            ("follicle-sweep --scaling's CSV", c.SCALING, "### The scaling CSV and JSON"),
            ("follicle-sweep-mpi's JSON", c.MPI_ROW, "## follicle-sweep-mpi"),
            ("the context of follicle-sweep-mpi's JSON", c.MPI_CONTEXT[:2], "### The JSON"),
            ("the context of follicle-sweep-mpi's JSON", c.MPI_CONTEXT[2:], "### Its JSON"),
            ("mpi_scaling.py's CSV", c.MPI_SCALING, "### mpi_scaling.py"),
            ("the columns plot_times.py --mpi-scaling reads", c.MPI_SCALING_DRAWN + c.MPI_SCALING_CEILING,
             "### mpi_scaling.py"),
            ("the columns read as numbers", c.WHOLE | c.UNKNOWN, "# Reference: every option, column and key"),
        ]
        for what, columns, heading in cases:
            with self.subTest(what):
                self.assertEqual([], [name for name in columns if name not in documented(heading)], heading)

    def run_sweep(self, directory, *args):
        done = subprocess.run(SWEEP + ["--sizes", "64:128:64", "--repeats", "1", *args], cwd=directory,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.assertEqual(0, done.returncode, done.stderr)

    def test_follicle_sweep_writes_every_column_the_tools_read(self):
        if not SWEEP:
            self.skipTest("no follicle-sweep given")
        c = result_columns
        with tempfile.TemporaryDirectory() as directory:
            self.run_sweep(directory, "--output", "rows.csv", "--json", "rows.json")
            self.run_sweep(directory, "--scaling", "--ceiling-window", "0.01", "--output", "scaling.csv")
            headers = {}
            for name in ("rows.csv", "scaling.csv"):
                with open(os.path.join(directory, name)) as fh:
                    headers[name] = fh.readline().rstrip("\n").split(",")
            with open(os.path.join(directory, "rows.json")) as fh:
                rows = json.load(fh)["rows"]
        for what, columns, names in [("the CSV", c.SERIES + c.SERIES_NOTES[:1], headers["rows.csv"]),
                                     ("the JSON", c.SERIES + c.SERIES_NOTES[:1], list(rows[0])),
                                     ("the scaling CSV", c.SCALING, headers["scaling.csv"])]:
            with self.subTest(what):
                self.assertEqual([], [name for name in columns if names.count(name) != 1], names)


if __name__ == "__main__":
    SWEEP = sys.argv[1:]
    unittest.main(argv=sys.argv[:1])
