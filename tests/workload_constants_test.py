#!/usr/bin/python3
"""The benchmark's workload is written once in C++ (model/workload.hpp);
tools/plot_times.py, which cannot include it, keeps its own named copy,
and the two must agree: the calls per size, and the steps of each call
(the step-count argument less one)."""
import os
import re
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def Constants(path, pattern):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return {name: int(value) for name, value in re.findall(pattern, f.read(), re.MULTILINE)}


class Workload_Constants(unittest.TestCase):
    def test_plot_times_agrees_with_the_library(self):
        cpp = Constants("model/workload.hpp", r"^constexpr int (\w+) = (\d+);")
        python = Constants("tools/plot_times.py", r"^(CALLS|STEPS_PER_CALL) = (\d+)$")
        self.assertEqual(cpp["Calls_Per_Size"], python["CALLS"])
        self.assertEqual(cpp["Steps_Per_Call"] - 1, python["STEPS_PER_CALL"])


if __name__ == "__main__":
    unittest.main()
