// follicle-sweep-mpi: follicle-sweep over the ranks of an MPI job.
// `mpirun -n 4 follicle-sweep-mpi --help` lists the options.
#include <mpi.h>
#include <unistd.h>

#include <exception>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "driver/result_file.hpp"
#include "driver/sweep.hpp"
#include "model/fp_environment.hpp"
#include "driver/sweep_tool.hpp"
#include "mpi/mpi_engine.hpp"
#include "mpi/rank_sync.hpp"
#include "mpi/option_agreement.hpp"

using namespace follicle;

namespace {

constexpr const char* Program = "follicle-sweep-mpi";

// follicle-sweep's table, its help in the words of a job, with the options
// of the job. --scaling and --rounds stay in it, to be refused with a
// reason, except in the table of --help.
std::vector<Option> Mpi_Option_Table(Sweep_Options& o, Mpi_Options& m, bool for_help = false) {
    std::vector<Option> table;
    for (Option& option : Sweep_Option_Table(o)) {
        if (for_help && (option.name == "--scaling" || option.name == "--rounds")) {
            continue;
        }
        if (option.name == "--ceiling-window") {
            option.help = {"the window of --bound's ceiling: at least S seconds,", "0 < S <= 3600, and R calls of every thread"};
        } else if (option.name == "--threads") {
            option.help = {"threads per call in each rank, N >= 1; all: every CPU the", "rank may run on"};
        } else if (option.name == "--sizes") {
            option.help = {"population sizes, in all (--scale strong) or per rank", "(--scale weak)"};
        } else if (option.name == "--output") {
            table.push_back(Choice_Option("--scale", {"strong", "weak"}, "",
                                          {"strong: each size split over the ranks in whole blocks;",
                                           "weak: each rank steps a size of its own, the population",
                                           "is ranks x size (default strong)"},
                                          [&m](std::size_t k) { m.weak = k == 1; }));
            table.push_back(Choice_Option("--balance", {"rate", "equal"}, "",
                                          {"the strong split: by each rank's rate, measured by an",
                                           "untimed calibration per size, or equal (default rate)"},
                                          [&m](std::size_t k) {
                                              m.balance = k == 0 ? Balance::Rate : Balance::Equal;
                                          }));
            table.push_back(Flag_Option("--bound",
                                        {"after each size, the slowest-rank bound: the same calls",
                                         "with one common start and no barrier or reduction between;",
                                         "and the ranks' throughput ceiling: each rank's threads on",
                                         "private parts of its slice over one window, the sum of", "their rates"},
                                        m.bound, true));
            table.push_back(Call_Timeout_Option(m.call_timeout));
        }
        table.push_back(option);
    }
    return table;
}

std::string Mpi_Help() {
    Sweep_Options o;
    Mpi_Options m;
    return Format_Help(
        "mpirun -n RANKS follicle-sweep-mpi [options]",
        "Times a stepper of the follicle model over the ranks of an MPI job: every timed call runs\n"
        "between a barrier and a reduction, its time the slowest rank's. Each rank validates its\n"
        "slice against the plain stepper; the digest of the final state is reduced over the ranks\n"
        "and equals follicle-sweep's for the same population. Rank 0 writes every output.\n",
        Help_Of(Mpi_Option_Table(o, m, true)),
        "Exit status, the same on every rank: 0 done, 1 a write, an allocation or a thread failed,\n"
        "2 a bad option or ranks that differ, 3 a size failed its validation; the job's 4: a call\n"
        "or a collective exceeded the watchdog's limit (--call-timeout).\n");
}

// The watchdog's end of a job: the message whole on standard error, then
// the job ended, from the watchdog's thread. Where the library offers less
// than MPI_THREAD_MULTIPLE, Open MPI's abort still works: it goes to the
// launcher through PMIx, whose calls are thread-safe, and leaves the main
// thread's communication alone.
[[noreturn]] void End_The_Job(const std::string& message) {
    const std::string line = message + "\n";
    Write_All(STDERR_FILENO, line);
    MPI_Abort(MPI_COMM_WORLD, 4);
    _exit(4);
}

// What may differ between the ranks: the files that rank 0 alone writes,
// and each rank's own limit.
bool Per_Rank(const Option& option) {
    return option.name == "--output" || option.name == "--json" || option.name == "--json-format" ||
           option.name == Call_Timeout_Name;
}

int Run(const std::vector<std::string>& args, int rank, int ranks, long peak_rss_start_kb) {
    Sweep_Options options;
    Mpi_Options m;
    std::string error;
    std::map<std::string, std::string> given;
    const std::vector<Option> table = Recording_Values(Mpi_Option_Table(options, m), given);
    Parse_Result parsed = Parse_Sweep_Options(args, options, error, Program, table);
    if (parsed == Parse_Result::Run && (options.scaling || (m.weak && m.balance))) {
        error = std::string(Program) + (options.scaling ? ": --scaling is not offered here: the launcher sets the "
                                                          "ranks (mpirun -n RANKS), and tools/mpi_scaling.py runs 1, "
                                                          "2, 4, ... ranks"
                                                        : ": --balance applies to --scale strong: with --scale weak "
                                                          "every rank's size is given");
        parsed = Parse_Result::Bad;
    }
    const std::string place = std::string(Program) + ": rank " + std::to_string(rank) + " of " + std::to_string(ranks);
    Call_Watchdog watchdog(place, parsed == Parse_Result::Bad ? 0 : m.call_timeout, End_The_Job);
    // Every rank parses the same arguments, but a path may be offered on
    // one rank's CPU and not on another's: the ranks agree, and the first
    // rank that refused says why.
    int first_bad = parsed == Parse_Result::Bad ? rank : ranks;
    Watching(&watchdog, "the start-up agreement", -1, [&] {
        return MPI_Allreduce(MPI_IN_PLACE, &first_bad, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    });
    if (first_bad < ranks) {
        if (rank == first_bad) {
            std::cerr << error << " (see " << Program << " --help)\n";
        }
        return 2;
    }
    // before any collective that the options shape
    const char* mode =
        parsed == Parse_Result::Help ? "--help" : parsed == Parse_Result::Version ? "--version" : "a sweep";
    if (!Watching(&watchdog, "the start-up agreement", -1, [&] {
            return Ranks_Agree(MPI_COMM_WORLD, Run_Text(table, given, mode, Per_Rank), place, std::cerr);
        })) {
        return 2;
    }
    if (parsed != Parse_Result::Run) {
        // --help and --version on rank 0: a text on standard output that must arrive
        const std::string text = parsed == Parse_Result::Help ? Mpi_Help() : Sweep_Version(Program);
        const int status = rank != 0 || Write_Console(std::string(Program) + ": ", std::cout, text, std::cerr) ? 0 : 1;
        return Rank_0_Status(MPI_COMM_WORLD, &watchdog, status);
    }
    const Stepper_Choice choice = Choose_Stepper(options);
    Mpi_Engine engine(MPI_COMM_WORLD, m, choice, peak_rss_start_kb, &watchdog);
    return Run_Engine_Sweep(options, choice, engine, std::cout, std::cerr);
}

} // namespace

int main(int argc, char** argv) {
    Prepare_Standard_Streams();
    Use_Ieee_Environment_From_Now();
    // The pool's threads step the slice and the main thread calls MPI; the
    // watchdog's thread may call MPI_Abort while the main thread waits in a
    // collective, which MPI_THREAD_MULTIPLE makes legal (it costs the
    // per-call reduction nothing measurable: docs/cluster.md).
    int provided = 0;
    if (MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided) != MPI_SUCCESS) {
        std::cerr << Program << ": MPI could not start\n";
        return 1;
    }
    const long peak_rss_start_kb = Peak_Rss_Kb();
    int rank = 0, ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    int status = 1;
    try {
        status = Run(std::vector<std::string>(argv + 1, argv + argc), rank, ranks, peak_rss_start_kb);
    } catch (const std::exception& e) {
        // the other ranks may be waiting in a collective: the job ends here
        std::cerr << Program << ": rank " << rank << " of " << ranks << ": " << e.what() << '\n';
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
    MPI_Finalize();
    return status;
}
