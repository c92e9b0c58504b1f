// The runner of follicle-sweep and follicle-sweep-mpi: for one population
// size, this process's slice, an untimed warm-up call, the timed calls, the
// validation of a sample against the plain stepper and the digest of the
// final state. What several processes do around the calls is the caller's
// Call_Sync.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/sweep_options.hpp"
#include "integrators/steppers.hpp"
#include "model/workload.hpp"

namespace follicle {

struct Stepper_Choice {
    std::string path;     // "avx512", ..., "plain"
    int lanes = 1;
    int block = 1;        // follicles per block
    Stepper step = nullptr;
    Stepper plain = nullptr;
};

// The stepper that the options name; replacement, if given, replaces it (for tests).
Stepper_Choice Choose_Stepper(const Sweep_Options& options, Stepper replacement = nullptr);

// The six arrays of one population (or of one process's slice of it).
struct Population_Arrays {
    std::unique_ptr<float[]> I, Tg_Free, Tg_Iod, T4, Diam, Stim;
    std::int64_t N = 0;

    // false when any of them cannot be had
    bool Allocate(std::int64_t n);
    float* array(int k) const;  // 0 I, 1 Tg_Free, 2 Tg_Iod, 3 T4, 4 Diam, 5 Stim
};

// A population that the ceiling and the benchmarks step as follicle-sweep
// steps a size: runs of Calls_Per_Size calls, each from the same start values
// (diameters sampled once). Left to run for thousands of calls, Tg_Free
// decays into subnormal numbers, which no size of the program reaches and
// which would time the processor's slow path instead.
class Restartable_Population {
public:
    // The arrays, their start values and Stim; false when they cannot be had.
    bool Allocate(std::int64_t n);
    void Restart();  // the start values again, and a new run
    // Whether the next call would be the first of a new run.
    bool Run_Over() const { return calls_ >= Calls_Per_Size; }
    // Restarts when the run is over; Stim anew if `refill` (as follicle-sweep between its calls).
    void Before_Call(bool refill = false);

    Population_Arrays arrays;

private:
    std::unique_ptr<float[]> start_diam_;
    int calls_ = 0;
};

// The follicles [first, first + count) of a population of N that one
// process holds; a single process holds them all.
struct Population_Slice {
    std::int64_t N = 0, first = 0, count = 0;
};

// Advances the arrays on this thread: Step_Population, whose pieces of
// whole blocks a float N counts exactly.
void Step_In_Chunks(Stepper step, int block, const Population_Arrays& a, int steps);

// The start values of a slice: its diameters (from the seed when the
// options give one, so that they are the same whatever the split; fresh
// random ones otherwise) and the concentrations derived from them.
void Start_Values(const Sweep_Options& options, const Population_Slice& slice, const Population_Arrays& a);

// Stim anew, outside any timing, before each call.
void Refill_Stim(const Population_Arrays& a);
// One call of the chosen stepper over the arrays on `threads` threads;
// returns the team that ran it.
int Advance(const Stepper_Choice& choice, int threads, const Population_Arrays& a, int steps);

// The result of one timed size (or one thread count of a scaling run). In
// an MPI job, the whole population's: the time of a call is the slowest
// rank's, and the digest, the team and the validity are over every rank.
struct Size_Result {
    std::int64_t N = 0;
    int threads_requested = 1;
    int threads = 1;        // the team that ran the calls (the smallest seen)
    double total_ms = 0, min_ms = 0, median_ms = 0, ns_per_follicle_step = 0, follicle_steps_per_s = 0;
    std::vector<double> call_ms;   // each timed call's time, in order
    std::int64_t subnormal_values = 0;  // of the final state's 4 N values of I, Tg_Free, Tg_Iod and T4
    bool validated = false;
    bool valid = true;
    std::uint64_t digest = 0;
    // MPI jobs only: the ranks, the sums over the calls of the fastest and
    // the mean rank's time, the cost of one barrier and reduction, the
    // slowest-rank bound (0 when not measured), the job's throughput ceiling
    // in follicle-steps per second with the largest steal of any rank's host
    // during it (0 and -1 when not measured), the slices
    int ranks = 1;
    double fastest_total_ms = 0, mean_total_ms = 0, sync_us = 0, bound_ms = 0;
    double ceiling_rate = 0, ceiling_steal = -1;
    std::vector<double> ceiling_rank_rates;  // each rank's part of the ceiling
    std::vector<double> rank_total_ms;       // each rank's own times of the calls, summed
    std::vector<std::int64_t> slices;
};

// The follicles kept aside before the first call, advanced after the timed
// calls with the plain stepper through the same calls and compared bit for
// bit: about a thousand spread over the population (the first and the last
// among them) and the last block's worth.
std::vector<std::int64_t> Validation_Sample(std::int64_t N, int block_follicles);

// The times of one call over every process that ran it.
struct Call_Times {
    double slowest_ns = 0, fastest_ns = 0, mean_ns = 0;
};

// The figures of a size from the times of its calls, a pure function of
// them: each call's slowest time, the sums of the slowest, the fastest and
// the mean process's times,
// the quickest and the median call (of an even count, the mean of the two
// middle ones) by the slowest's, and the rates of N follicles through
// `repeats` calls of steps - 1 steps each. The rest of row stays.
void Summarise_Calls(const std::vector<Call_Times>& calls, std::int64_t N, int repeats, int steps, Size_Result& row);

// The values of I, Tg_Free, Tg_Iod and T4 that are subnormal: once they
// decay into that range, every division of them costs several times as
// much on many CPUs, so that a long run's later calls slow down.
std::int64_t Subnormal_Values(const Population_Arrays& a);

// What happens around the calls of a size. In one process, nothing; in an
// MPI job, every rank's answer combined, a barrier before each timed call
// and a reduction of its times over the ranks.
class Call_Sync {
public:
    virtual ~Call_Sync() = default;
    // Whether every process can go on: false on all of them when any says false.
    virtual bool All(bool ok) { return ok; }
    // Right before a timed call.
    virtual void Before_Call() {}
    // Right after it, with this process's time of the call.
    virtual void After_Call(double ns) { times_.push_back({ns, ns, ns}); }
    // The times of the calls since the last take, in order: every process
    // calls it, so that a reduction still under way can complete.
    virtual std::vector<Call_Times> Take_Times() { return std::exchange(times_, {}); }

protected:
    std::vector<Call_Times> times_;
};

// How messages name the program and, in an MPI job, the process: "rank 1 of 4".
struct Speaker {
    std::string program = "follicle-sweep";
    std::string place;
    std::string Prefix() const { return program + ": "; }
};

// One size as one process runs it: the options and the stepper, the
// process's slice of the population, the team asked for, and whether a
// line on err follows the calls.
struct Size_Plan {
    const Sweep_Options& options;
    const Stepper_Choice& choice;
    Population_Slice slice;
    int threads = 1;
    bool progress = false;
};

// Allocates the plan's slice and its validation sample, gives it its start
// values, warms up with one untimed call, times `repeats` calls and
// validates and digests the slice. false, after a message on err from the
// process that failed, when the arrays cannot be had on some process (on
// every process: sync.All).
bool Time_Size(const Size_Plan& plan, Size_Result& result, std::ostream& err, Call_Sync& sync, const Speaker& who);

} // namespace follicle
