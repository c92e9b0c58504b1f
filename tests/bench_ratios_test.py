#!/usr/bin/python3
"""Tests of tools/bench_ratios.py on tests/fixtures/stepper_bench.json.

The fixture is stepper-bench's JSON (--benchmark_repetitions=3, so every
benchmark has three runs and the mean, median, stddev, cv and min
aggregates) with round times set by hand, so that the ratios are derived
here. Speed-ups use the minimum: BM_Step_RK4/100000 is 2 ms (runs of 2.5, 2
and 2.2), its avx2 path 4 ms, the plain stepper 50 ms: 25.0 and 12.5 times
faster. The whole machine uses the median: the parallel stepper at 2
threads takes 24 ms (25, 24, 21) against a ceiling of 21.6 (20, 30, 21.6):
90.0 %, and a pinned ceiling of 19.2: 80.0 %; at 15 threads 4.4 ms against
3600 us (the ceiling's unit is us there): 81.8 %. Euler moves 11 GB/s with
one thread and 19 GB/s with two, against a triad of 25 and 40 GB/s: 44.0 %
and 47.5 % of it; its bound at two threads is 2 x 11 = 22 GB/s (below the
triad): 86.4 %; its own ceiling at two threads 20 GB/s: 95.0 %. The
whole-machine runs recorded a steal of 0, 0.3 and 0.1 % and loads of 0.5,
1.5 and 1. The avx512 path reported an error in every run. The other
counters are the real run's, scaled to the new times.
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

NOTE = " (steal up to 0.30 %, load 0.50 to 1.50)"
EXPECTED = (
    "BM_Step_RK4/100000                           2.00 ms, plain    50.00 ms:  25.0 times faster\n"
    "BM_Step_RK4/avx2/100000                      4.00 ms, plain    50.00 ms:  12.5 times faster\n"
    "BM_Step_Euler_Parallel/1/16777216            11.0 GB/s, triad     25.0 GB/s:  44.0 % of the triad's bandwidth"
    + NOTE + "\n"
    "BM_Step_Euler_Parallel/1/16777216            11.0 GB/s, bound     11.0 GB/s (1 x one thread): 100.0 % of the bound\n"
    "BM_Step_Euler_Parallel/2/16777216           38.85 ms, ceiling    36.91 ms:  95.0 % of the ceiling's throughput"
    + NOTE + "\n"
    "BM_Step_Euler_Parallel/2/16777216            19.0 GB/s, triad     40.0 GB/s:  47.5 % of the triad's bandwidth"
    + NOTE + "\n"
    "BM_Step_Euler_Parallel/2/16777216            19.0 GB/s, bound     22.0 GB/s (2 x one thread):  86.4 % of the bound\n"
    "BM_Step_RK4_Parallel/2/2000000              24.00 ms, ceiling    21.60 ms:  90.0 % of the ceiling's throughput,"
    "  80.0 % of the pinned ceiling's" + NOTE + "\n"
    "BM_Step_RK4_Parallel/15/2000000              4.40 ms, ceiling     3.60 ms:  81.8 % of the ceiling's throughput"
    + NOTE + "\n"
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

    def test_speedups_use_the_minimum_the_machine_the_median_and_names_sort_by_part(self):
        """Mixed names (a path's name where others have a size) once ended
        the script in a TypeError; the stddev aggregate, taken as a time,
        would be the minimum; an errored run's time of 0 divided by zero;
        the ceiling's name carries Google Benchmark's iterations:1."""
        r = self.run_tool(FIXTURE)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual(EXPECTED, r.stdout)
        self.assertEqual("bench_ratios.py: warning: BM_Step_RK4/avx512/100000: not measured "
                         "(cannot allocate the population), left out\n", r.stderr)

    def test_one_run_or_the_aggregates_alone_give_the_same_lines(self):
        document = load_fixture()
        first = [b for b in document["benchmarks"] if b["run_type"] == "iteration" and b.get("repetition_index") == 0]
        for b in first:
            del b["repetitions"], b["repetition_index"]
        r = self.run_tool(self.write("one.json", dict(document, benchmarks=first)))
        self.assertEqual(0, r.returncode, r.stderr)
        # the first runs: 2.5 and 4 ms against 60; 24 against 20 and 19.2 ms, 5 ms against 3600 us
        for line in ("BM_Step_RK4/100000                           2.50 ms, plain    60.00 ms:  24.0 times faster\n",
                     "BM_Step_RK4/avx2/100000                      4.00 ms, plain    60.00 ms:  15.0 times",
                     "BM_Step_RK4_Parallel/2/2000000              24.00 ms, ceiling    20.00 ms:  83.3 %",
                     "  80.0 % of the pinned ceiling's (steal up to 0.00 %, load 0.50 to 0.50)\n",
                     "BM_Step_RK4_Parallel/15/2000000              5.00 ms, ceiling     3.60 ms:  72.0 %"):
            self.assertIn(line, r.stdout)
        # --benchmark_report_aggregates_only: the min and median aggregates, without the steal and load of runs
        aggregates = [b for b in load_fixture()["benchmarks"] if b["run_type"] == "aggregate"]
        r = self.run_tool(self.write("aggregates.json", dict(document, benchmarks=aggregates)))
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual(EXPECTED.replace(NOTE, ""), r.stdout)

    def test_every_time_unit_gives_the_same_lines(self):
        """stepper-bench writes microseconds; the fixture's ms, and every
        other unit of Google Benchmark, are read by each entry's time_unit."""
        scale = {"ns": 1e6, "us": 1e3, "ms": 1.0, "s": 1e-3}
        for unit in scale:
            with self.subTest(unit):
                document = load_fixture()
                for b in document["benchmarks"]:
                    if "real_time" in b:
                        to_ms = {"ms": 1.0, "us": 1e-3}[b["time_unit"]]
                        b["real_time"] *= to_ms * scale[unit]
                        b["cpu_time"] *= to_ms * scale[unit]
                        b["time_unit"] = unit
                r = self.run_tool(self.write("%s.json" % unit, document))
                self.assertEqual(0, r.returncode, r.stderr)
                self.assertEqual(EXPECTED, r.stdout)

    def test_the_share_of_the_dividers_floor_is_floor_over_stepper_at_the_same_path_and_size(self):
        """Each side its least time: the avx2 floor's runs of 3.4, 3 and 3.2
        ms against the avx2 stepper's 4 ms: 0.750. A floor whose stepper
        failed (avx512), one of another size and a stepper without a floor
        (the automatic choice) give no share."""
        document = load_fixture()
        template = next(b for b in document["benchmarks"]
                        if b["run_name"] == "BM_Step_RK4/avx2/100000/real_time" and b["run_type"] == "iteration")

        def floor_run(name, ms, repetition):
            return dict(template, name=name + "/real_time", run_name=name + "/real_time", real_time=ms, cpu_time=ms,
                        time_unit="ms", repetition_index=repetition)
        for repetition, ms in enumerate((3.4, 3.0, 3.2)):
            document["benchmarks"].append(floor_run("BM_Divider_Floor/avx2/100000", ms, repetition))
        document["benchmarks"].append(floor_run("BM_Divider_Floor/avx512/100000", 1.0, 0))
        document["benchmarks"].append(floor_run("BM_Divider_Floor/avx2/2000000", 1.0, 0))
        r = self.run_tool(self.write("floor.json", document))
        self.assertEqual(0, r.returncode, r.stderr)
        share = ("BM_Step_RK4/avx2/100000                      4.00 ms, divider's floor     3.00 ms: "
                 "0.750 of the divider's floor\n")
        self.assertEqual(EXPECTED.replace("BM_Step_Euler_Parallel/1/", share + "BM_Step_Euler_Parallel/1/", 1),
                         r.stdout)

    def test_euler_bound_is_the_lesser_of_its_one_thread_rate_times_the_threads_and_the_triad(self):
        document = load_fixture()
        for b in document["benchmarks"]:
            if b["run_name"].startswith("BM_Step_Euler_Parallel/1/"):
                b["bytes_per_second"] = 30e9  # two threads of it would be 60 GB/s: beyond the triad's 40
        r = self.run_tool(self.write("fast.json", document))
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertIn("BM_Step_Euler_Parallel/2/16777216            19.0 GB/s, bound     40.0 GB/s (the triad):  47.5 %"
                      " of the bound\n", r.stdout)
        self.assertIn("BM_Step_Euler_Parallel/1/16777216            30.0 GB/s, bound     25.0 GB/s (the triad): 120.0 %",
                      r.stdout)

    def test_bad_input_is_one_message_naming_the_file_and_entry(self):
        entry = load_fixture()["benchmarks"][0]

        def named(name):
            return dict(entry, name=name, run_name=name)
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
            # values no benchmark writes, beyond what Python parses or converts, and a file without end
            ((self.write("deep.json", "[" * 100000),), 1, "deep.json: not JSON that this tool reads: nested too deeply"),
            ((self.write("threads.json", {"benchmarks": [named("BM_Step_Euler_Parallel/two/16777216"),
                                                         named("BM_Triad/two")]}),), 1,
             "threads.json: benchmarks[0] (BM_Step_Euler_Parallel/two/16777216): the thread count 'two' is not a "
             "whole number from 1 to 4096"),
            ((self.write("digits.json", {"benchmarks": [named("BM_Step_RK4/" + "1" * 5000),
                                                        named("BM_Step_RK4_Plain/" + "1" * 5000)]}),), 1,
             "digits.json: benchmarks[0] ('BM_Step_RK4/1111"),
            (("/dev/zero",), 1, "/dev/zero: more than 256 MiB, more than this tool reads"),
            # times that are no milliseconds once their unit is applied: every ratio divides by them
            ((self.write("tiny.json", {"benchmarks": [dict(entry, real_time=1e-320, time_unit="ns")]}),), 1,
             "tiny.json: benchmarks[0] (BM_Step_RK4/100000/real_time): real_time 1e-320 ns is no time in milliseconds"),
            ((self.write("huge.json", {"benchmarks": [dict(entry, real_time=1e308, time_unit="s")]}),), 1,
             "huge.json: benchmarks[0] (BM_Step_RK4/100000/real_time): real_time 1e+308 s is no time in milliseconds"),
        ]
        for args, status, message in cases:
            with self.subTest(message=message):
                r = self.run_tool(*args)
                self.assertEqual(status, r.returncode, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertEqual(1, len(r.stderr.splitlines()), r.stderr)
                self.assertLess(len(r.stderr), 400)
                self.assertEqual("", r.stdout)

    def test_nothing_to_compare_is_said_not_silent(self):
        document = load_fixture()
        document["benchmarks"] = [b for b in document["benchmarks"] if b["run_name"].startswith("BM_Init_State")]
        path = self.write("alone.json", document)
        r = self.run_tool(path)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual("no stepper of %s has its plain form, divider's floor, ceiling or triad beside it to "
                         "compare with\n" % path, r.stdout)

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
            ("--help, closed", dict(stdout=subprocess.DEVNULL, preexec_fn=closed_stdout),
             "cannot write to standard output: it is closed"),
            ("--help, full", dict(stdout=full), "cannot write to standard output: No space left"),
        ]
        for label, streams, message in cases:
            with self.subTest(label):
                r = self.run_tool("--help" if label.startswith("--help") else FIXTURE, **streams)
                self.assertEqual(1, r.returncode, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertNotIn("Traceback", r.stderr)
                self.assertNotIn("Exception ignored", r.stderr)
        os.close(writer)
        os.close(full)


if __name__ == "__main__":
    unittest.main()
