#include "driver/sweep_tool.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iomanip>
#include <iostream>
#include <optional>
#include <set>
#include <utility>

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

// One round of a size: its result, its figures and its share of the ceiling.
struct Round {
    Size_Result result;
    Ceiling_Figures figures;
    double share = 0;
};

// The round of the median share of the ceiling (of two middle ones, the lower).
Round Median_Round(std::vector<Round> rounds) {
    std::sort(rounds.begin(), rounds.end(), [](const Round& a, const Round& b) { return a.share < b.share; });
    return rounds.empty() ? Round{} : rounds[(rounds.size() - 1) / 2];
}

// The processes of this job on the reporting process's machine.
int Processes_Here(const Run_Context& context) {
    const std::vector<Rank_Context>& ranks = context.job.ranks;
    const auto here = [&](const Rank_Context& r) { return r.host == ranks[0].host; };
    return !context.job.mpi || ranks.empty() ? 1 : static_cast<int>(std::count_if(ranks.begin(), ranks.end(), here));
}

// One sweep: its files, its context, and what its rows so far add up to.
// status_ is this process's: 1 once a file, a write or the ceiling failed.
class Tool_Sweep {
public:
    Tool_Sweep(const Sweep_Options& o, const Stepper_Choice& choice, Sweep_Engine& engine, std::ostream& out,
               std::ostream& err)
        : o_(o), choice_(choice), engine_(engine), out_(out), err_(err), prefix_(engine.Who().Prefix()),
          program_(prefix_.c_str()), reports_(engine.Reports()), cpus_(Usable_Cpus()),
          threads_(o.threads < 1 ? cpus_ : o.threads), progress_(reports_ && &err == &std::cerr && ::isatty(2)),
          with_csv_(reports_ && !o.output.empty()), with_json_(reports_ && !o.json.empty()) {}

    int Run() {
        if (engine_.Agree(Open_Outputs() ? 0 : 1) != 0) {
            return 1;
        }
        Describe();
        if (reports_) {
            Warn_About_Load(prefix_, context_.load_start, 0, "at the start", err_);
        }
        report_.emplace(context_);
        if (reports_ && (!Write_Console(prefix_, out_, Console_Header(context_), err_) ||
                         (with_csv_ && !csv_.Write(Csv_Header(table_), program_, err_)))) {
            status_ = 1;
        }
        if (engine_.Agree(status_) != 0) {
            return Finish(1);
        }
        const std::int64_t runs = o_.scaling ? static_cast<std::int64_t>(context_.thread_counts.size())
                                             : (std::int64_t{o_.last} - o_.first) / o_.increment + 1;
        for (std::int64_t k = 0; k < runs; ++k) {
            const std::int64_t N = o_.scaling ? o_.Largest_Size() : o_.first + k * std::int64_t{o_.increment};
            if (!Run_Size(N, o_.scaling ? context_.thread_counts[static_cast<std::size_t>(k)] : threads_, k == 0)) {
                return Finish(1);
            }
        }
        const int status = Finish(all_valid_ ? 0 : 3);
        if (reports_) {
            Warn_About_Load(prefix_, context_.load_end, busiest_ * Processes_Here(context_), "at the end", err_);
            if (status == 3) {
                err_ << program_ << "some sizes failed their validation\n";
            }
        }
        return status;
    }

private:
    // Every output is opened and checked before anything is timed or
    // truncated: a refusal of the last leaves the first as it was.
    bool Open_Outputs() {
        std::vector<File_Identity> outputs;
        if (with_csv_) {
            if (!csv_.Open(o_.output, program_, err_, {}, "the CSV file")) {
                return false;
            }
            outputs.push_back(csv_.identity());
        }
        if (with_json_ && !json_.Open(o_.json, program_, err_, outputs, "the JSON file")) {
            csv_.Remove_If_Created();  // a refused run leaves no new empty file behind
            return false;
        }
        return !with_csv_ || csv_.Truncate(program_, err_);
    }

    void Describe() {
        Run_Context& c = context_;
        c.program = engine_.Who().program;
        c.choice = choice_;
        c.cpus = cpus_;
        c.threads_requested = o_.scaling ? cpus_ : threads_;
        c.thread_binding = Parallel_Thread_Binding();
        if (o_.scaling) {
            c.thread_counts = Doubling_Thread_Counts(cpus_);
            c.ceiling_pinned = Can_Pin_Threads();
        }
        c.load_start = Read_Load_Average();
        c.options = o_;
        engine_.Describe(c);
        table_ = Table_Of(c);
    }

    // The rows finished so far reach the JSON on every way out.
    int Finish(int status) {
        engine_.Finish(context_);
        if (reports_) {
            context_.load_end = Read_Load_Average();
            report_->Finish(context_);
            const bool json_ok = !with_json_ || json_.Update(report_->Dump(), true, program_, err_);
            const bool csv_ok = !with_csv_ || csv_.Close(program_, err_);
            status = status == 0 && !(json_ok && csv_ok) ? 1 : status;
        }
        return engine_.Agree(status);
    }

    // One size: its rounds, then the row of the median one. False when the
    // sweep must stop.
    bool Run_Size(std::int64_t N, int threads, bool first) {
        const int rounds = o_.scaling ? o_.rounds : 1;
        std::vector<Round> done;
        for (int round = 0; round < rounds && status_ == 0; ++round) {
            if (!Run_Round(N, threads, round, done)) {
                return false;
            }
        }
        Round median = Median_Round(done);
        if (rounds > 1) {
            for (const Round& r : done) {
                median.figures.steal = std::max(median.figures.steal, r.figures.steal);  // the largest of the rounds
                median.figures.round_shares.push_back(r.share);
            }
        }
        if (o_.scaling && reports_ && first) {
            one_thread_ms_ = median.result.total_ms;
        }
        if (reports_ && status_ == 0) {
            Report(Make_Report_Row(median.result, one_thread_ms_, median.figures));
        }
        return engine_.Agree(status_) == 0;
    }

    // A round: the stepper's calls, and in a scaling run the ceiling beside
    // them, after them in the even rounds and before them (at the team of
    // the round before) in the odd ones. False when the calls failed.
    bool Run_Round(std::int64_t N, int threads, int round, std::vector<Round>& done) {
        Round r;
        const Cpu_Time cpu_before = Read_Cpu_Time();
        const bool ceiling_first = o_.scaling && reports_ && round % 2 == 1;
        if (ceiling_first) {
            Measure_Ceiling(N, done.back().result.threads, r.figures);
        }
        if (!engine_.Time({o_, choice_, {N, 0, N}, threads, progress_}, r.result, err_)) {
            return false;
        }
        all_valid_ = all_valid_ && r.result.valid;
        busiest_ = std::max(busiest_, r.result.threads);
        if (reports_) {
            Warn_About_Threads(N, threads, r.result.threads);
            if (o_.scaling) {
                if (!ceiling_first) {
                    Measure_Ceiling(N, r.result.threads, r.figures);
                }
                const Cpu_Share cpu = Share_Between(cpu_before, Read_Cpu_Time());
                r.figures.steal = cpu.known ? cpu.steal : -1;
                r.figures.load = Read_Load_Average().one;
            }
        }
        r.share = r.figures.rate > 0 ? r.result.follicle_steps_per_s / r.figures.rate : 0;
        done.push_back(r);
        return true;
    }

    // The machine's limit at the team that ran the stepper, unpinned and pinned.
    void Measure_Ceiling(std::int64_t N, int team, Ceiling_Figures& figures) {
        Ceiling_Options limit{o_.ceiling_window, o_.repeats};
        const double follicle_steps = static_cast<double>(o_.steps - 1);
        for (bool pinned : {false, true}) {
            if (status_ != 0 || (pinned && !context_.ceiling_pinned)) {
                continue;
            }
            limit.pinned = pinned;
            const Ceiling_Result ceiling = Ceiling_Throughput(choice_.step, choice_.block, team, N, o_.steps, limit);
            if (!ceiling.done) {
                err_ << program_ << ceiling.failure << '\n';
                status_ = 1;
            }
            (pinned ? figures.pinned_rate : figures.rate) = ceiling.follicle_calls_per_s * follicle_steps;
            if (!pinned) {
                figures.thread_rates = ceiling.thread_rates;
                for (double& r : figures.thread_rates) {
                    r *= follicle_steps;
                }
            }
        }
    }

    // Once for each pair of threads asked for and threads that ran.
    void Warn_About_Threads(std::int64_t N, int asked, int ran) {
        if (ran == asked || !warned_.insert({asked, ran}).second) {
            return;
        }
        err_ << program_ << "warning: " << asked << " thread" << (asked == 1 ? "" : "s") << " asked for, " << ran
             << " ran (N = " << N << "; "
             << (asked > Usable_Cpus() ? "a parallel call runs at most the " + std::to_string(Usable_Cpus()) +
                                             " CPUs this process may use"
                                       : std::string("a population of fewer blocks than threads, or threads "
                                                     "that the system refused to create"))
             << "); the rows report the threads that ran\n";
    }

    // A finished size is recorded in the files even when the console failed.
    void Report(const Report_Row& row) {
        if (with_json_) {  // rows are kept for the JSON alone: a sweep without one holds none
            report_->Add(row);
        }
        const bool console_ok = Write_Console(prefix_, out_, Console_Line(row, table_), err_);
        if ((with_csv_ && !csv_.Write(Csv_Line(row, table_), program_, err_)) ||
            (with_json_ && json_.Due() && !json_.Update(report_->Dump(), false, program_, err_)) || !console_ok) {
            status_ = 1;
        }
    }

    const Sweep_Options& o_;
    const Stepper_Choice& choice_;
    Sweep_Engine& engine_;
    std::ostream &out_, &err_;
    const std::string prefix_;
    const char* const program_;
    const bool reports_;
    const int cpus_, threads_;
    const bool progress_, with_csv_, with_json_;
    Result_File csv_;
    Document_File json_;
    Run_Context context_;
    Table table_ = Table::Sizes;
    std::optional<Json_Report> report_;
    int status_ = 0;
    bool all_valid_ = true;
    double one_thread_ms_ = 0;
    int busiest_ = 1;
    std::set<std::pair<int, int>> warned_;  // (asked, ran)
};

} // namespace

bool Write_Console(const std::string& prefix, std::ostream& out, const std::string& text, std::ostream& err) {
    errno = 0;
    out << text << std::flush;
    return out || Report_Failure(err, prefix.c_str(), "write to", "standard output", Error_Text(errno));
}

int Run_Engine_Sweep(const Sweep_Options& o, const Stepper_Choice& choice, Sweep_Engine& engine, std::ostream& out,
                     std::ostream& err) {
    return Tool_Sweep(o, choice, engine, out, err).Run();
}

bool Sweep_Engine::Time(const Size_Plan& plan, Size_Result& result, std::ostream& err) {
    Call_Sync alone;
    return Time_Size(plan, result, err, alone, who_);
}

int Run_Sweep_Tool(const Sweep_Options& o, std::ostream& out, std::ostream& err, Stepper replacement) {
    Sweep_Engine engine;
    return Run_Engine_Sweep(o, Choose_Stepper(o, replacement), engine, out, err);
}

} // namespace follicle
