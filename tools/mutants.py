#!/usr/bin/python3
"""Applies realistic faults to a copy of the tree, one at a time, and says
which of them the quick tests miss.

The copy is the working tree as it stands (tracked and untracked files, the
build folders left out), or any other tree (--source), built once in
Release without the benchmarks (with them where a mutation is in bench/). For
each mutation below the script replaces one exact piece of one file, builds
again (make rebuilds only what depends on the file), runs the quick tests,
names the tests that failed, and puts the file back. A mutation that no
longer matches its file is reported as such, not skipped in silence.

    tools/mutants.py [--list] [--all-tests] [--keep] [-j JOBS] [--source TREE] [NAME...]

Exit status 0 when every mutation was caught (by a test or by the build),
1 when one survived or no longer matches, 2 on a usage or setup error.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

# (name, class, file, original, replacement): `original` must occur exactly
# once in the file; a mutation that needs an include as well gives lists of
# pieces and their replacements. The classes are those of issue 15.
MUTATIONS = [
    # --- operation order: changes that show on some states only ---
    ("dTg_Free_dt: the two products exchanged", "operation order", "model/rates.hpp",
     "    u = u * Tg_Free;\n    u = u * (10.0f - Tg_Free);",
     "    u = u * (10.0f - Tg_Free);\n    u = u * Tg_Free;"),
    ("dI_dt: Stim and (I_max - I) exchanged", "operation order", "model/rates.hpp",
     "    u = u * Stim;\n    u = u * (I_max - I);",
     "    u = u * (I_max - I);\n    u = u * Stim;"),
    ("T4 formation: Tg_Iod and T4 exchanged", "operation order", "model/rates.hpp",
     "    V v = c * Tg_Iod;\n    v = v * T4;",
     "    V v = c * T4;\n    v = v * Tg_Iod;"),
    ("Runge-Kutta sum regrouped: 2 k3 as k3 + k3", "operation order", "integrators/rk4_scheme.hpp",
     "p.sum_Tg_Iod = p.sum_Tg_Iod + 2.0f * k_Tg_Iod;",
     "p.sum_Tg_Iod = (p.sum_Tg_Iod + k_Tg_Iod) + k_Tg_Iod;"),
    ("Runge-Kutta combination of T4 in single precision", "operation order", "integrators/rk4_scheme.hpp",
     "const V T4_new = Narrow(Widen(p.sum_T4) / 6.0 + Widen(f.T4));",
     "const V T4_new = p.sum_T4 / 6.0f + f.T4;"),
    # --- the vector code alone ---
    ("vector clamp: <= instead of <", "vector code", "integrators/lanes.hpp",
     "    return x < 0.0f ? zero : x;",
     "    return x <= 0.0f ? zero : x;"),
    ("one-at-a-time clamp: <= instead of <", "vector code", "integrators/lanes.hpp",
     "    return x < 0.0f ? 0.0f : x;",
     "    return x <= 0.0f ? 0.0f : x;"),
    ("avx2 upper half: the lower one again", "vector code", "integrators/native_vectors.hpp",
     "return _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1));",
     "return _mm256_cvtps_pd(_mm256_extractf128_ps(x, 0));"),
    # --- which path runs ---
    ("Step_RK4 takes the baseline path", "which path", "integrators/dispatch.cpp",
     "static const Stepper rk4 = Automatic_Vector_Path().rk4;",
     "static const Stepper rk4 = Vector_Paths().back().rk4;"),
    ("the automatic choice is the baseline path", "which path", "integrators/dispatch.cpp",
     "static const Vector_Path& chosen = Choose_Automatically();",
     "static const Vector_Path& chosen = Vector_Paths().back();"),
    ("the processor check asks for the first feature only", "which path", "integrators/dispatch.cpp",
     "rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);",
     "rest = std::string_view();"),
    ("the avx512 entry drops AVX-512 DQ", "which path", "cmake/vector_paths.cmake",
     "EULER_BLOCK_VECTORS 3 FEATURES avx512f avx512dq", "EULER_BLOCK_VECTORS 3 FEATURES avx512f"),
    ("the last whole block goes to the blocks in step", "which path", "integrators/follicle_loop.hpp",
     "for (; i < blocks * W; i += W) {", "for (; i + W < blocks * W; i += W) {"),
    ("blocks out of phase dropped where the vectors left then fill no blocks in step", "which path",
     "integrators/follicle_loop.hpp", "% Most_Vectors_In_Step == 0) {", "% Most_Vectors_In_Step != 0) {"),
    ("the last follicles one at a time, however many", "which path", "integrators/follicle_loop.hpp",
     "    if (rest < Scheme::Follicles_Worth_A_Vector) {", "    if (rest < lanes) {"),
    ("a split's last piece from the last whole block on", "the chunking of a count", "integrators/steppers.hpp",
     "return N / b > 2 ? (N / b - 2) * b : 0;", "return N / b > 1 ? (N / b - 1) * b : 0;"),
    ("a block's follicles: the other scheme's vectors", "which path", "integrators/vector_paths.hpp",
     "(euler ? euler_block_vectors : block_vectors)", "(euler ? block_vectors : euler_block_vectors)"),
    ("the divider's floor divides for every step of the count, not steps - 1", "benchmark figures",
     "bench/stepper_bench.cpp", "/ floor->lanes * (Steps_Per_Call - 1);", "/ floor->lanes * Steps_Per_Call;"),
    ("the divider's floor's share is the stepper over the floor", "benchmark figures", "tools/bench_ratios.py",
     "best[name] / best[stepper]))", "best[stepper] / best[name]))"),
    ("the divider's floor's share from the medians", "benchmark figures", "tools/bench_ratios.py",
     "(stepper, best[stepper], best[name], best[name] / best[stepper]))",
     "(stepper, best[stepper], best[name], runs[name].median() / runs[stepper].median()))"),
    # --- the parallel split ---
    ("pieces that are not whole blocks", "parallel split", "integrators/parallel_steppers.cpp",
     "const std::int64_t block = std::max(1, block_follicles);",
     "const std::int64_t block = 1;"),
    # --- whole lines ---
    ("rollback to the last flush", "whole lines", "driver/result_file.cpp",
     "(void)::ftruncate(fd_, whole_ + static_cast<off_t>(pending.rfind('\\n', done - 1) + 1));",
     "(void)::ftruncate(fd_, whole_);"),
    ("the lines written count only the last flush", "whole lines", "driver/result_file.cpp",
     "whole_ += static_cast<off_t>(done);", "whole_ = static_cast<off_t>(done);"),
    ("the rollback only at a file-size limit, not on a full disk", "whole lines", "driver/result_file.cpp",
     "if (regular_ && done > 0) {", "if (regular_ && done > 0 && reason == EFBIG) {"),
    # --- the outputs' checks ---
    ("the other outputs of the run left out of the same-file check", "result files", "driver/result_file.cpp",
     "    outputs.insert(outputs.end(), others.begin(), others.end());\n", ""),
    ("a device locked and a regular file not", "result files", "driver/result_file.cpp",
     "    if (S_ISREG(st.st_mode) && Locked_Elsewhere(fd)) {",
     "    if (!S_ISREG(st.st_mode) && Locked_Elsewhere(fd)) {"),
    ("a failed open reported as a failed examination", "result files", "driver/result_file.cpp",
     'fd < 0 ? "open" : "examine"', '"examine"'),
    ("signals not held off across the JSON's exchange pair", "result files", "driver/result_file.cpp",
     "        const Signals_Blocked blocked;\n        exchanging = 1;\n", ""),
    ("the JSON's name not checked against this run's file before a rename", "result files",
     "driver/result_file.cpp",
     "if (lock_.get() < 0 || Name_Moved(lock_.get(), directory_.get(), base_, AT_SYMLINK_NOFOLLOW) == ESTALE) {",
     "if (lock_.get() < 0) {"),
    ("a line file written after its name went to another file", "result files", "driver/result_file.cpp",
     "int reason = regular_ && !path_.empty() && !pending.empty() ? Name_Moved(fd_, AT_FDCWD, path_, 0) : 0;",
     "int reason = 0;"),
    # --- the figures of a row ---
    ("the median of an even count: the upper middle call", "medians and derived figures", "driver/sweep_runner.cpp",
     "(n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2)", "sorted[n / 2]"),
    ("efficiency per thread asked for, not per thread that ran", "efficiency vs threads",
     "driver/sweep_reporters.cpp", "row.efficiency = r.threads > 0 ? row.speedup / r.threads : 0;",
     "row.efficiency = r.threads_requested > 0 ? row.speedup / r.threads_requested : 0;"),
    ("an unmeasured ceiling of the ranks reported as 0", "result columns", "driver/sweep_reporters.cpp",
     "return Known(r.result.ceiling_rate, r.result.ceiling_rate > 0);",
     "return Known(r.result.ceiling_rate, r.result.ceiling_rate >= 0);"),
    ("the ceiling's sum leaves out the last thread", "ceiling", "driver/ceiling.cpp",
     "std::accumulate(rates.begin(), rates.end(), 0.0)", "std::accumulate(rates.begin(), rates.end() - 1, 0.0)"),
    # --- the sweep tool's validation ---
    ("validation accepts a NaN on one side", "sweep validation", "driver/sweep_runner.cpp",
     "return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));",
     "return std::memcmp(&a, &b, sizeof a) == 0 || std::isnan(a) || std::isnan(b);"),
    ("the sample misses the last whole block", "sweep validation", "driver/sweep_runner.cpp",
     "N % std::max(1, block_follicles) + block_follicles);", "N % std::max(1, block_follicles));"),
    ("the sample misses the first follicle", "sweep validation", "driver/sweep_runner.cpp",
     "for (std::int64_t k = 0; k < spread; ++k) {", "for (std::int64_t k = 1; k < spread; ++k) {"),
    ("the failure message swaps the two values", "sweep validation", "driver/sweep_runner.cpp",
     '<< Hex(actual) << ", expected " << Hex(expected)', '<< Hex(expected) << ", expected " << Hex(actual)'),
    ("the validation leaves out Diam", "sweep validation", "driver/sweep_runner.cpp",
     "for (int k = 0; k < 5; ++k) {\n                const float expected",
     "for (int k = 0; k < 4; ++k) {\n                const float expected"),
    # --- the plot tool's readers ---
    ("any number of trailing empty lines", "plot readers", "tools/plot_times.py",
     '    if lines and lines[-1] == "":', '    while lines and lines[-1] == "":'),
    ("a repeated thread count without a warning", "plot readers", "tools/plot_times.py",
     'if rows and row["threads"] <= rows[-1]["threads"]:', 'if rows and row["threads"] < rows[-1]["threads"]:'),
    ("a column read by its place in the list, not by its name", "plot readers", "tools/plot_times.py",
     "at = {c: header.index(c) for c in numbers + texts}", "at = {c: k for k, c in enumerate(numbers + texts)}"),
    # --- the tools' outputs ---
    ("a tool's temporary under a name known in advance, opened through a planted link", "tool outputs",
     "tools/tool_files.py",
     'descriptor, temporary = tempfile.mkstemp(prefix=".%s." % name, suffix=".partial", dir=folder)',
     'temporary = os.path.join(folder, ".%s.%d.partial" % (name, os.getpid())); '
     'descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)'),
    # --- whole-machine figures ---
    ("scaling rounds: the first round's row instead of the median's", "whole-machine figures", "driver/sweep_tool.cpp",
     "rounds.empty() ? Round{} : rounds[(rounds.size() - 1) / 2]", "rounds.empty() ? Round{} : rounds[0]"),
    ("the ranks' ceiling: the largest part instead of their sum", "whole-machine figures", "mpi/mpi_engine.cpp",
     "row.ceiling_rate = std::accumulate(row.ceiling_rank_rates.begin(), row.ceiling_rank_rates.end(), 0.0);",
     "row.ceiling_rate = *std::max_element(row.ceiling_rank_rates.begin(), row.ceiling_rank_rates.end());"),
    ("the rank bound: the quickest rank's own time instead of the slowest's", "whole-machine figures",
     "driver/sweep_reporters.cpp", "[](Row r) { return Largest(r.result.rank_total_ms); }",
     "[](Row r) { const auto& t = r.result.rank_total_ms; return Json(t.empty() ? 0.0 : *std::min_element(t.begin(), t.end())); }"),
    ("a call's time over the ranks: the fastest rank's instead of the slowest's", "whole-machine figures",
     "mpi/rank_sync.cpp", "        b[k] = std::max(a[k], b[k]);", "        b[k] = std::min(a[k], b[k]);"),
    # --- the option table ---
    ("an option's default changed in the table", "option table", "driver/sweep_options.cpp",
     'Whole_Option("--repeats", "R", "30",', 'Whole_Option("--repeats", "R", "20",'),
    ("--threads: the range's upper end off by one", "option table", "driver/sweep_options.cpp",
     "return Whole_Into(v, 1, 4096, o.threads);", "return Whole_Into(v, 1, 4097, o.threads);"),
    ("whole numbers: a value with letters after its digits taken for the digits", "option table",
     "driver/sweep_options.cpp", 'text.find_first_not_of("0123456789") == std::string::npos &&', "true &&"),
    ("limit-bench --threads: a count past int's range taken, and wrapped", "option table", "bench/limit_bench.cpp",
     "!Whole(v.substr(begin, comma - begin), 1, Most_Threads, n)",
     "!Whole(v.substr(begin, comma - begin), 1, UINT64_MAX, n)"),
    ("--balance: rate and equal exchanged", "option table", "mpi/sweep_mpi_main.cpp",
     "m.balance = k == 0 ? Balance::Rate : Balance::Equal;",
     "m.balance = k == 0 ? Balance::Equal : Balance::Rate;"),
    # --- the watchdog and the ranks' agreement ---
    ("the watchdog never armed on the per-call reduction", "watchdog", "mpi/rank_sync.cpp",
     "        watchdog_->Arm(call_);\n", ""),
    ("the adaptive limit using the fastest call", "watchdog", "mpi/call_watchdog.cpp",
     "    slowest_s_ = std::max(slowest_s_, call_s);",
     "    slowest_s_ = call_s >= 0 && (slowest_s_ < 0 || call_s < slowest_s_) ? call_s : slowest_s_;"),
    ("the agreement skipping the last option", "ranks' agreement", "mpi/option_agreement.cpp",
     "for (std::size_t k = 0; k < a.size() || k < b.size(); ++k) {",
     "for (std::size_t k = 0; k + 1 < a.size() || k + 1 < b.size(); ++k) {"),
    # --- checks that could not fail ---
    ("Usable_Cpus counts every online CPU", "checks that can fail", "integrators/parallel_steppers.cpp",
     "        return std::max(1, count);",
     "        return std::max(1, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));"),
    # --- the thread team ---
    ("a smaller team after a larger one: one thread too many joins", "which threads join",
     "integrators/thread_team.cpp", "if (index < c.team.load(std::memory_order_relaxed)) {",
     "if (index <= c.team.load(std::memory_order_relaxed)) {"),
    ("pieces sized without the team", "piece sizes", "integrators/thread_team.cpp",
     "std::max<std::int64_t>(1, left / (Piece_Divisor * c.team.load(relaxed))));",
     "std::max<std::int64_t>(1, left / Piece_Divisor));"),
    ("the automatic choice asks this processor, not the features given", "path choice (made-up processor)",
     "integrators/dispatch.cpp", "        if (Runs_With(path, has)) {", "        if (path.supported) {"),
    ("a whole count's pieces are not whole blocks", "the chunking of a count", "integrators/steppers.hpp",
     "return most < b ? b : most / b * b;", "return most < b ? b : most;"),
    ("the thread counts of a scaling run repeat every CPU", "thread counts", "integrators/parallel_steppers.cpp",
     "    for (int t = 1; t < cpus; t *= 2) {", "    for (int t = 1; t <= cpus; t *= 2) {"),
    ("a std:: template in a path's unit", "path symbols (Debug)", "integrators/follicle_loop.hpp",
     ["#include <cstdint>\n", "    const std::int64_t count = Follicle_Count(N);\n    std::int64_t blocks = count / W;"],
     ["#include <algorithm>\n#include <cstdint>\n",
      "    const std::int64_t count = std::max<std::int64_t>(0, Follicle_Count(N));\n    std::int64_t blocks = count / W;"]),
    # --- every call kept, and the final state's subnormal values ---
    ("call_ms misses the last call", "calls kept", "driver/sweep_runner.cpp",
     "        row.call_ms.push_back(times.slowest_ns / 1e6);",
     "        if (&times != &calls.back()) row.call_ms.push_back(times.slowest_ns / 1e6);"),
    ("zeros counted as subnormal values", "subnormal share", "driver/sweep_runner.cpp",
     "return std::fpclassify(x) == FP_SUBNORMAL;",
     "return std::fpclassify(x) == FP_SUBNORMAL || std::fpclassify(x) == FP_ZERO;"),
    ("Google Benchmark's repetitions counted from 1", "gbench shape", "driver/sweep_reporters.cpp",
     '{{"repetition_index", i}}', '{{"repetition_index", i + 1}}'),
    # --- the comparison of two runs ---
    ("the gate fails any slower row, whatever the threshold", "run comparison", "tools/compare_runs.py",
     'r["gate"] = r["verdict"] == "slower" and r["ratio"] > 1 + threshold', 'r["gate"] = r["verdict"] == "slower"'),
    ("the load at a run's end blamed on others, its own threads included", "run comparison", "tools/compare_runs.py",
     "if load is None or load - mine <= NOISY_LOAD:", "if load is None or load <= NOISY_LOAD:"),
    ("any difference of subnormal shares flagged", "run comparison", "tools/compare_runs.py",
     "abs(b.subnormal - n.subnormal) > SUBNORMAL_DIFFERENCE:", "b.subnormal != n.subnormal:"),
    ("alternated runs: the last run's calls instead of all", "run comparison", "tools/compare_runs.py",
     "else [c for r in same for c in r.calls]", "else list(same[-1].calls)"),
    ("bad input exits 1, as a slower row does", "run comparison", "tools/compare_runs.py",
     "    except (Bad_Input, Output_Failed) as e:\n        say(str(e))\n        return 2",
     "    except (Bad_Input, Output_Failed) as e:\n        say(str(e))\n        return 1"),
    # --- the floating-point environment and the counts ---
    ("Step_RK4_Plain runs in the caller's environment", "floating-point environment", "integrators/plain_steppers.cpp",
     "    const Ieee_Environment environment;\n    Advance_One_At_A_Time<RK4_Scheme>",
     "    Advance_One_At_A_Time<RK4_Scheme>"),
    ("the caller's MXCSR is not put back", "floating-point environment", "model/fp_environment.cpp",
     "    if (_mm_getcsr() != mxcsr_) {\n        _mm_setcsr(mxcsr_);\n    }", ""),
    ("an infinite N counts follicles", "counts that name none", "integrators/follicle_loop.cpp",
     "if (!(N > 0.0f) || N > static_cast<float>(Largest_Array_Count)) {", "if (!(N > 0.0f)) {"),
    # --- what a sweep holds and which sizes it runs ---
    ("rows kept for a JSON file that is not written", "memory per size", "driver/sweep_tool.cpp",
     "        if (with_json_) {  // rows are kept", "        if (true) {  // rows are kept"),
    ("a scaling run at the last size asked for, off the grid", "the size grid", "driver/sweep_tool.cpp",
     "o_.scaling ? o_.Largest_Size() :", "o_.scaling ? o_.last :"),
    ("a value after --help taken as help", "options", "driver/sweep_options.cpp",
     '            if (has_value) {\n                error = bad + name + " takes no value";',
     '            if (has_value && name == "--version") {\n                error = bad + name + " takes no value";'),
    # --- the Python module's arguments and its signals ---
    ("a numpy bool taken as a whole number", "module arguments", "python/follicle_module.cpp",
     "if (python_bool || Is_Instance(object, numpy_bool) ||", "if (python_bool ||"),
    ("a masked array's mask ignored", "module arguments", "python/follicle_module.cpp",
     "    if (Is_Instance(object, masked_array)) {", "    if (false) {"),
    ("Ctrl-C seen only when a call returns", "module signals", "python/follicle_module.cpp",
     "if (done < count && PyErr_CheckSignals() != 0) {", "if (false && done < count && PyErr_CheckSignals() != 0) {"),
    # --- a hostile pass over the above ---
    ("Step_Population's pieces longer than a float N counts", "counts that name none", "integrators/follicle_loop.cpp",
     "Whole_Blocks_Within(block_follicles, std::min(largest, Largest_Exact_Count))",
     "Whole_Blocks_Within(block_follicles, largest)"),
    ("stepper-bench: a filter that matches nothing ends in status 0", "outputs", "bench/bench_population.hpp",
     "    if (ran == 0) {", "    if (false) {"),
    ("compare_runs.py renames over a device", "outputs", "tools/compare_runs.py",
     "        if os.path.exists(target) and not os.path.isfile(target):", "        if False:"),
    ("bench_ratios.py divides by a time of no milliseconds", "one-line messages", "tools/bench_ratios.py",
     "        if not 0 < ms < math.inf:", "        if False:"),
    ("mpi_scaling.py writes nan as a figure", "wrong answers", "tools/mpi_scaling.py",
     "    if beyond:\n", "    if False:\n"),
    ("work_precision.py's picture over its CSV", "data loss", "tools/work_precision.py",
     'if args.csv is not None and args.plot != "none" and', 'if False and'),
    ("a program's own figures in the environment a preloaded library set", "floating-point environment",
     "driver/sweep_main.cpp", "    Prepare_Standard_Streams();\n    Use_Ieee_Environment_From_Now();\n",
     "    Prepare_Standard_Streams();\n"),
    ("the watchdog asleep until a long guard's deadline misses a shorter one after it", "the watchdog",
     "mpi/call_watchdog.cpp", "        wake = std::exchange(idle_, false) || deadline_ < before;",
     "        wake = std::exchange(idle_, false);"),
    ("a call on the calling thread alone in one piece, however long", "the chunking of a count",
     "integrators/thread_team.cpp", "    for (std::int64_t at = 0; at < count; at += piece) {\n        body(context, at, std::min(count, at + piece));\n    }",
     "    body(context, 0, count + 0 * piece);"),
]


def run(args, cwd, log, timeout=None):
    with open(log, "w") as out:
        return subprocess.run(args, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, timeout=timeout).returncode


def copy_tree(source, target):
    """The tree's files, build folders left out: those git knows or would
    add, in a work tree of git; every file otherwise."""
    listed = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=source,
                            capture_output=True)
    if listed.returncode == 0 and os.path.isdir(os.path.join(source, ".git")):
        files = listed.stdout.decode().split("\0")
    else:
        files = [os.path.relpath(os.path.join(folder, name), source)
                 for folder, _, names in os.walk(source) for name in names]
    for name in files:
        if not name or name.startswith("build/") or not os.path.isfile(os.path.join(source, name)):
            continue
        os.makedirs(os.path.join(target, os.path.dirname(name)), exist_ok=True)
        shutil.copy2(os.path.join(source, name), os.path.join(target, name))


def failed_tests(log):
    with open(log) as fh:
        text = fh.read()
    return re.findall(r"^\s*\d+ - (\S+)", text.split("The following tests FAILED:")[-1], re.MULTILINE) \
        if "The following tests FAILED:" in text else []


def first_error(log):
    with open(log) as fh:
        for line in fh:
            if "error" in line.lower():
                return line.strip()[:160]
    return "(no error line)"


def main(argv):
    parser = argparse.ArgumentParser(description="Mutation run of the quick tests on a copy of the tree.")
    parser.add_argument("names", nargs="*", help="mutations to apply (default: all); a part of the name is enough")
    parser.add_argument("--list", action="store_true", help="list the mutations and exit")
    parser.add_argument("--all-tests", action="store_true", help="run every quick test, not up to the first failure")
    parser.add_argument("--keep", action="store_true", help="keep the copy and its build")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--source", help="the tree to copy (default: this script's own)")
    args = parser.parse_args(argv)
    chosen = [m for m in MUTATIONS if not args.names or any(n in m[0] for n in args.names)]
    if args.list:
        for name, kind, path, _, _ in chosen:
            print("%-22s %-55s %s" % (kind, name, path))
        return 0
    if not chosen:
        print("mutants.py: no mutation matches %s" % " ".join(args.names), file=sys.stderr)
        return 2

    root = os.path.abspath(args.source or os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    work = tempfile.mkdtemp(prefix="follicle-mutants-")
    source, build = os.path.join(work, "src"), os.path.join(work, "build")
    print("mutants.py: a copy of %s in %s" % (root, source), flush=True)
    copy_tree(root, source)
    # the benchmarks (and their tests) only for a mutation of their sources
    benchmarks = "ON" if any(m[2].startswith("bench/") for m in chosen) else "OFF"
    configure = ["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DFOLLICLE_BENCHMARKS=" + benchmarks]
    build_cmd = ["cmake", "--build", build, "-j", str(args.jobs)]
    test_cmd = ["ctest", "--test-dir", build, "-L", "quick", "-j", str(args.jobs), "--timeout", "600"]
    if not args.all_tests:
        test_cmd.append("--stop-on-failure")
    log = os.path.join(work, "log")
    start = time.time()
    if run(configure, work, log) != 0 or run(build_cmd, work, log) != 0:
        print("mutants.py: the unmutated copy does not build; see %s" % log, file=sys.stderr)
        return 2
    if run(test_cmd, work, log) != 0:
        print("mutants.py: the unmutated copy fails its quick tests (%s); see %s"
              % (", ".join(failed_tests(log)), log), file=sys.stderr)
        return 2
    print("mutants.py: the unmutated copy builds and passes (%.0f s)" % (time.time() - start), flush=True)

    results = []
    for name, kind, path, original, replacement in chosen:
        start = time.time()
        target = os.path.join(source, path)
        with open(target) as fh:
            text = fh.read()
        pieces = list(zip(*[[x] if isinstance(x, str) else x for x in (original, replacement)]))
        unmatched = [o for o, _ in pieces if text.count(o) != 1]
        if unmatched:
            outcome = "NO MATCH (%r occurs %d times)" % (unmatched[0][:60], text.count(unmatched[0]))
        else:
            mutated = text
            for o, r in pieces:
                mutated = mutated.replace(o, r)
            with open(target, "w") as fh:
                fh.write(mutated)
            try:
                if run(build_cmd, work, log) != 0:
                    outcome = "killed by the build: " + first_error(log)
                else:
                    status = run(test_cmd, work, log, timeout=1800)
                    tests = failed_tests(log)
                    outcome = "killed by " + ", ".join(tests[:4]) + (" and %d more" % (len(tests) - 4)
                                                                     if len(tests) > 4 else "") \
                        if status != 0 else "SURVIVED"
            except subprocess.TimeoutExpired:
                outcome = "killed by a time-out"
            finally:
                with open(target, "w") as fh:
                    fh.write(text)
        results.append((name, kind, outcome))
        print("%-22s %-55s %s (%.0f s)" % (kind, name, outcome, time.time() - start), flush=True)

    # the tree as it was, once more: a build left in the mutants' state would mislead the next run
    run(build_cmd, work, log)
    caught = [r for r in results if r[2].startswith("killed")]
    print("\n%d of %d mutations caught" % (len(caught), len(results)))
    for name, kind, outcome in results:
        if not outcome.startswith("killed"):
            print("  %s: %s (%s)" % (outcome, name, kind))
    if args.keep:
        print("kept: %s" % work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if len(caught) == len(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
