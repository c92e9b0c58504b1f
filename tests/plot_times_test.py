#!/usr/bin/python3
"""Tests of tools/plot_times.py on small result files in tests/fixtures.

The expected figures are derived by hand: linear_100.txt holds 100 k ms on
line k, so the fit is exact (R^2 = 1) with a slope of 100 ms per 100000
follicles = 1000 ms per million, and at N = 2000000 the 2000 ms of 30 calls
of 9 steps are 2000e6 ns / (2e6 x 270) = 3.704 ns per follicle-step;
linear_200.txt is twice that everywhere.
"""
import fcntl
import json
import os
import re
import runpy
import struct
import subprocess
import sys
import tempfile
import termios
import time
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "tools", "plot_times.py")
FIXTURES = os.path.join(HERE, "fixtures")


def fixture(name):
    return os.path.join(FIXTURES, name)


def load_tool():
    """The tool as a module, for looking at the figures it draws."""
    return types.SimpleNamespace(**runpy.run_path(TOOL))


class Plot_Times(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.png = os.path.join(self.dir.name, "plot.png")

    def tearDown(self):
        self.dir.cleanup()

    def run_tool(self, *args, cwd=None, python=(sys.executable,), **streams):
        if "stdout" in streams:  # standard output replaced: standard error is still captured
            return subprocess.run([*python, TOOL, *args], stderr=subprocess.PIPE, text=True,
                                  cwd=cwd or self.dir.name, **streams)
        return subprocess.run([*python, TOOL, *args], capture_output=True, text=True,
                              cwd=cwd or self.dir.name, **streams)

    def assert_valid_png(self, path):
        with open(path, "rb") as fh:
            data = fh.read()
        self.assertEqual(b"\x89PNG\r\n\x1a\n", data[:8])
        length, kind, width, height = struct.unpack(">I4sII", data[8:24])
        self.assertEqual((13, b"IHDR"), (length, kind))
        self.assertEqual((1200, 500), (width, height))
        self.assertGreater(len(data), 20000)  # a drawn plot, not an empty canvas
        self.assertLess(len(data), 1000000)

    def test_good_file_summary_and_plot(self):
        r = self.run_tool(fixture("linear_100.txt"), "-o", self.png)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual("", r.stderr)
        self.assertIn("slope:                 1000.0 ms per million follicles", r.stdout)
        self.assertIn("R^2 of the fit:        1.0000", r.stdout)
        self.assertIn("at N = 2000000:        3.704 ns per follicle-step", r.stdout)
        self.assert_valid_png(self.png)

    def test_two_files_are_compared_and_labelled(self):
        r = self.run_tool(fixture("linear_100.txt"), fixture("linear_200.txt"), "--label", "first",
                          "--label", "second", "-o", self.png, "--svg")
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertIn("slope:                 2000.0 ms per million follicles", r.stdout)
        self.assertIn("to first: slope x 2.000, ns per follicle-step x 2.000", r.stdout)
        self.assertTrue(r.stdout.startswith("first\n"))
        self.assert_valid_png(self.png)
        with open(os.path.join(self.dir.name, "plot.svg")) as fh:
            self.assertIn("<svg", fh.read(1000))

    def test_short_file_is_allowed_with_a_warning(self):
        r = self.run_tool(fixture("short.txt"), "-o", self.png)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertIn("short.txt: only 12 of 20 lines", r.stderr)
        self.assertIn("(N = 100000 to 1200000)", r.stdout)
        self.assert_valid_png(self.png)

    def test_default_input_is_time_txt_in_the_current_directory(self):
        with open(fixture("linear_100.txt")) as src, open(os.path.join(self.dir.name, "Time.txt"), "w") as dst:
            dst.write(src.read())
        r = self.run_tool()
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertTrue(r.stdout.startswith("Time.txt\n"))
        self.assert_valid_png(os.path.join(self.dir.name, "timing.png"))

    def test_hand_written_endings_are_read(self):
        cases = [
            ("unterminated.txt", "unterminated.txt:20: the last line has no line break; read as it stands"),
            ("trailing_empty.txt", None),
        ]
        for name, warning in cases:
            with self.subTest(name):
                r = self.run_tool(fixture(name), "-o", self.png)
                self.assertEqual(0, r.returncode, r.stderr)
                if warning:
                    self.assertIn(warning, r.stderr)
                else:
                    self.assertEqual("", r.stderr)
                self.assertIn("slope:                 1000.0 ms per million follicles", r.stdout)
                self.assert_valid_png(self.png)

    def test_only_one_empty_line_at_the_end_is_ignored(self):
        """One empty line after the last, as an editor leaves it, is read;
        a second is a line that is not a number, in both kinds of file."""
        with open(fixture("short.txt")) as fh:
            short = fh.read()
        with open(fixture("scaling.csv")) as fh:
            scaling = fh.read()
        cases = [
            ((), short + "\n", 0, "short.txt: only 12 of 20 lines"),
            ((), short + "\n\n", 1, ":13: not a number: ''"),
            ((), short + "\n\n\n\n", 1, ":13: not a number: ''"),
            (("--scaling",), scaling + "\n", 0, None),
            (("--scaling",), scaling + "\n\n", 1, ":5: 1 fields where the first line names %d: ''"
             % len(scaling.split("\n", 1)[0].split(","))),
        ]
        path = os.path.join(self.dir.name, "short.txt")
        for mode, text, status, message in cases:
            with self.subTest(mode=mode, text=text[-6:]):
                with open(path, "w") as fh:
                    fh.write(text)
                r = self.run_tool(*mode, path, "-o", self.png)
                self.assertEqual(status, r.returncode, r.stderr)
                if message:
                    self.assertIn(message, r.stderr)
                if status:
                    self.assertEqual(1, len(r.stderr.splitlines()), r.stderr)
                    self.assertFalse(os.path.exists(self.png))
                else:
                    with open(self.png, "rb") as fh:
                        self.assertEqual(b"\x89PNG\r\n\x1a\n", fh.read(8))
                    os.unlink(self.png)

    def test_labels_are_text_not_mathematics(self):
        r = self.run_tool(fixture("linear_100.txt"), "--label", "$\\foo$ 50% {x}_1", "-o", self.png)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertTrue(r.stdout.startswith("$\\foo$ 50% {x}_1\n"))
        self.assert_valid_png(self.png)

    def test_program_number_formats_are_read(self):
        r = self.run_tool(fixture("exponents.txt"), "-o", self.png)
        self.assertEqual(0, r.returncode, r.stderr)
        # 1.23457e+06 ms at N = 400000: 1.23457e12 ns / (4e5 x 270) = 11431.2 ns
        self.assertIn("11431.204 ns per follicle-step", r.stdout)

    def test_bad_input_names_the_file_and_line_and_writes_nothing(self):
        cases = [
            ((fixture("malformed.txt"),), 1, "malformed.txt:7: not a number: '70O'"),
            ((fixture("negative.txt"),), 1, "negative.txt:3: negative total: '-300'"),
            ((fixture("too_long.txt"),), 1, "too_long.txt:21: more than 20 lines"),
            ((fixture("underscore.txt"),), 1, "underscore.txt:2: not a number: '1_000'"),
            ((fixture("plus_sign.txt"),), 1, "plus_sign.txt:3: not a number: '+300'"),
            ((fixture("huge.txt"),), 1, "huge.txt:2: total too large for a run: '1e+200'"),
            ((fixture("not_text.txt"),), 1, "not_text.txt:3: not text: byte 0xff at offset 9"),
            (("/dev/zero",), 1, "/dev/zero: more than 65536 bytes"),
            ((FIXTURES,), 1, "cannot read %s: Is a directory" % FIXTURES),
            ((os.path.join(FIXTURES, "missing.txt"),), 1, "cannot read %s: No such file or directory"
             % os.path.join(FIXTURES, "missing.txt")),
            ((fixture("linear_100.txt"), fixture("malformed.txt")), 1, "malformed.txt:7"),
            ((fixture("linear_100.txt"), "--label", "a", "--label", "b"), 2, "2 labels for 1 files"),
        ]
        for args, status, message in cases:
            with self.subTest(message=message):
                r = self.run_tool(*args, "-o", self.png)
                self.assertEqual(status, r.returncode)
                self.assertIn(message, r.stderr)
                self.assertNotIn("Traceback", r.stderr)
                self.assertEqual("", r.stdout)
                self.assertFalse(os.path.exists(self.png))

    def test_failed_output_is_one_line_and_leaves_the_plot_as_it_was(self):
        """A standard output that is closed, full or a pipe without reader, or
        an SVG that cannot be written: one line on standard error, status 1,
        and the existing PNG untouched."""
        def closed_stdout():
            os.close(1)

        reader, writer = os.pipe()
        os.close(reader)
        full = os.open("/dev/full", os.O_WRONLY)
        svg_directory = os.path.join(self.dir.name, "plot.svg")
        cases = [
            ("closed", dict(stdout=subprocess.DEVNULL, preexec_fn=closed_stdout), (),
             "cannot write to standard output"),
            ("full", dict(stdout=full), (), "cannot write to standard output: No space left"),
            ("broken pipe", dict(stdout=writer), (), "cannot write to standard output: Broken pipe"),
            ("svg is a directory", dict(stdout=subprocess.DEVNULL), ("--svg",),
             "cannot write the plot %s: Is a directory" % svg_directory),
        ]
        for label, streams, extra, message in cases:
            with self.subTest(label):
                with open(self.png, "w") as fh:
                    fh.write("the old plot")
                if extra:
                    os.makedirs(svg_directory, exist_ok=True)
                r = self.run_tool(fixture("linear_100.txt"), "-o", self.png, *extra, **streams)
                self.assertEqual(1, r.returncode, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertEqual(1, len(r.stderr.splitlines()), r.stderr)
                with open(self.png) as fh:
                    self.assertEqual("the old plot", fh.read())
                self.assertEqual([], [n for n in os.listdir(self.dir.name) if n.startswith(".plot-")])
        os.close(writer)
        os.close(full)

    def test_without_matplotlib_it_names_the_package_and_does_nothing(self):
        # -S: no site directories, so no matplotlib from Debian's dist-packages
        r = self.run_tool(fixture("linear_100.txt"), "-o", self.png, python=(sys.executable, "-S"))
        self.assertEqual(1, r.returncode)
        self.assertIn("needs matplotlib", r.stderr)
        self.assertIn("python3-matplotlib", r.stderr)
        self.assertEqual("", r.stdout)
        self.assertFalse(os.path.exists(self.png))

    def test_help_describes_every_option(self):
        r = self.run_tool("--help")
        self.assertEqual(0, r.returncode)
        self.assertTrue(r.stdout.startswith("usage: plot_times.py"))
        for option in ("FILE", "--output PLOT.png", "--svg", "--label NAME", "--machine TEXT", "--scaling FILE",
                       "--version"):
            self.assertIn(option, r.stdout)
        self.assertIn("default: Time.txt", r.stdout)

    def test_sweep_files_are_series_of_totals_by_size(self):
        """follicle-sweep's and follicle-sweep-mpi's CSV (--output) and JSON
        (--json): N = 1000, 2000, 3000 with totals of 10, 20 and 36 ms fit
        a slope of 26000 / 2e6 ms per follicle, 13000 ms per million, with
        residuals 1, -2, 1 of a spread of 344: R^2 = 1 - 6/344 = 0.9826; the
        ns per follicle-step are the sweep's own column (666.6667 at 3000).
        The MPI files are half of that everywhere."""
        sweep = ("  sizes:                 3 (N = 1000 to 3000)\n  slope:                 13000.0 ms per million "
                 "follicles\n  R^2 of the fit:        0.9826\n  at N = 3000:        666.667 ns per follicle-step\n")
        mpi = sweep.replace("13000.0", "6500.0").replace("666.667", "333.333")
        cases = [("sweep.csv", sweep), ("sweep.json", sweep), ("sweep_mpi.csv", mpi), ("sweep_mpi.json", mpi)]
        for name, expected in cases:
            with self.subTest(name):
                r = self.run_tool(fixture(name), "-o", self.png)
                self.assertEqual((0, ""), (r.returncode, r.stderr))
                self.assertEqual("%s\n%splot: %s\n" % (name, expected, self.png), r.stdout)
                self.assert_valid_png(self.png)
        with self.subTest("beside a result file, columns in another order and one more"):
            with open(fixture("sweep.csv")) as fh:
                lines = [line.split(",") for line in fh.read().splitlines()]
            moved = os.path.join(self.dir.name, "moved.csv")
            with open(moved, "w") as fh:
                fh.write("".join(",".join(f[::-1] + ["x"]) + "\n" for f in lines))
            r = self.run_tool(fixture("linear_100.txt"), moved, fixture("sweep_mpi.json"), "-o", self.png)
            self.assertEqual((0, ""), (r.returncode, r.stderr))
            self.assertIn("moved.csv\n" + sweep + "  to linear_100.txt: slope x 13.000, ns per follicle-step x 180.000\n",
                          r.stdout)
            self.assertIn("sweep_mpi.json\n" + mpi, r.stdout)
        with self.subTest("a sweep of many sizes, beyond a result file's 64 KiB"):
            many = os.path.join(self.dir.name, "many.csv")
            with open(many, "w") as fh:
                fh.write(",".join(lines[0]) + "\n")
                for k in range(1, 1001):
                    fh.write("%d,1,%d.000000,0.100000,0.100000,5.5556,180000000,0x575158772d1e20ac,yes\n"
                             % (1000 * k, k))
            self.assertGreater(os.path.getsize(many), 65536)
            r = self.run_tool(many, "-o", self.png)
            self.assertEqual((0, ""), (r.returncode, r.stderr))
            self.assertIn("sizes:                 1000 (N = 1000 to 1000000)\n  slope:                 1000.0 ms", r.stdout)

    def test_sweep_files_are_read_strictly(self):
        """A file of no accepted kind, or a sweep's value as the programs
        never write it, is one message naming the file and the row; nothing
        is written."""
        with open(fixture("sweep.csv")) as fh:
            csv_lines = fh.read().splitlines()
        with open(fixture("sweep.json")) as fh:
            document = json.load(fh)
        with open(fixture("scaling.csv")) as fh:
            scaling = fh.read()

        def csv_case(changes):
            return "\n".join(changes.get(k, line) for k, line in enumerate(csv_lines, start=1)) + "\n"

        def json_case(change):
            changed = json.loads(json.dumps(document))
            change(changed)
            return json.dumps(changed)

        formats = "Time.txt (one total in ms per line), or the CSV (--output) or JSON (--json) of follicle-sweep"
        cases = [
            ("words.txt", "N threads total\n", ":1: not a number: 'N threads total'"),
            ("words.txt", "N threads total\n", formats),
            ("semicolons.csv", csv_lines[0].replace(",", ";") + "\n", ":1: not a CSV file of follicle-sweep"),
            ("semicolons.csv", csv_lines[0].replace(",", ";") + "\n", formats),
            ("no_ns.csv", csv_case({1: csv_lines[0].replace("ns_per_follicle_step", "ns")}),
             ":1: not a CSV file of follicle-sweep: the first line must name the columns N,total_ms,ns_per_follicle_step"),
            ("no_rows.csv", csv_lines[0] + "\n", ": no rows"),
            ("down.csv", csv_case({3: csv_lines[3], 4: csv_lines[2]}),
             ":4: N = 2000 after N = 3000: a sweep's rows go up in N"),
            ("same.csv", csv_case({3: csv_lines[1]}), ":3: N = 1000 after N = 1000"),
            ("text.csv", csv_case({2: csv_lines[1].replace("10.000000", "abc")}), ":2: total_ms is not a number: 'abc'"),
            ("minus.csv", csv_case({2: csv_lines[1].replace("10.000000", "-10.0")}), ":2: total_ms is not a number: '-10.0'"),
            ("whole.csv", csv_case({2: csv_lines[1].replace("1000,", "1e3,", 1)}), ":2: N is not a whole number: '1e3'"),
            ("fields.csv", csv_case({4: csv_lines[3].rsplit(",", 1)[0]}), ":4: 8 fields where the first line names 9"),
            ("scaling.csv", scaling, ":1: a follicle-sweep --scaling file: plot it with --scaling"),
            ("broken.json", json.dumps(document)[:-20], ": not JSON: "),
            ("broken.json", json.dumps(document)[:-20], formats),
            ("list.json", "[" + json.dumps(document) + "]", ": not a JSON file of follicle-sweep (no \"context\" and \"rows\")"),
            ("scaling.json", json_case(lambda d: d["context"].update(scaling=True)),
             ": a follicle-sweep --scaling run: plot its CSV file (--output) with --scaling"),
            ("text.json", json_case(lambda d: d["rows"][1].update(N="2000")), ": rows[1]: N is not a whole number: '2000'"),
            ("true.json", json_case(lambda d: d["rows"][1].update(N=True)), ": rows[1]: N is not a whole number: True"),
            ("null.json", json_case(lambda d: d["rows"][2].update(total_ms=None)), ": rows[2]: total_ms is not a number: None"),
            ("minus.json", json_case(lambda d: d["rows"][2].update(total_ms=-1)), ": rows[2]: total_ms out of range: -1"),
            ("zero.json", json_case(lambda d: d["rows"][0].update(N=0)), ": rows[0]: N out of range: 0"),
            ("down.json", json_case(lambda d: d["rows"].reverse()), ": rows[1]: N = 2000 after N = 3000"),
            ("empty.json", json_case(lambda d: d.update(rows=[])), ": no rows (a sweep stopped before its first size)"),
        ]
        for name, content, message in cases:
            with self.subTest(name=name, message=message):
                path = os.path.join(self.dir.name, name)
                with open(path, "w") as fh:
                    fh.write(content)
                r = self.run_tool(path, "-o", self.png)
                self.assertEqual(1, r.returncode, r.stderr)
                self.assertIn(path + message if message.startswith(":") else message, r.stderr)
                self.assertEqual(1, len(r.stderr.splitlines()), r.stderr)
                self.assertEqual("", r.stdout)
                self.assertFalse(os.path.exists(self.png))
        # a size that failed its validation is drawn as it ran, with a warning
        path = os.path.join(self.dir.name, "invalid.csv")
        with open(path, "w") as fh:
            fh.write(csv_case({3: csv_lines[2].replace(",yes", ",NO")}))
        r = self.run_tool(path, "-o", self.png)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertIn(path + ":3: N = 2000 did not pass the validation", r.stderr)

    def test_scaling_file_is_summarised_and_drawn(self):
        # 3.2 of a ceiling of 4.0 at 4 threads is 80 %, with no pinned
        # ceiling; 2.0 of 1.9 at 2 threads 105.3 %; loads up to 1.2
        r = self.run_tool("--scaling", fixture("scaling.csv"), "-o", self.png)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertIn("        4       3.20        0.800               4.00            80.0%              n/a     0.3    0.80\n",
                      r.stdout)
        self.assertIn("        2       2.00        1.000               1.90           105.3%             1.95     0.0    1.20\n",
                      r.stdout)
        self.assertIn("  steal up to 0.3 % of the CPU time; load 0.50 to 1.20 after the rows", r.stdout)
        with open(self.png, "rb") as fh:
            self.assertEqual(b"\x89PNG\r\n\x1a\n", fh.read(8))
        for args, message in [(("--scaling", fixture("scaling_bad.csv")), "scaling_bad.csv:3: total_ms is not a number: 'abc'"),
                              (("--scaling", fixture("linear_100.txt")), "linear_100.txt:1: not a scaling file"),
                              (("--scaling", fixture("scaling.csv"), fixture("linear_100.txt")),
                               "--scaling takes its one file")]:
            with self.subTest(message):
                os.unlink(self.png) if os.path.exists(self.png) else None
                r = self.run_tool(*args, "-o", self.png)
                self.assertNotEqual(0, r.returncode)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(self.png))

    def test_an_input_is_never_overwritten_by_the_plot(self):
        target = os.path.join(self.dir.name, "results.png")
        with open(fixture("linear_100.txt")) as src, open(target, "w") as dst:
            dst.write(src.read())
        r = self.run_tool(target, "-o", target)
        self.assertEqual(2, r.returncode)
        self.assertIn("would overwrite the input", r.stderr)
        with open(target) as fh, open(fixture("linear_100.txt")) as src:
            self.assertEqual(src.read(), fh.read())


    def test_every_spelling_of_the_output_is_honoured_in_both_modes(self):
        spellings = [("-o", "{}"), ("-o{}",), ("--output", "{}"), ("--output={}",), ("--out", "{}"), ("--o={}",)]
        modes = [("timing", (fixture("linear_100.txt"),)), ("scaling", ("--scaling", fixture("scaling.csv")))]
        cases = [(mode, args, spelling) for mode, args in modes for spelling in spellings]
        cases.append(("scaling abbreviated", ("--scal=" + fixture("scaling.csv"),), spellings[-1]))
        runs = []
        for number, (mode, args, spelling) in enumerate(cases):  # side by side, each in a directory of its own
            directory = os.path.join(self.dir.name, str(number))
            os.mkdir(directory)
            target = os.path.join(directory, "chosen.png")
            runs.append((directory, target, subprocess.Popen(
                [sys.executable, TOOL, *args, *(part.format(target) for part in spelling)], cwd=directory,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)))
        for (mode, _, spelling), (directory, target, run) in zip(cases, runs):
            with self.subTest(mode=mode, spelling=spelling):
                stdout, stderr = run.communicate()
                self.assertEqual(0, run.returncode, stderr)
                self.assertTrue(stdout.endswith("plot: %s\n" % target), stdout)
                self.assertEqual(["chosen.png"], os.listdir(directory))

    def test_scaling_files_are_read_strictly(self):
        """A value as follicle-sweep never writes it is an error naming the
        file, line and value; columns are found by their names."""
        with open(fixture("scaling.csv")) as fh:
            good = fh.read().splitlines()
        header, row1, row2, row3 = good
        bad = [
            ({3: row2.replace("2,", "1.5,", 1)}, ":3: threads is not a whole number: '1.5'"),
            ({3: row2.replace("2000000", "200_000")}, ":3: N is not a whole number: '200_000'"),
            ({3: row2.replace("2000000", "1000000")},
             ":3: N is 1000000 where line 2 has 2000000: a scaling run is of one population size"),
            ({3: row2.replace("2.0000", "inf", 1)}, ":3: speedup is not a number: 'inf'"),
            ({3: row2.replace("2.0000", "+2.0", 1)}, ":3: speedup is not a number: '+2.0'"),
            ({3: row2.replace("2.0000", "2e0", 1)}, ":3: speedup is not a number: '2e0'"),
            ({3: row2.replace("2.0000", " 2.0", 1)}, ":3: speedup is not a number: ' 2.0'"),
            ({4: row3.replace("125.000000", "20000000000000.0")}, ":4: total_ms out of range: '20000000000000.0'"),
            ({2: row1.replace("1,", "0,", 1)}, ":2: threads out of range: '0'"),
            ({3: row2.replace(",yes", ",maybe")}, ":3: valid is 'maybe', not yes, NO or -"),
            ({3: row2.rsplit(",", 1)[0]}, ":3: 12 fields where the first line names 13"),
            ({1: header.replace("ceiling_speedup", "ceiling")}, ":1: not a scaling file of follicle-sweep"),
            ({3: row2.replace(",1.9000,", ",-,")}, ":3: ceiling_speedup is not a number: '-'"),
            ({3: row2.replace(",0.00,1.20,", ",100.5,1.20,")}, ":3: steal_percent out of range: '100.5'"),
            # the ceiling of before, the slowest thread's time, is not read as the machine's limit
            ({1: "threads,N,total_ms,speedup,efficiency,ceiling_ms,ceiling_speedup,valid",
              2: "1,2000000,400.000000,1.0000,1.0000,400.000000,1.0000,yes",
              3: "2,2000000,200.000000,2.0000,1.0000,210.526316,1.9000,yes",
              4: "4,2000000,125.000000,3.2000,0.8000,100.000000,4.0000,yes"},
             ":1: a scaling file of an older follicle-sweep, whose ceiling was the time of the slowest of the threads"),
        ]
        path = os.path.join(self.dir.name, "case.csv")
        for changes, message in bad:
            with self.subTest(message):
                lines = [changes.get(number, line) for number, line in enumerate(good, start=1)]
                with open(path, "w") as fh:
                    fh.write("\n".join(lines) + "\n")
                r = self.run_tool("--scaling", path, "-o", self.png)
                self.assertEqual(1, r.returncode, r.stderr)
                self.assertIn(path + message, r.stderr)
                self.assertEqual(1, len(r.stderr.splitlines()), r.stderr)
                self.assertEqual("", r.stdout)
                self.assertFalse(os.path.exists(self.png))
        # a team held below the request (taskset -c 0,1): the rows give the
        # threads that ran, as follicle-sweep writes them
        with open(path, "w") as fh:
            fh.write("\n".join([header, row1, row2, row3.replace("4,", "2,", 1)]) + "\n")
        r = self.run_tool("--scaling", path, "-o", self.png)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertIn(path + ":4: 2 threads after 2: fewer ran than were asked for", r.stderr)
        self.assertIn("        2       3.20        0.800               4.00            80.0%", r.stdout)
        # columns swapped and one added: read by name
        with open(path, "w") as fh:
            for line in good:
                fields = line.split(",")
                fh.write(",".join([fields[1], fields[0]] + fields[2:] + ["team" if line == header else "1"]) + "\n")
        r = self.run_tool("--scaling", path, "-o", self.png)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertIn("(N = 2000000)\n", r.stdout)
        self.assertIn("        4       3.20        0.800               4.00            80.0%", r.stdout)

    def test_a_reader_that_leaves_after_the_summary_keeps_the_old_plot(self):
        """As `| head -1` does. The pipe holds one page, the summary fills it
        but for one byte, so the "plot:" line cannot go until the reader,
        which has read nothing, goes; it leaves once the summary is in the
        pipe, and the failed write of that last line must keep the old plot."""
        calibration = self.run_tool(fixture("linear_100.txt"), "--label", "x", "-o", self.png)
        self.assertEqual(0, calibration.returncode, calibration.stderr)
        summary_with_x = len(calibration.stdout) - len("plot: %s\n" % self.png)
        with open(self.png, "w") as fh:
            fh.write("the old plot")
        reader, writer = os.pipe()
        capacity = fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, 4096)
        label = "x" * (capacity - summary_with_x)  # a summary of capacity - 1 bytes
        tool = subprocess.Popen([sys.executable, TOOL, fixture("linear_100.txt"), "--label", label, "-o", self.png],
                                stdout=writer, stderr=subprocess.PIPE, text=True, cwd=self.dir.name)
        os.close(writer)
        deadline = time.monotonic() + 120  # only against a hang: the wait is for the summary, not for a time
        while tool.poll() is None and time.monotonic() < deadline:
            waiting = struct.unpack("i", fcntl.ioctl(reader, termios.FIONREAD, b"\0\0\0\0"))[0]
            if waiting == capacity - 1:
                break
            time.sleep(0.01)
        os.close(reader)
        _, stderr = tool.communicate()
        self.assertEqual(1, tool.returncode, stderr)
        self.assertEqual("plot_times.py: cannot write to standard output: Broken pipe\n", stderr)
        with open(self.png) as fh:
            self.assertEqual("the old plot", fh.read())
        self.assertEqual(["plot.png"], os.listdir(self.dir.name))

    def test_the_plot_is_never_standard_output_or_error(self):
        for stream in ("stdout", "stderr"):
            with self.subTest(stream):
                with open(self.png, "w") as fh:
                    fh.write("the old plot")
                with open(self.png, "a") as same:
                    streams = {stream: same}
                    streams["stderr" if stream == "stdout" else "stdout"] = subprocess.PIPE
                    r = subprocess.run([sys.executable, TOOL, fixture("linear_100.txt"), "-o", self.png],
                                       text=True, cwd=self.dir.name, **streams)
                self.assertEqual(2, r.returncode)
                with open(self.png) as fh:
                    text = fh.read()
                self.assertTrue(text.startswith("the old plot"))
                if stream == "stderr":
                    self.assertIn("the plot %s is also standard error" % self.png, text)
                else:
                    self.assertIn("the plot %s is also standard output" % self.png, r.stderr)
                self.assertEqual(["plot.png"], os.listdir(self.dir.name))

    def test_more_series_than_styles_are_refused_before_anything_is_written(self):
        r = self.run_tool(*[fixture("linear_100.txt")] * 41, "-o", self.png)
        self.assertEqual(2, r.returncode)
        self.assertIn("41 files: one plot shows at most 40 series", r.stderr)
        self.assertEqual("", r.stdout)
        self.assertFalse(os.path.exists(self.png))
        r = self.run_tool(*[fixture("linear_100.txt")] * 40, "-o", self.png)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertTrue(r.stdout.endswith("plot: %s\n" % self.png))

    def test_many_series_are_distinct_and_stay_inside_the_picture(self):
        """Every series has its own colour, marker and line style; the
        legends, footer and axes stay inside the picture, and what lies
        beneath the panels does not cover them."""
        tool = load_tool()
        figures = []
        import matplotlib.figure
        savefig = matplotlib.figure.Figure.savefig

        def saved(fig, *args, **kwargs):
            figures.append(fig)
            return savefig(fig, *args, **kwargs)

        matplotlib.figure.Figure.savefig = saved
        self.addCleanup(setattr, matplotlib.figure.Figure, "savefig", savefig)
        machine = "; ".join(["a machine described at length, with its CPU, vector path and cores"] * 4)
        long_label = "a-long-name-of-a-result-file-with-its-directory/" * 3

        def series(count, label):
            return [tool.summarise("%s%d" % (label, k), [(k + 1) * 50.0 * n for n in range(1, 21)])
                    for k in range(count)]

        cases = [("1 series", series(1, "run"), ""), ("4 with long labels", series(4, long_label), machine),
                 ("12", series(12, "run"), machine), ("40 with long labels", series(40, long_label), machine)]
        for name, drawn, text in cases:
            with self.subTest(name):
                tool.draw(drawn, self.png, False, text)
                fig = figures.pop()
                per_step = fig.axes[1]
                looks = {(l.get_color(), l.get_marker(), l.get_linestyle()) for l in per_step.get_lines()}
                self.assertEqual(len(drawn), len(looks))
                self.assert_laid_out(fig)
        with self.subTest("scaling"):
            tool.draw_scaling(fixture("scaling.csv"), tool.read_scaling(fixture("scaling.csv")), self.png, False,
                              machine * 3)
            self.assert_laid_out(figures.pop())

    def assert_laid_out(self, fig):
        renderer = fig.canvas.get_renderer()
        picture = fig.bbox
        beneath = [t for t in fig.texts if t is not fig._suptitle] + list(fig.legends)
        inside = [a.get_legend() for a in fig.axes if a.get_legend()] + [t for t in [fig._suptitle] if t] + beneath
        boxes = [a.get_window_extent(renderer) for a in inside] + [a.get_tightbbox(renderer) for a in fig.axes]
        for box in boxes:
            self.assertTrue(box.x0 >= -1 and box.y0 >= -1 and box.x1 <= picture.x1 + 1 and box.y1 <= picture.y1 + 1,
                            "%s outside the picture %s" % (box, picture))
        for artist in beneath:
            for axes in fig.axes:
                self.assertFalse(artist.get_window_extent(renderer).overlaps(axes.get_tightbbox(renderer)),
                                 "%r covers the axes" % artist)
        if len(beneath) == 2:
            self.assertFalse(beneath[0].get_window_extent(renderer).overlaps(beneath[1].get_window_extent(renderer)))

    def test_version_is_the_projects_and_a_failed_write_is_reported(self):
        with open(os.path.join(HERE, "..", "CMakeLists.txt")) as fh:
            project = re.search(r"project\(follicle_bench VERSION ([0-9.]+)", fh.read()).group(1)
        r = self.run_tool("--version")
        self.assertEqual((0, "plot_times.py %s\n" % project, ""), (r.returncode, r.stdout, r.stderr))
        full = os.open("/dev/full", os.O_WRONLY)
        for option in ("--version", "--help"):
            with self.subTest(option):
                r = self.run_tool(option, stdout=full)
                self.assertEqual(1, r.returncode)
                self.assertEqual("plot_times.py: cannot write to standard output: No space left on device\n", r.stderr)
        os.close(full)

    def test_hostile_values_are_one_line_naming_the_file_and_value(self):
        """Values no program writes, beyond what Python converts (a whole
        number of more than 4300 digits) or parses (JSON nested 100000
        deep): refused as any bad value is, never a traceback."""
        sys.path.insert(0, os.path.join(HERE, "..", "tools"))
        import result_columns as c
        digits = "1" * 5000
        with open(fixture("scaling.csv")) as fh:
            scaling = fh.read().splitlines()
        ranks = {"ranks": digits, "valid": "yes"}
        mpi_row = ",".join(ranks.get(k, "1" if k in c.WHOLE else "1.0") for k in c.MPI_SCALING)
        cases = [
            ("threads of 5000 digits", "--scaling", "\n".join([scaling[0], scaling[1].replace("1,", digits + ",", 1)]),
             ":2: threads out of range: '1111"),
            ("ranks of 5000 digits", "--mpi-scaling", ",".join(c.MPI_SCALING) + "\n" + mpi_row, ":2: ranks out of range: '1111"),
            ("JSON nested 100000 deep", None, "[" * 100000, ": not JSON that this tool reads: nested too deeply"),
            ("N of 5000 digits in JSON", None, '{"context": {}, "rows": [{"N": %s}]}' % digits, ": not JSON: Exceeds the limit"),
        ]
        path = os.path.join(self.dir.name, "case")
        for what, option, text, message in cases:
            with self.subTest(what):
                with open(path, "w") as fh:
                    fh.write(text + "\n")
                r = self.run_tool(*((option, path) if option else (path,)), "-o", self.png)
                self.assertEqual(1, r.returncode, r.stderr)
                self.assertIn(path + message, r.stderr)
                self.assertEqual(1, len(r.stderr.splitlines()), r.stderr)
                self.assertLess(len(r.stderr), 400)
                self.assertFalse(os.path.exists(self.png))

    def test_the_plot_is_written_through_a_symbolic_link_and_its_folder_checked_first(self):
        """-o naming a link replaces the file it leads to and keeps the
        link, as follicle-sweep does; a plot that cannot be written is
        refused before the inputs are read (here: one that does not exist)."""
        target = os.path.join(self.dir.name, "kept.png")
        with open(target, "w") as fh:
            fh.write("old")
        os.symlink("kept.png", self.png)
        r = self.run_tool(fixture("linear_100.txt"), "-o", self.png)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual("kept.png", os.readlink(self.png))
        self.assert_valid_png(target)
        self.assertEqual(["kept.png", "plot.png"], sorted(os.listdir(self.dir.name)))
        missing = os.path.join(self.dir.name, "missing.txt")
        for plot, problem in [(os.path.join(self.dir.name, "none", "x.png"), "the folder %s does not exist"
                               % os.path.join(self.dir.name, "none")),
                              (self.dir.name + "/sub.png", "Is a directory"),
                              (self.dir.name + "/pipe.png", "not a regular file (a device, a pipe or a socket)")]:
            with self.subTest(problem):
                if problem == "Is a directory":
                    os.mkdir(plot)
                elif problem.startswith("not a regular"):
                    os.mkfifo(plot)
                r = self.run_tool(missing, "-o", plot)
                self.assertEqual((1, "plot_times.py: cannot write the plot %s: %s\n" % (plot, problem)),
                                 (r.returncode, r.stderr))


if __name__ == "__main__":
    unittest.main()
