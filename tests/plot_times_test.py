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

    def run_tool(self, *args, cwd=None):
        return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True,
                              cwd=cwd or self.dir.name)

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
                self.assertEqual("", r.stdout)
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
