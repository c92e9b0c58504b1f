// The reporters of follicle-sweep and follicle-sweep-mpi: the console
// table, the CSV rows and the JSON document, all from one table of the
// rows' fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "driver/build_info.hpp"
#include "driver/machine_context.hpp"
#include "driver/sweep_options.hpp"
#include "driver/sweep_runner.hpp"

namespace follicle {

// The ranks of an MPI job, as far as they are known to the reporting rank.
struct Rank_Context {
    std::string host;
    int cpus = 1;                        // the CPUs it may run on
    long peak_rss_start_kb = 0;          // after MPI's start, before any population
    long peak_rss_end_kb = 0;            // at the end
};
struct Job_Context {
    bool mpi = false;                    // follicle-sweep-mpi
    std::string library, standard;       // "Open MPI v4.1.4, ...", "3.1"
    std::string scale, balance;          // "strong" or "weak"; "rate" or "equal"
    bool bound = false;                  // --bound
    std::vector<Rank_Context> ranks;
};

// What the run was and where: everything that the console's header and the
// JSON's context report. Constructed, it holds what the build and the
// machine tell of themselves; the rest is the run's to fill in.
struct Run_Context {
    std::string program = "follicle-sweep", version = Project_Version(), commit = Project_Commit();
    std::string date = Utc_Now(), cpu = Cpu_Model(), compiler = Compiler_Name(), flags = Build_Flags();
    std::string host = Host_Name(), executable = Executable_Path();
    int online_cpus = Online_Cpus();
    double mhz = Cpu_Mhz();
    bool cpu_scaling = Cpu_Scaling_Enabled();
    Stepper_Choice choice;  // its path, lanes and block (the scheme is the options')
    int cpus = 1;
    int threads_requested = 1;  // for --scaling the largest count
    std::vector<int> thread_counts;  // the counts a scaling run visits
    std::string thread_binding;     // how the steppers' threads are bound (Parallel_Thread_Binding)
    bool ceiling_pinned = false;    // scaling runs: whether the pinned ceiling is measured too
    Load_Average load_start, load_end;
    Sweep_Options options;
    Job_Context job;
};

// What a scaling run measures beside each row (driver/ceiling.hpp): the
// machine's limit at the row's threads in follicle-steps per second, each
// ceiling thread's share of it, the same limit with one thread pinned per
// CPU (0: not measured), the share of the machine's CPU time that the host
// took away (steal) while the row was measured (its population, its calls
// and its ceilings; negative: unknown), and the load average after them.
struct Ceiling_Figures {
    double rate = 0, pinned_rate = 0;
    std::vector<double> thread_rates;
    double steal = -1, load = -1;
    std::vector<double> round_shares;  // --rounds: each round's share of the ceiling, in order
};

// A row as it is reported: the size's result and what is derived from it.
struct Report_Row {
    Size_Result result;
    double speedup = 0, efficiency = 0;  // scaling runs, against the one-thread row
    Ceiling_Figures ceiling;
    // the ceilings against the one-thread row, and the row's own rate against the ceiling
    double ceiling_speedup = 0, pinned_ceiling_speedup = 0, share_of_ceiling = 0;
};

// Derives the scaling figures of r from the one-thread total and the ceiling.
Report_Row Make_Report_Row(const Size_Result& r, double one_thread_ms, const Ceiling_Figures& ceiling = {});

// The rows of a run: one per size, one per thread count of a scaling run,
// or one per size of an MPI job.
enum class Table { Sizes, Scaling, Ranks };
Table Table_Of(const Run_Context& context);

// "0x" and 16 hexadecimal digits
std::string Digest_Text(std::uint64_t digest);

std::string Console_Header(const Run_Context& context);
std::string Console_Line(const Report_Row& row, Table table);
std::string Csv_Header(Table table);
std::string Csv_Line(const Report_Row& row, Table table);

// The JSON's version: 2 adds call_ms and subnormal_share to the rows (a
// document without schema_version is version 1).
constexpr int Schema_Version = 2;

// The share of subnormal values in a row's final state, 0 to 1.
double Subnormal_Share(const Size_Result& r);

// The JSON document of a run, built as rows arrive: its rows, or with
// --json-format gbench Google Benchmark's benchmarks. Dump() is valid JSON
// at any time.
class Json_Report {
public:
    explicit Json_Report(const Run_Context& context);
    ~Json_Report();  // where the JSON type is whole
    void Add(const Report_Row& row);
    void Finish(const Run_Context& context);  // the load at the end
    std::string Dump() const;

private:
    void Add_Benchmark(const Report_Row& row);

    Table table_ = Table::Sizes;
    bool gbench_ = false;
    std::string stepper_;
    int families_ = 0;
    std::unique_ptr<nlohmann::ordered_json> json_;
};

} // namespace follicle
