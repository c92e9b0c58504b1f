#!/usr/bin/python3
"""Tests of the tools' small shared parts: the progress lines of
tools/progress.py, tools/mpi_scaling.py's hints for a launcher that refused
a job, from what Open MPI 4.1 says (shortened) and the environment, the
columns of tools/result_columns.py, against the reference page and the
headers that follicle-sweep writes, and the outputs of mpi_scaling.py and
work_precision.py (tools/tool_files.py): checked before the work, written
through an exclusive temporary and a symbolic link, and standard output.

    tool_helpers_test.py [EMULATOR...] FOLLICLE-SWEEP
"""
import io
import json
import os
import re
import runpy
import stat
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


TOOLS = os.path.join(HERE, "..", "tools")
# a launcher of one process, and a follicle-sweep-mpi that writes the JSON it is given
LAUNCHER = "#!/bin/sh\nshift 2\nexec \"$@\"\n"
PROGRAM = """#!/usr/bin/python3
import os, sys
open(os.environ["RAN"], "a").close()
with open(sys.argv[sys.argv.index("--json") + 1], "w") as fh:
    fh.write(os.environ["DOCUMENT"])
"""
ROW = {"N": 1000, "ranks": 1, "threads": 1, "slices": [1000], "total_ms": 10.0, "sync_us": 1.0, "bound_ms": 9.0,
       "rank_bound_ms": 9.0, "follicle_steps_per_s": 1e9, "ceiling_follicle_steps_per_s": 2e9, "steal_percent": None,
       "digest": "0123abcd", "valid": True}
CONTEXT = {"cpu_model": "a CPU", "cpus_usable": 2, "mpi_library": "Open MPI v4.1.4, package: Debian"}
# follicle's one call before the first line of work_precision.py's results
FOLLICLE_STUB = ("class _Path:\n    name = 'stub'\n\n\ndef automatic_path():\n    return _Path()\n\n\n"
                 "def population(N):\n    raise MemoryError('N = %d: no memory' % N)\n")


class Tool_Outputs(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.d = self.dir.name
        for name, text in (("mpiexec", LAUNCHER), ("sweep-mpi", PROGRAM), ("follicle.py", FOLLICLE_STUB)):
            with open(os.path.join(self.d, name), "w") as fh:
                fh.write(text)
            os.chmod(os.path.join(self.d, name), 0o755)
        self.ran = os.path.join(self.d, "ran")

    def tearDown(self):
        self.dir.cleanup()

    def mpi_scaling(self, output, document, stdout=subprocess.PIPE):
        environment = dict(os.environ, RAN=self.ran, DOCUMENT=json.dumps(document))
        return subprocess.run(["/usr/bin/python3", os.path.join(TOOLS, "mpi_scaling.py"), "--program",
                               os.path.join(self.d, "sweep-mpi"), "--launcher", os.path.join(self.d, "mpiexec"),
                               "--ranks", "1", "--rounds", "1", "-o", output], stdout=stdout,
                              stderr=subprocess.PIPE, text=True, env=environment)

    def assert_one_message(self, done, status, message):
        """status, and the message as the one line on standard error after the progress lines"""
        lines = [l for l in done.stderr.splitlines() if not l.startswith("[")]
        self.assertEqual((status, 1), (done.returncode, len(lines)), done.stderr)
        self.assertIn(message, lines[0])

    def test_mpi_scaling_checks_its_output_first_and_reads_a_run_strictly(self):
        good = {"context": CONTEXT, "rows": [ROW]}
        csv = os.path.join(self.d, "x.csv")
        cases = [
            ("in no folder", os.path.join(self.d, "none", "x.csv"), good, False,
             "cannot write %s: the folder %s does not exist" % (os.path.join(self.d, "none", "x.csv"),
                                                                os.path.join(self.d, "none"))),
            ("a folder", self.d, good, False, "cannot write %s: Is a directory" % self.d),
            ("a device", os.devnull, good, False, "cannot write %s: not a regular file" % os.devnull),
            ("no rows", csv, dict(good, rows=[]), True, "sweep-mpi at 1 ranks: "),
            ("no rows", csv, dict(good, rows=[]), True, "run-1.json: not one row of one size"),
            ("a null ceiling", csv, dict(good, rows=[dict(ROW, ceiling_follicle_steps_per_s=None)]), True,
             "ceiling_follicle_steps_per_s is None, not a number above 0"),
            ("a time of 0", csv, dict(good, rows=[dict(ROW, total_ms=0)]), True, "total_ms is 0, not a number above 0"),
            ("slices of text", csv, dict(good, rows=[dict(ROW, slices="1000")]), True,
             "slices is '1000', not a list of whole numbers"),
            ("no context", csv, {"rows": [ROW]}, True, "not one row of one size"),
            ("N beyond a float's range", csv, dict(good, rows=[dict(ROW, N=10**400)]), True,
             "not a whole number from 1 to 2**63 - 1"),
            ("a digest that is no digest", csv, dict(good, rows=[dict(ROW, digest="0x1,yes")]), True,
             "digest is '0x1,yes', not a 64-bit digest in hexadecimal"),
            ("a time whose rate is no number", csv, dict(good, rows=[dict(ROW, total_ms=1e-320, sync_us=0)]), True,
             "sweep-mpi at 1 ranks: the runs' times and rates give a speedup of nan, no figure to write"),
        ]
        for what, output, document, runs, message in cases:
            with self.subTest(what):
                if os.path.exists(self.ran):
                    os.unlink(self.ran)
                done = self.mpi_scaling(output, document)
                self.assert_one_message(done, 1, message)
                self.assertNotIn("Traceback", done.stderr)
                self.assertEqual(runs, os.path.exists(self.ran))
                self.assertFalse(os.path.exists(csv))

    def test_mpi_scaling_writes_through_a_link_and_keeps_the_csv_when_standard_output_fails(self):
        good = {"context": CONTEXT, "rows": [ROW]}
        target, link = os.path.join(self.d, "kept.csv"), os.path.join(self.d, "link.csv")
        os.symlink("kept.csv", link)
        done = self.mpi_scaling(link, good)
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertEqual("kept.csv", os.readlink(link))
        with open(target) as fh:
            self.assertEqual(fh.read(), done.stdout.split("\n", 1)[1])
        os.unlink(target)
        with open("/dev/full", "w") as full:
            done = self.mpi_scaling(target, good, stdout=full)
        self.assert_one_message(done, 1, "mpi_scaling.py: cannot write to standard output: No space left on device")
        with open(target) as fh:
            self.assertTrue(fh.read().startswith("ranks,threads_per_rank,"))
        with open("/dev/full", "w") as full:
            done = subprocess.run(["/usr/bin/python3", os.path.join(TOOLS, "mpi_scaling.py"), "--help"], stdout=full,
                                  stderr=subprocess.PIPE, text=True)
        self.assert_one_message(done, 1, "mpi_scaling.py: cannot write to standard output: No space left on device")

    def work_precision(self, *args, stdout=subprocess.PIPE):
        # on one CPU, which the tool asks for with a warning otherwise
        one_cpu = min(os.sched_getaffinity(0))
        return subprocess.run(["/usr/bin/python3", os.path.join(TOOLS, "work_precision.py"), *args], cwd=self.d,
                              stdout=stdout, stderr=subprocess.PIPE, text=True, env=dict(os.environ, PYTHONPATH=self.d),
                              preexec_fn=lambda: os.sched_setaffinity(0, {one_cpu}))

    def test_work_precision_refuses_outputs_and_a_standard_output_before_the_study(self):
        """Each before the study, which the stand-in module of follicle
        cannot run (a later refusal would be a traceback); its population()
        has no memory, as a machine has none for a population too large."""
        full = open("/dev/full", "w")
        none = os.path.join(self.d, "none", "x.png")
        cases = [
            ("--csv a folder", ("--csv", self.d, "--plot", "none"), subprocess.PIPE, 1,
             "cannot write %s: Is a directory" % self.d),
            ("--plot in no folder", ("--csv", "none", "--plot", none), subprocess.PIPE, 1,
             "cannot write %s: the folder %s does not exist" % (none, os.path.dirname(none))),
            ("standard output on /dev/full", ("--csv", "none", "--plot", "none"), full, 1,
             "cannot write to standard output: No space left on device"),
            ("--csv and --plot one file", ("--csv", "x.png", "--plot", "./x.png"), subprocess.PIPE, 2,
             "--csv and --plot name one file, x.png: the picture would replace the errors"),
            ("more follicles than the memory", ("--csv", "none", "--plot", "none", "--follicles", "10" * 20),
             subprocess.DEVNULL, 1, "--follicles %s: N = %s: no memory" % ("10" * 20, "10" * 20)),
        ]
        for what, args, stdout, status, message in cases:
            with self.subTest(what):
                done = self.work_precision(*args, stdout=stdout)
                self.assertEqual((status, "work_precision.py: %s\n" % message), (done.returncode, done.stderr))
        full.close()

    def test_a_name_planted_beside_the_output_is_never_written_through(self):
        """work_precision.py's temporary name once was .NAME.PID.partial: a
        link planted there would have had its target overwritten. The
        output keeps its permissions, and no temporary is left."""
        study = runpy.run_path(os.path.join(TOOLS, "work_precision.py"))
        target, victim = os.path.join(self.d, "out.csv"), os.path.join(self.d, "victim")
        for path in (target, victim):
            with open(path, "w") as fh:
                fh.write("old")
        os.chmod(target, 0o640)
        os.symlink(victim, os.path.join(self.d, ".out.csv.%d.partial" % os.getpid()))
        before = sorted(os.listdir(self.d))
        study["replace_whole"](target, lambda fh: fh.write(b"new"))
        for path, text in ((target, "new"), (victim, "old")):
            with open(path) as fh:
                self.assertEqual(text, fh.read(), path)
        self.assertEqual(0o640, stat.S_IMODE(os.stat(target).st_mode))
        self.assertEqual(before, sorted(os.listdir(self.d)))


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
