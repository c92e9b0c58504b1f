#!/usr/bin/python3
"""Tests of tools/plot_times.py on small result files in tests/fixtures.

The expected figures are derived by hand: linear_100.txt holds 100 k ms on
line k, so the fit is exact (R^2 = 1) with a slope of 100 ms per 100000
follicles = 1000 ms per million, and at N = 2000000 the 2000 ms of 30 calls
of 9 steps are 2000e6 ns / (2e6 x 270) = 3.704 ns per follicle-step;
linear_200.txt is twice that everywhere.
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "tools", "plot_times.py")
FIXTURES = os.path.join(HERE, "fixtures")


def fixture(name):
    return os.path.join(FIXTURES, name)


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
        for option in ("FILE", "--output PLOT.png", "--svg", "--label NAME", "--machine TEXT", "--scaling FILE"):
            self.assertIn(option, r.stdout)
        self.assertIn("default: Time.txt", r.stdout)

    def test_scaling_file_is_summarised_and_drawn(self):
        # 3.2 of a ceiling of 4.0 at 4 threads is 80 %; 2.0 of 1.9 at 2 threads is 105.3 %
        r = self.run_tool("--scaling", fixture("scaling.csv"), "-o", self.png)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertIn("        4       3.20        0.800               4.00            80.0%", r.stdout)
        self.assertIn("105.3%", r.stdout)
        with open(self.png, "rb") as fh:
            self.assertEqual(b"\x89PNG\r\n\x1a\n", fh.read(8))
        for args, message in [(("--scaling", fixture("scaling_bad.csv")), "scaling_bad.csv:3: not numbers"),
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


if __name__ == "__main__":
    unittest.main()
