#!/usr/bin/python3
"""Tests of tools/compare_runs.py on made-up runs with known answers.

The calls of a made-up row are CALLS: 30 distinct times from 10.0 to 12.9 ms
(no ties), so that a side made of them times 1.2 is 20 % slower with every
call beyond its base's median, and the rank test's p is far below 0.05.
The tool's bootstrap has a fixed seed: every figure here is the same at
every run, and nothing depends on how fast the machine is.
"""
import json
import os
import shutil
import stat
import subprocess
import sys
import textwrap

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "tools", "compare_runs.py")
CALLS = [10.0 + 0.1 * ((k * 7) % 30) for k in range(30)]
QUIET = {"1min": 0.1, "5min": 0.1, "15min": 0.1}


def sweep(factor=1.0, calls=True, sizes=(1000, 100000), **context):
    """A follicle-sweep JSON document whose calls are CALLS times factor."""
    rows = []
    for n in sizes:
        row = {"N": n, "threads": 1, "threads_requested": 1, "median_call_ms": 11.45 * factor * n / 1000,
               "subnormal_share": 0.0}
        if calls:
            row["call_ms"] = [c * factor * n / 1000 for c in CALLS]
        rows.append(row)
    ctx = {"program": "follicle-sweep", "stepper": "rk4", "vector_path": "avx512", "cpus_usable": 2,
           "load_average_start": QUIET, "load_average_end": {"1min": 1.2, "5min": 0.5, "15min": 0.2},
           "date": "2026-01-01T00:00:00Z"}
    if calls:
        ctx["schema_version"] = 2
    ctx.update(context)
    return {"context": ctx, "rows": rows}


def gbench(unit="us", scale=1.0, names=("BM_Step_RK4/avx512/100000/real_time", "BM_Step_RK4/sse2/100000/real_time")):
    """A stepper-bench JSON of 30 repetitions per benchmark, and the aggregates."""
    per_unit = {"ns": 1e6, "us": 1e3, "ms": 1.0}[unit]
    entries = []
    for name in names:
        for k, c in enumerate(CALLS):
            entries.append({"name": name, "run_name": name, "run_type": "iteration", "repetitions": 30,
                            "repetition_index": k, "real_time": c * scale * per_unit, "time_unit": unit})
        for aggregate in ("mean", "median", "stddev"):
            entries.append({"name": name + "_" + aggregate, "run_name": name, "run_type": "aggregate",
                            "aggregate_name": aggregate, "real_time": 1.0, "time_unit": unit})
    return {"context": {"date": "x", "host_name": "vm", "load_avg": [0.1, 0.1, 0.1]}, "benchmarks": entries}


def write(tmp_path, name, document):
    path = tmp_path / name
    path.write_text(document if isinstance(document, str) else json.dumps(document))
    return str(path)


def run(*args, **kwargs):
    return subprocess.run([sys.executable, TOOL, *map(str, args)], capture_output="stdout" not in kwargs,
                          stderr=subprocess.PIPE if "stdout" in kwargs else None, text=True, **kwargs)


def compare(tmp_path, base, new, *options):
    return run(write(tmp_path, "base.json", base), write(tmp_path, "new.json", new), *options)


@pytest.mark.parametrize("base_factor, new_factor, options, ratio, verdict, status", [
    (1.0, 1.2, (), "1.20\u00d7", "slower", 1),
    (1.2, 1.0, (), "0.83\u00d7", "faster", 0),
    (1.0, 1.0, (), "1.00\u00d7", "no change", 0),
    (1.0, 1.2, ("--threshold", "25"), "1.20\u00d7", "slower", 0),   # slower, but within the gate's threshold
    (1.0, 1.2, ("--margin", "25"), "1.20\u00d7", "no change", 0),    # significant, but within the margin
])
def test_a_real_difference_is_found_in_both_directions(tmp_path, base_factor, new_factor, options, ratio, verdict,
                                                      status):
    r = compare(tmp_path, sweep(base_factor), sweep(new_factor), *options)
    assert (r.returncode, r.stderr) == (status, "")
    rows = [line.split() for line in r.stdout.splitlines() if line.split()[:1] == ["rk4"]]
    assert [row[1] for row in rows] == ["1000", "100000"]
    for row in rows:
        assert row[6] == ratio
        assert " ".join(row[row.index("30/30") + 1:]) == verdict
    if verdict == "no change":
        assert "no change: the two sides are the same within the noise" in r.stdout
    if verdict == "slower" and new_factor == 1.2:
        low, high = float(rows[0][7].rstrip("\u00d7")), float(rows[0][9].rstrip("\u00d7"))
        assert 1.0 < low <= 1.2 <= high < 1.4


def test_the_contexts_differences_are_listed(tmp_path):
    r = compare(tmp_path, sweep(vector_path="sse2", compiler="g++ 12"), sweep(compiler="clang++ 14"))
    lines = r.stdout.splitlines()
    assert "  vector_path            sse2  ->  avx512" in lines
    assert "  compiler               g++ 12  ->  clang++ 14" in lines
    assert not any(line.split()[:1] == ["date"] for line in lines)
    same = compare(tmp_path, sweep(), sweep())
    assert "the contexts differ in nothing but the date" in same.stdout


@pytest.mark.parametrize("what, context, steal, noisy", [
    ("quiet", {}, None, False),
    ("others' load at the start", {"load_average_start": {"1min": 3.0}}, None, True),
    # at the end the run's own thread is 1 of the load: 1.4 is 0.4 beyond it
    ("own thread at the end", {"load_average_end": {"1min": 1.4}}, None, False),
    ("others' load at the end", {"load_average_end": {"1min": 1.6}}, None, True),
    ("steal", {}, 5.0, True),
    ("a little steal", {}, 0.5, False),
])
def test_a_noisy_run_is_marked(tmp_path, what, context, steal, noisy):
    new = sweep(1.2, **context)
    for row in new["rows"]:
        row["steal_percent"] = steal
    r = compare(tmp_path, sweep(), new)
    assert r.returncode == 1, what  # the verdict stands, marked
    assert ("slower (noisy)" in r.stdout) == noisy, what
    assert ("noisy: new:" in r.stdout) == noisy, what
    assert "noisy: base:" not in r.stdout
    assert ("to be trusted less" in r.stdout) == noisy


@pytest.mark.parametrize("shares, flagged", [((0.0, 0.62), True), ((0.1, 0.105), False), ((None, 0.62), False)])
def test_rows_whose_subnormal_shares_differ_are_flagged(tmp_path, shares, flagged):
    base, new = sweep(), sweep(1.2)
    base["rows"][1]["subnormal_share"], new["rows"][1]["subnormal_share"] = shares
    r = compare(tmp_path, base, new)
    assert ("slower (subnormal 0.00 -> 0.62)" in r.stdout) == flagged
    assert ("subnormal values: 1 row holds a different share" in r.stdout) == flagged
    assert ("subnormal" in r.stdout.split("\n", 2)[2]) == flagged  # beneath the two lines naming the files


def test_files_without_calls_compare_medians_without_a_test(tmp_path):
    r = compare(tmp_path, sweep(calls=False), sweep(1.5, calls=False))
    assert (r.returncode, r.stderr) == (0, "")
    assert "1.50\u00d7" in r.stdout
    assert r.stdout.count("no samples") == 3  # two rows and the count
    assert "no test: the files keep no calls" in r.stdout
    mixed = compare(tmp_path, sweep(), sweep(1.5, calls=False))
    assert mixed.returncode == 0 and "no samples" in mixed.stdout


def test_rows_in_one_file_only_are_listed_not_compared(tmp_path):
    r = compare(tmp_path, sweep(sizes=(1000, 2000)), sweep(sizes=(2000, 3000)))
    assert r.returncode == 0
    assert "only in base: rk4 N = 1000, 1 thread, 1 rank (not compared)" in r.stdout
    assert "only in new: rk4 N = 3000, 1 thread, 1 rank (not compared)" in r.stdout
    assert "1 row compared" in r.stdout


def test_stepper_bench_repetitions_are_compared_whatever_the_unit(tmp_path):
    names = ("BM_A/100000/real_time", "BM_B/100000/real_time", "BM_C/1/real_time")
    r = compare(tmp_path, gbench("us", names=names[:2]), gbench("ns", names=names[1:]))
    assert r.returncode == 0
    assert "BM_B/100000  11.45    11.45   1.00\u00d7" in r.stdout  # named without /real_time
    assert "30/30" in r.stdout and "no change" in r.stdout
    assert "only in base: BM_A/100000 (not compared)" in r.stdout
    slower = compare(tmp_path, gbench("ms"), gbench("us", scale=1.2))
    assert slower.returncode == 1
    rows = [line.split() for line in slower.stdout.splitlines() if line.startswith("  BM_")]
    assert [(row[3], row[-1]) for row in rows] == [("1.20\u00d7", "slower")] * 2


@pytest.mark.parametrize("what, base, message", [
    ("missing", None, "cannot read"),
    ("not JSON", "{rows: []}", "not JSON"),
    ("empty", "", "not JSON"),
    ("not a run", "[1, 2]", "neither a follicle-sweep JSON"),
    ("deeply nested", "deep", "nested too deeply"),
    ("a huge number", '{"context": {}, "rows": [], "x": 1%s}' % ("0" * 5000), "more than 20 digits"),
    ("an infinite number", '{"context": {}, "rows": [], "x": 1e999}', "out of range"),
    ("NaN", '{"context": {}, "rows": [NaN]}', "NaN is not a number"),
    ("no stepper", json.dumps({"context": {}, "rows": []}), "no stepper"),
    ("a call that is text", "call_ms", "call_ms is not a time"),
    ("a negative call", "negative", "call_ms is not a time"),
    ("a row twice", "twice", "a second row of rk4 N = 1000"),
    ("nothing to match", json.dumps(sweep(sizes=(5,))), "no row in common"),
    ("another kind", json.dumps(gbench()), "nothing to match"),
])
def test_bad_input_is_one_line_and_status_2(tmp_path, what, base, message):
    if base == "deep":
        base = "[" * 100000 + "]" * 100000
    elif base in ("call_ms", "negative", "twice"):
        document = sweep()
        if base == "twice":
            document["rows"][1]["N"] = 1000
        else:
            document["rows"][0]["call_ms"][3] = "12" if base == "call_ms" else -1.0
        base = json.dumps(document)
    path = str(tmp_path / "missing.json") if base is None else write(tmp_path, "bad.json", base)
    r = run(path, write(tmp_path, "new.json", sweep()))
    assert (r.returncode, r.stdout) == (2, ""), what
    assert r.stderr.count("\n") == 1 and r.stderr.startswith("compare_runs.py: "), (what, r.stderr)
    assert message in r.stderr, (what, r.stderr)
    assert path in r.stderr or "nothing to match" in message, what


def test_a_failed_write_is_status_2_and_leaves_the_plot(tmp_path):
    png = tmp_path / "ratios.png"
    png.write_bytes(b"old")
    with open("/dev/full", "w") as full:
        r = run(write(tmp_path, "b.json", sweep()), write(tmp_path, "n.json", sweep(1.2)), "-o", png, stdout=full)
    assert r.returncode == 2
    assert r.stderr == "compare_runs.py: cannot write to standard output: No space left on device\n"
    assert png.read_bytes() == b"old" and not [n for n in os.listdir(tmp_path) if n.startswith(".compare-")]
    with open("/dev/full", "w") as full:
        r = run("--help", stdout=full)
    assert (r.returncode, r.stderr) == (2, "compare_runs.py: cannot write to standard output: No space left on device\n")
    missing = compare(tmp_path, sweep(), sweep(), "-o", tmp_path / "no" / "such" / "plot.png")
    assert (missing.returncode, missing.stdout) == (2, "")
    assert missing.stderr.startswith("compare_runs.py: cannot write the plot ") and missing.stderr.count("\n") == 1


@pytest.mark.parametrize("what, option, name, message", [
    ("a device", "--json-out", "device", "cannot write the JSON %s: not a regular file"),
    ("a link to a device", "-o", "device-link.png", "cannot write the plot %s: not a regular file"),
    ("a FIFO", "--json-out", "fifo", "cannot write the JSON %s: not a regular file"),
    ("the base input", "--json-out", "b.json", "the JSON %s is the input "),
    ("a link to the new input", "--json-out", "new-link.json", "the JSON %s is the input "),
])
def test_an_output_that_is_an_input_or_no_regular_file_is_refused_first(tmp_path, what, option, name, message):
    base, new = write(tmp_path, "b.json", sweep()), write(tmp_path, "n.json", sweep(1.2))
    os.mknod(tmp_path / "device", stat.S_IFCHR | 0o666, os.makedev(1, 7))  # /dev/full's numbers
    os.mkfifo(tmp_path / "fifo")
    (tmp_path / "device-link.png").symlink_to(tmp_path / "device")
    (tmp_path / "new-link.json").symlink_to(new)
    before = {n: open(p, "rb").read() for n, p in (("b", base), ("n", new))}
    r = run(base, new, option, tmp_path / name)
    assert (r.returncode, r.stdout) == (2, ""), (what, r.stderr)
    assert r.stderr.startswith("compare_runs.py: " + message % (tmp_path / name)), (what, r.stderr)
    assert r.stderr.count("\n") == 1, (what, r.stderr)
    assert stat.S_ISCHR(os.stat(tmp_path / "device").st_mode) and stat.S_ISFIFO(os.stat(tmp_path / "fifo").st_mode)
    assert {n: open(p, "rb").read() for n, p in (("b", base), ("n", new))} == before, what


def test_the_plot_and_the_json_are_written_through_a_link(tmp_path):
    (tmp_path / "plots").mkdir()
    target = tmp_path / "plots" / "ratios.png"
    target.write_bytes(b"old")
    link = tmp_path / "latest.png"
    link.symlink_to(target)
    r = compare(tmp_path, sweep(), sweep(1.2), "-o", link, "--json-out", tmp_path / "cmp.json")
    assert r.returncode == 1, r.stderr
    assert link.is_symlink() and target.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    document = json.loads((tmp_path / "cmp.json").read_text())
    assert [row["verdict"] for row in document["rows"]] == ["slower", "slower"]
    assert document["status"] == 1
    assert sorted(os.listdir(tmp_path / "plots")) == ["ratios.png"]


FAKE = textwrap.dedent('''\
    #!%s
    """Stands in for follicle-sweep: --factor F scales made-up calls, each run
    with its own noise from a run counter beside the script; --fail fails."""
    import json, os, random, sys
    args = sys.argv[1:]
    if "--fail" in args:
        sys.stderr.write("the first line\\nfollicle-sweep: the population could not be made\\n")
        sys.exit(3)
    counter = os.path.join(os.path.dirname(os.path.abspath(__file__)), "runs")
    runs = int(open(counter).read()) if os.path.exists(counter) else 0
    open(counter, "w").write(str(runs + 1))
    noise = random.Random(runs)
    factor = float(args[args.index("--factor") + 1]) if "--factor" in args else 1.0
    calls = [factor * (10 + noise.gauss(0, 0.3)) for _ in range(20)]
    json.dump({"context": {"program": "follicle-sweep", "stepper": "rk4", "schema_version": 2},
               "rows": [{"N": 1000, "threads": 1, "median_call_ms": sorted(calls)[10], "call_ms": calls}]},
              open(args[args.index("--json") + 1], "w"))
    ''' % sys.executable)


@pytest.fixture
def fake(tmp_path):
    path = tmp_path / "bin" / "follicle-sweep"
    path.parent.mkdir()
    path.write_text(FAKE)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return str(path)


@pytest.mark.parametrize("new, verdict, status", [("", "no change", 0), ("--factor 1.3", "slower", 1)])
def test_alternated_runs_pool_their_calls(tmp_path, fake, new, verdict, status):
    # a pinned side runs as well: taskset stands before the program
    cpu = min(os.sched_getaffinity(0))
    r = run("--alternate", 3, "--base", "taskset -c %d %s --seed 1" % (cpu, fake), "--new", "%s --seed 1 %s" % (fake, new))
    assert r.returncode == status, r.stderr
    assert "60/60" in r.stdout and verdict in r.stdout
    assert ("no change: the two sides are the same within the noise" in r.stdout) == (status == 0)
    progress = [line for line in r.stderr.splitlines() if line.startswith("[")]
    assert [line.split("]", 1)[1].split("(")[0].strip() for line in progress] == \
        ["%s, run %d of 3" % (side, k) for k in (1, 2, 3) for side in ("base", "new")]
    assert (tmp_path / "bin" / "runs").read_text() == "6"


@pytest.mark.parametrize("base, message", [
    ("{fake} --fail", "base, run 1 of 2 failed with status 3"),
    ("{fake} --json x.json", "the command has --json"),
    ("{fake} --json=x.json", "the command has --json"),
    ("/bin/echo {fake}", "runs neither follicle-sweep nor follicle-sweep-mpi"),
    ("'{fake}", "not a command line"),
    ("mpirun -n 2 /nowhere/follicle-sweep-mpi", "cannot run mpirun"),
])
def test_a_refused_or_failed_command_is_status_2(tmp_path, fake, base, message, monkeypatch):
    monkeypatch.setenv("PATH", str(tmp_path / "bin"))  # no mpirun there
    r = run("--alternate", 2, "--base", base.format(fake=fake), "--new", fake)
    assert (r.returncode, r.stdout) == (2, ""), r.stderr
    assert message in r.stderr, r.stderr
    if "--fail" in base:
        assert r.stderr.rstrip().endswith("follicle-sweep: the population could not be made")
        kept = r.stderr.split("its files are kept in ")[1].split(")")[0]
        assert os.path.isdir(kept)
        shutil.rmtree(kept)
