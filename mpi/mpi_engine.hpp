// follicle-sweep-mpi's engine: each size of the sweep over the ranks of an
// MPI job. The population is split into contiguous slices (strong scaling:
// the sizes are totals, split in whole blocks, evenly or by each rank's
// measured rate; weak scaling: the sizes are per rank); each rank makes,
// steps, validates and digests its own slice, and no rank ever holds the
// whole population. The calls are synchronised and timed by a Rank_Sync;
// rank 0 reports.
#pragma once

#include <mpi.h>

#include <optional>
#include <vector>

#include "driver/sweep_tool.hpp"
#include "mpi/call_watchdog.hpp"

namespace follicle {

// The strong split (--balance): by each rank's measured rate, or equal.
enum class Balance { Rate, Equal };

struct Mpi_Options {
    bool weak = false;               // --scale strong|weak
    std::optional<Balance> balance;  // --balance rate|equal, if given
    bool bound = false;              // --bound
    double call_timeout = 0;         // --call-timeout S; 0: the watchdog's adaptive limit
    Balance split() const { return balance.value_or(Balance::Rate); }
};

class Mpi_Engine final : public Sweep_Engine {
public:
    // Collective: every rank of comm constructs it with the same options.
    // peak_rss_start_kb: this rank's peak memory before any population. A
    // watchdog, if given, watches every call and collective.
    Mpi_Engine(MPI_Comm comm, const Mpi_Options& options, const Stepper_Choice& choice, long peak_rss_start_kb,
               Call_Watchdog* watchdog = nullptr);

    bool Reports() const override { return rank_ == 0; }
    int Agree(int status) override;
    void Describe(Run_Context& context) override;
    void Finish(Run_Context& context) override;
    bool Time(const Size_Plan& whole, Size_Result& result, std::ostream& err) override;

private:
    // The slices of a size: per rank, equal, or by the rates of an untimed
    // calibration that rank 0 turns into the split.
    bool Split(const Size_Plan& plan, std::ostream& err, std::vector<Population_Slice>& slices);
    // This rank's slice allocated, given its start values and stepped by
    // one untimed call; false on every rank when one cannot allocate it.
    bool Warm_Slice(const Size_Plan& plan, const char* purpose, std::ostream& err, Population_Arrays& a);
    // The whole population's row from every rank's: the digest, the
    // validity and the team over the ranks, every rank's own time and slice.
    void Combine(Size_Result& row, const std::vector<Population_Slice>& slices, double own_ns);
    bool Bound(const Size_Plan& plan, std::ostream& err, double& bound_ms);
    bool Ceiling(const Size_Plan& plan, std::ostream& err, Size_Result& row);

    MPI_Comm comm_;
    int rank_ = 0, ranks_ = 1;
    Mpi_Options options_;
    int block_ = 1;  // of every slice of the strong split: a whole number of every rank's own block
    long peak_rss_start_kb_ = 0;
    Call_Watchdog* watchdog_;
};

// This process's peak resident memory so far, in KiB.
long Peak_Rss_Kb();

} // namespace follicle
