#include "driver/sweep_tool.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iomanip>
#include <iostream>
#include <set>
#include <utility>

#include "driver/build_info.hpp"
#include "driver/result_file.hpp"
#include "integrators/parallel_steppers.hpp"

namespace follicle {

namespace {

void Warn_About_Load(const std::string& program, const Load_Average& load, int own_threads, const char* when,
                     std::ostream& err) {
    if (Other_Work_Running(load, own_threads)) {
        err << program << "warning: the load average " << when << " was " << std::fixed << std::setprecision(2)
            << load.one << std::defaultfloat
            << ": other work is running on this machine, and the times include its share\n";
    }
}

// Writes the console text; false after a message when standard output failed.
bool Console(const std::string& program, std::ostream& out, const std::string& text, std::ostream& err) {
    errno = 0;
    out << text << std::flush;
    if (!out) {
        err << program << "cannot write to standard output: " << Error_Text(errno) << '\n';
        return false;
    }
    return true;
}

// The sizes in this process alone.
class Local_Engine final : public Sweep_Engine {
public:
    const Speaker& Who() const override { return who_; }
    bool Time(const Sweep_Options& o, const Stepper_Choice& choice, std::int64_t N, int threads, Size_Result& result,
              std::ostream& err, bool progress) override {
        return Time_Size({o, choice, {N, 0, N}, threads, progress}, result, err);
    }

private:
    Speaker who_;
};

} // namespace

int Run_Sweep(const Sweep_Options& o, const Stepper_Choice& choice, Sweep_Engine& engine, std::ostream& out,
              std::ostream& err) {
    const std::string program_prefix = engine.Who().Prefix();
    const char* const program = program_prefix.c_str();
    const bool reports = engine.Reports();
    const int cpus = Usable_Cpus();
    const int threads = o.threads < 1 ? cpus : o.threads;
    const bool progress = reports && &err == &std::cerr && ::isatty(2);

    // Every output is opened and checked before anything is timed or
    // truncated: a refusal of the last leaves the first as it was.
    Result_File csv;
    Document_File json;
    const bool with_csv = reports && !o.output.empty(), with_json = reports && !o.json.empty();
    const auto open_outputs = [&] {
        std::vector<File_Identity> outputs;
        if (with_csv) {
            if (!csv.Open(o.output, program, err, {}, "the CSV file")) {
                return false;
            }
            outputs.push_back(csv.identity());
        }
        if (with_json && !json.Open(o.json, program, err, outputs, "the JSON file")) {
            csv.Remove_If_Created();  // a refused run leaves no new empty file behind
            return false;
        }
        return !with_csv || csv.Truncate(program, err);
    };
    if (engine.Agree(open_outputs() ? 0 : 1) != 0) {
        return 1;
    }

    Run_Context context;
    context.program = engine.Who().program;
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
        context.thread_counts = Doubling_Thread_Counts(cpus);
    }
    context.thread_binding = Parallel_Thread_Binding();
    if (o.scaling) {
        context.ceiling_window_s = o.ceiling_window;
        context.ceiling_pinned = Can_Pin_Threads();
    }
    context.load_start = Read_Load_Average();
    context.options = o;
    engine.Describe(context);
    const Table table = Table_Of(context);
    // the threads of this job on the reporting process's machine
    int processes_here = 1;
    if (context.job.mpi && !context.job.ranks.empty()) {
        processes_here = static_cast<int>(std::count_if(context.job.ranks.begin(), context.job.ranks.end(),
                                                        [&](const Rank_Context& r) { return r.host == context.job.ranks[0].host; }));
    }
    if (reports) {
        Warn_About_Load(program_prefix, context.load_start, 0, "at the start", err);
    }

    Json_Report report(context);
    // The rows finished so far reach the JSON on every way out.
    const auto finish = [&](int status) {
        engine.Finish(context);
        if (reports) {
            context.load_end = Read_Load_Average();
            report.Finish(context);
            if (with_json && !json.Update(report.Dump(), true, program, err) && status == 0) {
                status = 1;
            }
            if (with_csv && !csv.Close(program, err) && status == 0) {
                status = 1;
            }
        }
        return engine.Agree(status);
    };

    int status = 0;
    if (reports && (!Console(program_prefix, out, Console_Header(context), err) ||
                    (with_csv && !csv.Write(Csv_Header(table), program, err)))) {
        status = 1;
    }
    if (engine.Agree(status) != 0) {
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
        // the machine's limit at the team that ran the stepper, unpinned and pinned
        const auto measure_ceiling = [&](int team, Ceiling_Figures& figures) {
            Ceiling_Options limit;
            limit.window_s = o.ceiling_window;
            limit.min_calls = o.repeats;
            const double follicle_steps = static_cast<double>(o.steps - 1);
            for (bool pinned : {false, true}) {
                if (status != 0 || (pinned && !context.ceiling_pinned)) {
                    continue;
                }
                limit.pinned = pinned;
                const Ceiling_Result ceiling = Ceiling_Throughput(choice.step, choice.block, team, N, o.steps, limit);
                if (!ceiling.done) {
                    err << program << ceiling.failure << '\n';
                    status = 1;
                }
                (pinned ? figures.pinned_rate : figures.rate) = ceiling.follicle_calls_per_s * follicle_steps;
                if (!pinned) {
                    figures.thread_rates.clear();
                    for (double r : ceiling.thread_rates) {
                        figures.thread_rates.push_back(r * follicle_steps);
                    }
                }
            }
        };
        // A scaling run's rounds: the stepper first in the even ones, the
        // ceiling first (at the team of the round before) in the odd ones.
        const int rounds = o.scaling ? o.rounds : 1;
        std::vector<Size_Result> results;
        std::vector<Ceiling_Figures> measured;
        std::vector<double> shares;
        double most_steal = -1;
        for (int round = 0; round < rounds && status == 0; ++round) {
            Size_Result result;
            Ceiling_Figures figures;
            const Cpu_Time cpu_before = Read_Cpu_Time();
            const bool ceiling_first = o.scaling && reports && round % 2 == 1;
            if (ceiling_first) {
                measure_ceiling(results.back().threads, figures);
            }
            if (!engine.Time(o, choice, N, t, result, err, progress)) {
                return finish(1);
            }
            all_valid = all_valid && result.valid;
            busiest = std::max(busiest, result.threads);
            if (reports) {
                if (result.threads != t && warned.insert({t, result.threads}).second) {
                    err << program << "warning: " << t << " thread" << (t == 1 ? "" : "s") << " asked for, "
                        << result.threads << " ran (N = " << N << "; "
                        << (t > Usable_Cpus() ? "a parallel call runs at most the " + std::to_string(Usable_Cpus()) +
                                                    " CPUs this process may use"
                                              : std::string("a population of fewer blocks than threads, or threads "
                                                            "that the system refused to create"))
                        << "); the rows report the threads that ran\n";
                }
                if (o.scaling) {
                    if (!ceiling_first) {
                        measure_ceiling(result.threads, figures);
                    }
                    const Cpu_Share cpu = Share_Between(cpu_before, Read_Cpu_Time());
                    figures.steal = cpu.known ? cpu.steal : -1;
                    figures.load = Read_Load_Average().one;
                    most_steal = std::max(most_steal, figures.steal);
                }
            }
            shares.push_back(figures.rate > 0 ? result.follicle_steps_per_s / figures.rate : 0);
            results.push_back(result);
            measured.push_back(figures);
        }
        // the round of the median share (of two middle ones, the lower)
        std::vector<std::size_t> order(results.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return shares[a] < shares[b]; });
        const std::size_t median = order.empty() ? 0 : order[(order.size() - 1) / 2];
        Size_Result result = results.empty() ? Size_Result{} : results[median];
        Ceiling_Figures figures = measured.empty() ? Ceiling_Figures{} : measured[median];
        if (rounds > 1) {
            figures.steal = most_steal;  // the largest of the rounds
            figures.round_shares = shares;
        }
        if (o.scaling && reports && k == 0) {
            one_thread_ms = result.total_ms;
        }
        if (reports && status == 0) {
            const Report_Row row = Make_Report_Row(result, one_thread_ms, figures);
            report.Add(row);
            // a finished size is recorded in the files even when the console failed
            const bool console_ok = Console(program_prefix, out, Console_Line(row, table), err);
            if ((with_csv && !csv.Write(Csv_Line(row, table), program, err)) ||
                (with_json && json.Due() && !json.Update(report.Dump(), false, program, err)) || !console_ok) {
                status = 1;
            }
        }
        if (engine.Agree(status) != 0) {
            return finish(1);
        }
    }
    status = finish(all_valid ? 0 : 3);
    if (reports) {
        Warn_About_Load(program_prefix, context.load_end, busiest * processes_here, "at the end", err);
        if (status == 3) {
            err << program << "some sizes failed their validation\n";
        }
    }
    return status;
}

int Run_Sweep_Tool(const Sweep_Options& o, std::ostream& out, std::ostream& err, Stepper replacement) {
    Local_Engine engine;
    return Run_Sweep(o, Choose_Stepper(o, replacement), engine, out, err);
}

} // namespace follicle
