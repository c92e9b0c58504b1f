#!/usr/bin/python3
"""Tests of tools/bench_ratios.py on tests/fixtures/stepper_bench.json.

The fixture is stepper-bench's JSON (--benchmark_repetitions=2, so every
benchmark has two iteration runs and the mean, median, stddev, cv and min
aggregates) with round times set by hand, so that the ratios are derived
here: the minimum of BM_Step_RK4/100000 is 2 ms (runs of 2.5 and 2), of
its avx2 path 4 ms, of the plain stepper 50 ms: 25.0 and 12.5 times
faster. The parallel stepper at 2 threads takes 24 ms against a ceiling of
20: 83.3 %; at 15 threads 4 ms against 3200 us (the ceiling's unit is us
there): 80.0 %. Euler's best bandwidth, 9 GB/s, is 25.0 % of the triad's
36. The avx512 path reported an error in both runs. The other counters are
the real run's, scaled to the new times.
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "tools", "bench_ratios.py")
FIXTURE = os.path.join(HERE, "fixtures", "stepper_bench.json")

EXPECTED = (
    "BM_Step_RK4/100000                           2.00 ms, plain    50.00 ms:  25.0 times faster\n"
    "BM_Step_RK4/avx2/100000                      4.00 ms, plain    50.00 ms:  12.5 times faster\n"
    "BM_Step_Euler_Parallel/2/16777216             9.0 GB/s, triad     36.0 GB/s:  25.0 % of the triad's bandwidth\n"
    "BM_Step_RK4_Parallel/2/2000000              24.00 ms, ceiling    20.00 ms:  83.3 % of the ceiling's throughput\n"
    "BM_Step_RK4_Parallel/15/2000000              4.00 ms, ceiling     3.20 ms:  80.0 % of the ceiling's throughput\n"
)


def load_fixture():
    with open(FIXTURE) as fh:
        return json.load(fh)


class Bench_Ratios(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def run_tool(self, *args, **streams):
        if "stdout" in streams:
            return subprocess.run([sys.executable, TOOL, *args], stderr=subprocess.PIPE, text=True, **streams)
        return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True)

    def write(self, name, content):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as fh:
            fh.write(content if isinstance(content, str) else json.dumps(content))
        return path

    def test_repetitions_use_the_minimum_and_names_sort_by_part(self):
        """Mixed names (a path's name where others have a size) once ended
        the script in a TypeError; the stddev aggregate, taken as a time,
        would be the minimum; an errored run's time of 0 divided by zero."""
        r = self.run_tool(FIXTURE)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual(EXPECTED, r.stdout)
        self.assertEqual("bench_ratios.py: warning: BM_Step_RK4/avx512/100000: not measured "
                         "(cannot allocate the population), left out\n", r.stderr)

    def test_a_run_without_repetitions_uses_its_one_figure(self):
        document = load_fixture()
        document["benchmarks"] = [b for b in document["benchmarks"]
                                  if b["run_type"] == "iteration" and b.get("repetition_index") == 0]
        for b in document["benchmarks"]:
            del b["repetitions"], b["repetition_index"]
        r = self.run_tool(self.write("one.json", document))
        self.assertEqual(0, r.returncode, r.stderr)
        # the first runs: 2.5 and 4 ms against 60; 25 against 20 ms, 5 ms against 3600 us
        self.assertIn("BM_Step_RK4/100000                           2.50 ms, plain    60.00 ms:  24.0 times faster\n",
                      r.stdout)
        self.assertIn("BM_Step_RK4/avx2/100000                      4.00 ms, plain    60.00 ms:  15.0 times", r.stdout)
        self.assertIn("BM_Step_RK4_Parallel/2/2000000              25.00 ms, ceiling    20.00 ms:  80.0 %", r.stdout)
        self.assertIn("BM_Step_RK4_Parallel/15/2000000              5.00 ms, ceiling     3.60 ms:  72.0 %", r.stdout)

    def test_bad_input_is_one_message_naming_the_file_and_entry(self):
        entry = load_fixture()["benchmarks"][0]
        no_time = dict(entry)
        del no_time["real_time"]
        cases = [
            ((), 2, "usage: bench_ratios.py RESULTS.json"),
            ((FIXTURE, FIXTURE), 2, "usage: bench_ratios.py RESULTS.json"),
            ((os.path.join(self.dir.name, "missing.json"),), 1,
             "cannot read %s: No such file or directory" % os.path.join(self.dir.name, "missing.json")),
            ((self.write("text.json", "BM_Step_RK4/100000 2.5 ms\n"),), 1, "text.json: not JSON"),
            ((self.write("list.json", [entry]),), 1, "list.json: not Google Benchmark's JSON"),
            ((self.write("entry.json", {"benchmarks": [entry, 5]}),), 1, "entry.json: benchmarks[1]: not an object"),
            ((self.write("no_time.json", {"benchmarks": [no_time]}),), 1,
             "no_time.json: benchmarks[0] (BM_Step_RK4/100000/real_time): real_time is not a time: None"),
            ((self.write("unit.json", {"benchmarks": [dict(entry, time_unit="h")]}),), 1,
             "unit.json: benchmarks[0] (BM_Step_RK4/100000/real_time): unknown time_unit 'h'"),
        ]
        for args, status, message in cases:
            with self.subTest(message=message):
                r = self.run_tool(*args)
                self.assertEqual(status, r.returncode, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertEqual(1, len(r.stderr.splitlines()), r.stderr)
                self.assertEqual("", r.stdout)

    def test_nothing_to_compare_is_said_not_silent(self):
        document = load_fixture()
        document["benchmarks"] = [b for b in document["benchmarks"] if b["run_name"].startswith("BM_Init_State")]
        path = self.write("alone.json", document)
        r = self.run_tool(path)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual("no stepper of %s has its plain form, ceiling or triad beside it to compare with\n" % path,
                         r.stdout)

    def test_failed_output_is_one_line_and_status_1(self):
        def closed_stdout():
            os.close(1)

        reader, writer = os.pipe()
        os.close(reader)
        full = os.open("/dev/full", os.O_WRONLY)
        cases = [
            ("closed", dict(stdout=subprocess.DEVNULL, preexec_fn=closed_stdout), "cannot write to standard output"),
            ("full", dict(stdout=full), "cannot write to standard output: No space left"),
            ("broken pipe", dict(stdout=writer), "cannot write to standard output: Broken pipe"),
        ]
        for label, streams, message in cases:
            with self.subTest(label):
                r = self.run_tool(FIXTURE, **streams)
                self.assertEqual(1, r.returncode, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertNotIn("Traceback", r.stderr)
                self.assertNotIn("Exception ignored", r.stderr)
        os.close(writer)
        os.close(full)


if __name__ == "__main__":
    unittest.main()
