// follicle-sweep-mpi's engine: each size of the sweep over the ranks of an
// MPI job. The population is split into contiguous slices (strong scaling:
// the sizes are totals, split in whole blocks, evenly or by each rank's
// measured rate; weak scaling: the sizes are per rank); each rank makes,
// steps, validates and digests its own slice, and no rank ever holds the
// whole population. Every timed call starts after a barrier and its times
// are reduced over the ranks; its time is the slowest rank's. Rank 0
// reports.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "driver/sweep_tool.hpp"
#include "mpi/population_split.hpp"

namespace follicle {

// The strong split (--balance): by each rank's measured rate; equal; or
// by rate, then following the calls. Dynamic_From_Equal, for tests, is a
// split that follows the calls from the equal one, without a calibration.
enum class Balance { Rate, Equal, Dynamic, Dynamic_From_Equal };

struct Mpi_Options {
    bool weak = false;               // --scale strong|weak
    std::optional<Balance> balance;  // --balance rate|equal|dynamic, if given
    bool bound = false;              // --bound
    Balance split() const { return balance.value_or(Balance::Rate); }
};

class Mpi_Engine final : public Sweep_Engine, public Call_Sync {
public:
    // Collective: every rank of comm constructs it with the same options.
    // peak_rss_start_kb: this rank's peak memory before any population.
    Mpi_Engine(MPI_Comm comm, const Mpi_Options& options, const Stepper_Choice& choice, long peak_rss_start_kb);
    ~Mpi_Engine() override;
    Mpi_Engine(const Mpi_Engine&) = delete;
    Mpi_Engine& operator=(const Mpi_Engine&) = delete;

    const Speaker& Who() const override { return who_; }
    bool Reports() const override { return rank_ == 0; }
    int Agree(int status) override;
    void Describe(Run_Context& context) override;
    void Finish(Run_Context& context) override;
    bool Time(const Sweep_Options& options, const Stepper_Choice& choice, std::int64_t size, int threads,
              Size_Result& result, std::ostream& err, bool progress) override;

    // A call's reduction is the next call's barrier: one MPI_Allreduce per
    // call, which no rank leaves before every rank has entered it.
    bool All(bool ok) override;
    std::int64_t Room(const Population_Slice& slice) override;
    double Before_Call(Population_Arrays& a) override;
    std::int64_t Arrivals(Population_Arrays& a) override;
    void After_Call(double ns) override;
    std::vector<Call_Times> Take_Times() override;
    void After_Calls(Population_Arrays& a) override;

    // The block that every slice of the strong split is made of: a whole
    // number of every rank's own block.
    int block() const { return block_; }

private:
    bool Calibrate(const Sweep_Options& o, const Stepper_Choice& choice, std::int64_t N, int threads,
                   std::ostream& err, std::vector<Population_Slice>& slices);
    bool Bound(const Sweep_Options& o, const Stepper_Choice& choice, const Population_Slice& slice, int threads,
               std::ostream& err, double& bound_ms);
    bool Ceiling(const Sweep_Options& o, const Stepper_Choice& choice, const Population_Slice& slice, int threads,
                 std::ostream& err, Size_Result& row);
    double Sync_Cost_Us();
    // The slowest, fastest and mean of every rank's ns, on every rank.
    Call_Times Reduce_Times(double ns);
    // The barrier before a call: the last call's times reduced into times_
    // (with a split that follows the calls, gathered, and every rank's time
    // of stepping its follicles returned), or a plain barrier before the first.
    std::vector<double> Synchronise();

    // A run of this rank's follicles in the order of its arrays.
    struct Segment {
        std::int64_t at = 0, first = 0, count = 0;  // its place in the arrays, its first global index
    };
    // Follicles on their way to one rank: their runs and their six values.
    struct Parcel {
        std::vector<Segment> segments;
        std::vector<float> values;
    };
    // The runs of this rank's follicles at [at, at + count) of its arrays.
    std::vector<Segment> Runs_In(std::int64_t at, std::int64_t count) const;
    // Adds the follicles [at, at + count) of the arrays to a parcel.
    void Pack(const Population_Arrays& a, std::int64_t at, std::int64_t count, Parcel& parcel) const;
    // Every rank sends each rank its parcel; what each rank sent this one, in rank order.
    std::vector<Parcel> Exchange(const std::vector<Parcel>& out);
    // Starts the moves of a plan: the givers' last follicles on their way
    // to the end of the takers' arrays.
    void Move(Population_Arrays& a, const std::vector<Follicle_Move>& moves);
    // Waits until the follicles this rank sent away have arrived.
    void Finish_Sends();

    MPI_Comm comm_;
    int rank_ = 0, ranks_ = 1;
    Mpi_Options options_;
    int block_ = 1;
    long peak_rss_start_kb_ = 0;
    Speaker who_;
    MPI_Op times_op_ = MPI_OP_NULL;
    bool pending_ = false;  // a call's time not yet reduced
    double pending_ns_ = 0;
    // the split that follows the calls, during a size's calls
    bool moving_ = false;
    Moving_Split split_;
    std::vector<Population_Slice> home_;  // where the follicles are before and after the calls
    std::vector<std::int64_t> counts_;    // every rank's follicles now
    std::vector<Segment> segments_;       // this rank's, in the order of its arrays
    double moving_ns_ = 0;                // the call's own move
    double pending_step_ns_ = 0;          // the call's time without it
    std::int64_t moved_ = 0;              // follicles moved over the size's calls
    // the moves under way: this rank's sends (with the runs they carry) and
    // the follicles it has asked for, with where they go
    struct Arrival {
        int from;
        std::int64_t at;
    };
    std::vector<MPI_Request> sends_, receives_;
    std::list<std::vector<std::int64_t>> runs_sent_;
    std::vector<Arrival> arriving_;
    double own_calls_ns_ = 0;  // this rank's own times of the size's timed calls, summed
};

// This process's peak resident memory so far, in KiB.
long Peak_Rss_Kb();

} // namespace follicle
