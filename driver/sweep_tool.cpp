#include "driver/sweep_tool.hpp"

#include <unistd.h>

#include <cerrno>
#include <iomanip>
#include <iostream>
#include <set>
#include <utility>

#include "driver/build_info.hpp"
#include "driver/result_file.hpp"
#include "driver/sweep_reporters.hpp"
#include "integrators/parallel_steppers.hpp"

namespace follicle {

namespace {

constexpr const char* Program = "follicle-sweep: ";

// The thread counts of a scaling run: 1, 2, 4, ... and every usable CPU.
std::vector<int> Scaling_Thread_Counts(int cpus) {
    std::vector<int> counts;
    for (int t = 1; t < cpus; t *= 2) {
        counts.push_back(t);
    }
    counts.push_back(cpus);
    return counts;
}

void Warn_About_Load(const Load_Average& load, int own_threads, const char* when, std::ostream& err) {
    if (Other_Work_Running(load, own_threads)) {
        err << Program << "warning: the load average " << when << " was " << std::fixed << std::setprecision(2)
            << load.one << std::defaultfloat
            << ": other work is running on this machine, and the times include its share\n";
    }
}

// Writes the console text; false after a message when standard output failed.
bool Console(std::ostream& out, const std::string& text, std::ostream& err) {
    errno = 0;
    out << text << std::flush;
    if (!out) {
        err << Program << "cannot write to standard output: " << Error_Text(errno) << '\n';
        return false;
    }
    return true;
}

} // namespace

int Run_Sweep_Tool(const Sweep_Options& o, std::ostream& out, std::ostream& err, Stepper replacement) {
    const Stepper_Choice choice = Choose_Stepper(o, replacement);
    const int cpus = Usable_Cpus();
    const int threads = o.threads < 1 ? cpus : o.threads;
    const bool progress = &err == &std::cerr && ::isatty(2);

    // Every output is opened and checked before anything is timed or
    // truncated: a refusal of the last leaves the first as it was.
    Result_File csv;
    Document_File json;
    std::vector<File_Identity> outputs;
    if (!o.output.empty()) {
        if (!csv.Open(o.output, Program, err, {}, "the CSV file")) {
            return 1;
        }
        outputs.push_back(csv.identity());
    }
    if (!o.json.empty() && !json.Open(o.json, Program, err, outputs, "the JSON file")) {
        return 1;
    }
    if (!o.output.empty() && !csv.Truncate(Program, err)) {
        return 1;
    }

    Run_Context context;
    context.version = Project_Version();
    context.commit = Project_Commit();
    context.date = Utc_Now();
    context.cpu = Cpu_Model();
    context.compiler = Compiler_Name();
    context.flags = Build_Flags();
    context.stepper = o.euler ? "euler" : "rk4";
    context.path = choice.path;
    context.cpus = cpus;
    context.lanes = choice.lanes;
    context.block = choice.block;
    context.threads_requested = o.scaling ? cpus : threads;
    if (o.scaling) {
        context.thread_counts = Scaling_Thread_Counts(cpus);
    }
    context.binding = Read_Thread_Binding();
    context.load_start = Read_Load_Average();
    context.options = o;
    Warn_About_Load(context.load_start, 0, "at the start", err);

    Json_Report report(context);
    // The rows finished so far reach the JSON on every way out.
    const auto finish = [&](int status) {
        context.load_end = Read_Load_Average();
        report.Finish(context);
        if (!o.json.empty() && !json.Update(report.Dump(), true, Program, err) && status == 0) {
            status = 1;
        }
        if (!o.output.empty() && !csv.Close(Program, err) && status == 0) {
            status = 1;
        }
        return status;
    };

    if (!Console(out, Console_Header(context), err)) {
        return finish(1);
    }
    if (!o.output.empty() && !csv.Write(Csv_Header(o.scaling), Program, err)) {
        return finish(1);
    }

    std::vector<std::pair<std::int64_t, int>> scaling_runs;  // size, threads
    for (int t : context.thread_counts) {
        scaling_runs.emplace_back(o.last, t);
    }
    const std::int64_t runs = o.scaling ? static_cast<std::int64_t>(scaling_runs.size()) : Size_Count(o);
    bool all_valid = true;
    double one_thread_ms = 0;
    int busiest = 1;
    std::set<std::pair<int, int>> warned;  // (asked, ran)
    for (std::int64_t k = 0; k < runs; ++k) {
        const std::int64_t N = o.scaling ? scaling_runs[k].first : o.first + k * std::int64_t{o.increment};
        const int t = o.scaling ? scaling_runs[k].second : threads;
        Size_Result result;
        if (!Time_Size(o, choice, N, t, result, err, progress)) {
            return finish(1);
        }
        if (result.threads != t && warned.insert({t, result.threads}).second) {
            err << Program << "warning: " << t << " thread" << (t == 1 ? "" : "s") << " asked for, "
                << result.threads << " ran (N = " << N
                << "; a population of fewer blocks than threads, or an OpenMP limit such as OMP_THREAD_LIMIT, "
                   "OMP_MAX_ACTIVE_LEVELS or OMP_DYNAMIC); the rows report the threads that ran\n";
        }
        busiest = std::max(busiest, result.threads);
        if (o.scaling) {
            const Ceiling_Result ceiling = Ceiling_Time(choice.step, choice.block, result.threads, N, o.repeats, o.steps);
            if (!ceiling.done) {
                err << Program << ceiling.failure << '\n';
                return finish(1);
            }
            result.ceiling_ms = static_cast<double>(ceiling.time.count()) / 1e6;
            if (k == 0) {
                one_thread_ms = result.total_ms;
            }
        }
        all_valid = all_valid && result.valid;
        const Report_Row row = Make_Report_Row(result, one_thread_ms);
        report.Add(row);
        // a finished size is recorded in the files even when the console failed
        const bool console_ok = Console(out, Console_Line(row, o.scaling), err);
        if (!o.output.empty() && !csv.Write(Csv_Line(row, o.scaling), Program, err)) {
            return finish(1);
        }
        if (!o.json.empty() && json.Due() && !json.Update(report.Dump(), false, Program, err)) {
            return finish(1);
        }
        if (!console_ok) {
            return finish(1);
        }
    }
    const int status = finish(all_valid ? 0 : 3);
    Warn_About_Load(context.load_end, busiest, "at the end", err);
    if (status == 3) {
        err << Program << "some sizes failed their validation\n";
    }
    return status;
}

} // namespace follicle
