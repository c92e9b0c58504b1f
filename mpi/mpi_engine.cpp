#include "mpi/mpi_engine.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <numeric>
#include <ostream>

#include "driver/ceiling.hpp"
#include "integrators/parallel_steppers.hpp"
#include "mpi/population_split.hpp"
#include "mpi/rank_sync.hpp"

namespace follicle {

namespace {

// One call of the plan's stepper on a, and its time in ns.
double Advance_Ns(const Size_Plan& plan, Population_Arrays& a) {
    const auto begin = std::chrono::steady_clock::now();
    Advance(plan.choice, plan.threads, a, plan.options.steps);
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
}

// Fixed-size records for the gathers of what each rank knows of itself.
struct Rank_Record {
    char host[MPI_MAX_PROCESSOR_NAME + 1];
    long cpus, peak_rss_kb;
};

} // namespace

long Peak_Rss_Kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;  // KiB on Linux
}

Mpi_Engine::Mpi_Engine(MPI_Comm comm, const Mpi_Options& options, const Stepper_Choice& choice,
                       long peak_rss_start_kb, Call_Watchdog* watchdog)
    : comm_(comm), options_(options), peak_rss_start_kb_(peak_rss_start_kb), watchdog_(watchdog) {
    MPI_Comm_rank(comm_, &rank_);
    MPI_Comm_size(comm_, &ranks_);
    who_.program = "follicle-sweep-mpi";
    who_.place = "rank " + std::to_string(rank_) + " of " + std::to_string(ranks_);
    std::vector<int> blocks(static_cast<std::size_t>(ranks_));
    Watch watch(watchdog_, "the agreement on the block");
    MPI_Allgather(&choice.block, 1, MPI_INT, blocks.data(), 1, MPI_INT, comm_);
    block_ = Common_Block(blocks);
}

int Mpi_Engine::Agree(int status) {
    return Rank_0_Status(comm_, watchdog_, status);
}

void Mpi_Engine::Describe(Run_Context& c) {
    Rank_Record mine{};
    int length = 0;
    MPI_Get_processor_name(mine.host, &length);
    mine.cpus = Usable_Cpus();
    mine.peak_rss_kb = peak_rss_start_kb_;
    std::vector<Rank_Record> all(static_cast<std::size_t>(ranks_));
    Watch watch(watchdog_, "the gather of the ranks' hosts");
    MPI_Gather(&mine, sizeof mine, MPI_BYTE, all.data(), sizeof mine, MPI_BYTE, 0, comm_);

    c.job.mpi = true;
    c.job.scale = options_.weak ? "weak" : "strong";
    c.job.balance = options_.split() == Balance::Rate ? "rate" : "equal";
    c.job.bound = options_.bound;
    char library[MPI_MAX_LIBRARY_VERSION_STRING + 1] = {};
    MPI_Get_library_version(library, &length);
    c.job.library = std::string(library, static_cast<std::size_t>(std::max(0, length)));
    c.job.library.erase(c.job.library.find_last_not_of(std::string("\n\0", 2)) + 1);
    int major = 0, minor = 0;
    MPI_Get_version(&major, &minor);
    c.job.standard = std::to_string(major) + "." + std::to_string(minor);
    c.job.ranks.clear();
    if (rank_ == 0) {
        for (const Rank_Record& r : all) {
            c.job.ranks.push_back({r.host, static_cast<int>(r.cpus), r.peak_rss_kb});
        }
    }
}

void Mpi_Engine::Finish(Run_Context& c) {
    long mine = Peak_Rss_Kb();
    std::vector<long> all(static_cast<std::size_t>(ranks_));
    Watch watch(watchdog_, "the final gather of the ranks' memory");
    MPI_Gather(&mine, 1, MPI_LONG, all.data(), 1, MPI_LONG, 0, comm_);
    for (std::size_t r = 0; r < c.job.ranks.size() && r < all.size(); ++r) {
        c.job.ranks[r].peak_rss_end_kb = all[r];
    }
}

bool Mpi_Engine::Warm_Slice(const Size_Plan& plan, const char* purpose, std::ostream& err, Population_Arrays& a) {
    const Population_Slice& slice = plan.slice;
    const bool ok = a.Allocate(slice.count);
    if (!ok) {
        err << who_.Prefix() << who_.place << ": cannot allocate the arrays of its " << slice.count
            << " follicles for " << purpose << " (" << 24 * slice.count << " bytes)\n";
    }
    if (!Watching(watchdog_, "the allocation", slice.N, [&] { return All_Ranks(comm_, ok); })) {
        return false;
    }
    Start_Values(plan.options, slice, a);
    Refill_Stim(a);
    Advance(plan.choice, plan.threads, a, plan.options.steps);  // pages, threads and caches, as before the timed calls
    return true;
}

bool Mpi_Engine::Split(const Size_Plan& plan, std::ostream& err, std::vector<Population_Slice>& slices) {
    const std::int64_t N = plan.slice.N;  // per rank with --scale weak
    slices = options_.weak ? Split_Per_Rank(N, ranks_) : Split_Equal(N, block_, ranks_);
    if (options_.weak || options_.split() == Balance::Equal || ranks_ == 1) {
        return true;
    }
    Size_Plan equal = plan;
    equal.slice = slices[static_cast<std::size_t>(rank_)];
    double rate = 0;
    {
        Population_Arrays a;
        if (!Warm_Slice(equal, "the calibration", err, a)) {
            return false;
        }
        // every rank at once, as in the timed calls: the least of three
        double best_ns = std::numeric_limits<double>::infinity();
        for (int c = 0; c < 3; ++c) {
            Watching(watchdog_, "the calibration", N, [this] { return MPI_Barrier(comm_); });
            best_ns = std::min(best_ns, Advance_Ns(plan, a));
        }
        rate = a.N > 0 && best_ns > 0 ? static_cast<double>(a.N) / best_ns : 0;
    }
    std::vector<double> rates(static_cast<std::size_t>(ranks_));
    Watch watch(watchdog_, "the split's gather", N);
    MPI_Gather(&rate, 1, MPI_DOUBLE, rates.data(), 1, MPI_DOUBLE, 0, comm_);
    // rank 0 decides, so that every rank holds the same split
    static_assert(sizeof(Population_Slice) == 3 * sizeof(std::int64_t), "a slice is sent as three int64_t");
    if (rank_ == 0) {
        slices = Split_By_Weights(N, block_, rates);
    }
    MPI_Bcast(slices.data(), 3 * ranks_, MPI_INT64_T, 0, comm_);
    return true;
}

bool Mpi_Engine::Bound(const Size_Plan& plan, std::ostream& err, double& bound_ms) {
    Population_Arrays a;
    if (!Warm_Slice(plan, "the bound", err, a)) {
        return false;
    }
    // one common start, then the same calls as the timed ones, Stim refilled
    // before each outside their time, with no barrier and no reduction until
    // the end; a rank's time is the sum of its calls' times
    Watch watch(watchdog_, "the bound", plan.slice.N, plan.options.repeats + 2);
    MPI_Barrier(comm_);
    double inside_ns = 0, slowest_ns = 0;
    for (int r = 0; r < plan.options.repeats; ++r) {
        Refill_Stim(a);
        inside_ns += Advance_Ns(plan, a);
    }
    MPI_Allreduce(&inside_ns, &slowest_ns, 1, MPI_DOUBLE, MPI_MAX, comm_);
    bound_ms = slowest_ns / 1e6;
    return true;
}

// The throughput ceiling of the same ranks on the same CPUs: every rank's
// threads step private parts of its slice, all ranks at once over one
// window, and each thread counts what it completes over its own time inside
// the stepper. The job's ceiling is the sum of every rank's. The plan's
// threads are the team that ran this rank's calls.
bool Mpi_Engine::Ceiling(const Size_Plan& plan, std::ostream& err, Size_Result& row) {
    const Sweep_Options& o = plan.options;
    const Population_Slice& slice = plan.slice;
    Ceiling_Result mine;
    mine.done = slice.count == 0;  // an empty slice has no part of the ceiling
    Watch watch(watchdog_, "the ceiling", slice.N, o.repeats + 2, 2 * o.ceiling_window);
    MPI_Barrier(comm_);
    if (slice.count > 0) {
        mine = Ceiling_Throughput(plan.choice.step, plan.choice.block,
                                  static_cast<int>(std::min<std::int64_t>(plan.threads, slice.count)), slice.count,
                                  o.steps, Ceiling_Options{o.ceiling_window, o.repeats});
        if (!mine.done) {
            err << who_.Prefix() << who_.place << ": " << mine.failure << '\n';
        }
    }
    if (!All_Ranks(comm_, mine.done)) {
        return false;
    }
    // every rank's rate and steal, on every rank: the ceiling is the sum of
    // the rates, its steal the largest
    const double rate = mine.follicle_calls_per_s * static_cast<double>(o.steps - 1);
    const double steal = mine.cpu.known ? mine.cpu.steal : -1.0;
    row.ceiling_rank_rates.assign(static_cast<std::size_t>(ranks_), 0.0);
    MPI_Allgather(&rate, 1, MPI_DOUBLE, row.ceiling_rank_rates.data(), 1, MPI_DOUBLE, comm_);
    MPI_Allreduce(&steal, &row.ceiling_steal, 1, MPI_DOUBLE, MPI_MAX, comm_);
    row.ceiling_rate = std::accumulate(row.ceiling_rank_rates.begin(), row.ceiling_rank_rates.end(), 0.0);
    return true;
}

void Mpi_Engine::Combine(Size_Result& row, const std::vector<Population_Slice>& slices, double own_ns) {
    // every rank's own sum of its calls, without the waits: what sets a
    // rank apart over the whole run, beside the calls' slowest
    row.rank_total_ms.assign(static_cast<std::size_t>(rank_ == 0 ? ranks_ : 0), 0.0);
    const double own_ms = own_ns / 1e6;
    Watch watch(watchdog_, "the gathers of the row", row.N);
    MPI_Gather(&own_ms, 1, MPI_DOUBLE, row.rank_total_ms.data(), 1, MPI_DOUBLE, 0, comm_);
    // The digest is a sum modulo 2^64; summed in 32-bit halves, MPI's sum of
    // unsigned integers never overflows. Beside them, the subnormal values.
    std::uint64_t sums[3] = {row.digest & 0xffffffffu, row.digest >> 32,
                             static_cast<std::uint64_t>(row.subnormal_values)};
    MPI_Allreduce(MPI_IN_PLACE, sums, 3, MPI_UINT64_T, MPI_SUM, comm_);
    row.digest = sums[0] + (sums[1] << 32);
    row.subnormal_values = static_cast<std::int64_t>(sums[2]);
    int least[2] = {row.valid ? 1 : 0, row.threads};
    MPI_Allreduce(MPI_IN_PLACE, least, 2, MPI_INT, MPI_MIN, comm_);
    row.valid = least[0] == 1;
    row.threads = least[1];
    row.ranks = ranks_;
    row.slices.clear();
    for (const Population_Slice& s : slices) {
        row.slices.push_back(s.count);
    }
}

bool Mpi_Engine::Time(const Size_Plan& whole, Size_Result& row, std::ostream& err) {
    Size_Plan plan = whole;
    std::vector<Population_Slice> slices;
    if (!Split(plan, err, slices)) {
        return false;
    }
    plan.slice = slices[static_cast<std::size_t>(rank_)];
    Rank_Sync sync(comm_, watchdog_, whole.slice.N, whole.options.repeats);
    if (!Time_Size(plan, row, err, sync, who_)) {
        return false;
    }
    Size_Plan team = plan;
    team.threads = row.threads;  // this rank's, for its part of the ceiling
    sync.Validated();
    Combine(row, slices, sync.Own_Ns());
    row.sync_us = sync.Sync_Cost_Us();
    return !options_.bound || (Bound(plan, err, row.bound_ms) && Ceiling(team, err, row));
}

} // namespace follicle
