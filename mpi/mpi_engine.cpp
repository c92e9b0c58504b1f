#include "mpi/mpi_engine.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <ostream>

#include "driver/ceiling.hpp"
#include "integrators/parallel_steppers.hpp"
#include "mpi/population_split.hpp"

namespace follicle {

namespace {

using Clock = std::chrono::steady_clock;

double Since_Ns(Clock::time_point begin) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begin).count());
}

// The reduction of one call's times: each rank contributes {t, t, t}, and
// the result is {slowest, fastest, sum}.
void Combine_Times(void* in, void* inout, int* length, MPI_Datatype*) {
    const double* a = static_cast<const double*>(in);
    double* b = static_cast<double*>(inout);
    for (int k = 0; k + 2 < *length; k += 3) {
        b[k] = std::max(a[k], b[k]);
        b[k + 1] = std::min(a[k + 1], b[k + 1]);
        b[k + 2] = a[k + 2] + b[k + 2];
    }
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
                       long peak_rss_start_kb)
    : comm_(comm), options_(options), peak_rss_start_kb_(peak_rss_start_kb) {
    MPI_Comm_rank(comm_, &rank_);
    MPI_Comm_size(comm_, &ranks_);
    who_.program = "follicle-sweep-mpi";
    who_.place = "rank " + std::to_string(rank_) + " of " + std::to_string(ranks_);
    MPI_Op_create(&Combine_Times, 1, &times_op_);
    std::vector<int> blocks(static_cast<std::size_t>(ranks_));
    int own = choice.block;
    MPI_Allgather(&own, 1, MPI_INT, blocks.data(), 1, MPI_INT, comm_);
    block_ = Common_Block(blocks);
}

Mpi_Engine::~Mpi_Engine() {
    if (times_op_ != MPI_OP_NULL) {
        MPI_Op_free(&times_op_);
    }
}

int Mpi_Engine::Agree(int status) {
    MPI_Bcast(&status, 1, MPI_INT, 0, comm_);
    return status;
}

bool Mpi_Engine::All(bool ok) {
    int all = ok ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &all, 1, MPI_INT, MPI_MIN, comm_);
    return all == 1;
}

Call_Times Mpi_Engine::Reduce_Times(double ns) {
    double mine[3] = {ns, ns, ns}, all[3] = {ns, ns, ns};
    MPI_Allreduce(mine, all, 3, MPI_DOUBLE, times_op_, comm_);
    return {all[0], all[1], all[2] / ranks_};
}

std::vector<double> Mpi_Engine::Synchronise() {
    Finish_Sends();  // the last call's follicles sent away have arrived
    if (!pending_) {
        MPI_Barrier(comm_);
        return {};
    }
    pending_ = false;
    if (!moving_) {
        times_.push_back(Reduce_Times(pending_ns_));
        return {};
    }
    const double mine[2] = {pending_ns_, pending_step_ns_};
    std::vector<double> all(2 * static_cast<std::size_t>(ranks_));
    MPI_Allgather(mine, 2, MPI_DOUBLE, all.data(), 2, MPI_DOUBLE, comm_);
    Call_Times t{0, std::numeric_limits<double>::infinity(), 0};
    std::vector<double> step_ns;
    for (int r = 0; r < ranks_; ++r) {
        t.slowest_ns = std::max(t.slowest_ns, all[2 * r]);
        t.fastest_ns = std::min(t.fastest_ns, all[2 * r]);
        t.mean_ns += all[2 * r] / ranks_;
        step_ns.push_back(all[2 * r + 1]);
    }
    times_.push_back(t);
    return step_ns;
}

std::int64_t Mpi_Engine::Room(const Population_Slice& slice) {
    return moving_ ? split_.most[static_cast<std::size_t>(rank_)] : slice.count;
}

double Mpi_Engine::Before_Call(Population_Arrays& a) {
    const std::vector<double> step_ns = Synchronise();
    moving_ns_ = 0;
    if (moving_ && !step_ns.empty()) {
        const std::vector<Follicle_Move> moves = Plan_Moves(split_, Call_Pace{counts_, step_ns});
        if (!moves.empty()) {
            const Clock::time_point begin = Clock::now();
            Move(a, moves);
            moving_ns_ = Since_Ns(begin);
        }
    }
    return moving_ns_;
}

void Mpi_Engine::After_Call(double ns) {
    own_calls_ns_ += ns;
    pending_ns_ = ns;
    pending_step_ns_ = ns - moving_ns_;
    pending_ = true;
}

std::vector<Call_Times> Mpi_Engine::Take_Times() {
    if (pending_) {
        Synchronise();
    }
    moving_ns_ = 0;
    return Call_Sync::Take_Times();
}

std::vector<Mpi_Engine::Segment> Mpi_Engine::Runs_In(std::int64_t at, std::int64_t count) const {
    std::vector<Segment> runs;
    for (const Segment& s : segments_) {
        const std::int64_t begin = std::max(at, s.at), end = std::min(at + count, s.at + s.count);
        if (begin < end) {
            runs.push_back({begin, s.first + (begin - s.at), end - begin});
        }
    }
    return runs;
}

void Mpi_Engine::Pack(const Population_Arrays& a, std::int64_t at, std::int64_t count, Parcel& parcel) const {
    for (const Segment& s : Runs_In(at, count)) {
        parcel.segments.push_back(s);
        for (int k = 0; k < 6; ++k) {
            parcel.values.insert(parcel.values.end(), a.array(k) + s.at, a.array(k) + s.at + s.count);
        }
    }
}

std::vector<Mpi_Engine::Parcel> Mpi_Engine::Exchange(const std::vector<Parcel>& out) {
    const std::size_t P = static_cast<std::size_t>(ranks_);
    // how many runs and values go to each rank; a rank gives and takes at
    // most 2^24 follicles, so each count fits an int
    std::vector<int> sizes(2 * P), incoming(2 * P);
    for (std::size_t q = 0; q < P; ++q) {
        sizes[2 * q] = static_cast<int>(3 * out[q].segments.size());
        sizes[2 * q + 1] = static_cast<int>(out[q].values.size());
    }
    MPI_Alltoall(sizes.data(), 2, MPI_INT, incoming.data(), 2, MPI_INT, comm_);
    std::vector<int> send_runs(P), send_run_at(P), recv_runs(P), recv_run_at(P);
    std::vector<int> send_values(P), send_value_at(P), recv_values(P), recv_value_at(P);
    std::vector<std::int64_t> runs_out, runs_in;
    std::vector<float> values_out, values_in;
    for (std::size_t q = 0; q < P; ++q) {
        send_runs[q] = sizes[2 * q];
        send_run_at[q] = static_cast<int>(runs_out.size());
        for (const Segment& s : out[q].segments) {
            runs_out.insert(runs_out.end(), {s.at, s.first, s.count});
        }
        send_values[q] = sizes[2 * q + 1];
        send_value_at[q] = static_cast<int>(values_out.size());
        values_out.insert(values_out.end(), out[q].values.begin(), out[q].values.end());
        recv_runs[q] = incoming[2 * q];
        recv_run_at[q] = q == 0 ? 0 : recv_run_at[q - 1] + recv_runs[q - 1];
        recv_values[q] = incoming[2 * q + 1];
        recv_value_at[q] = q == 0 ? 0 : recv_value_at[q - 1] + recv_values[q - 1];
    }
    runs_in.resize(static_cast<std::size_t>(recv_run_at[P - 1] + recv_runs[P - 1]));
    values_in.resize(static_cast<std::size_t>(recv_value_at[P - 1] + recv_values[P - 1]));
    MPI_Alltoallv(runs_out.data(), send_runs.data(), send_run_at.data(), MPI_INT64_T, runs_in.data(),
                  recv_runs.data(), recv_run_at.data(), MPI_INT64_T, comm_);
    MPI_Alltoallv(values_out.data(), send_values.data(), send_value_at.data(), MPI_FLOAT, values_in.data(),
                  recv_values.data(), recv_value_at.data(), MPI_FLOAT, comm_);
    std::vector<Parcel> in(P);
    for (std::size_t q = 0; q < P; ++q) {
        for (int k = 0; k < recv_runs[q]; k += 3) {
            const std::int64_t* run = runs_in.data() + recv_run_at[q] + k;
            in[q].segments.push_back({run[0], run[1], run[2]});
        }
        in[q].values.assign(values_in.begin() + recv_value_at[q],
                            values_in.begin() + recv_value_at[q] + recv_values[q]);
    }
    return in;
}

void Mpi_Engine::Move(Population_Arrays& a, const std::vector<Follicle_Move>& moves) {
    // Point to point, straight from the givers' arrays into the takers':
    // each giver sends its last follicles (six arrays and the runs they
    // form) to each of its takers in turn, and steps the rest at once; its
    // sends complete before the next call's plan. Each taker asks for them
    // after its own, steps its own, and then the newcomers (Arrivals).
    std::int64_t end = a.N, at = a.N;
    for (const Follicle_Move& m : moves) {
        const int count = static_cast<int>(m.count);  // within the bounds: at most 2^24
        if (m.from == rank_) {
            end -= m.count;
            std::vector<std::int64_t> runs;
            for (const Segment& s : Runs_In(end, m.count)) {
                runs.insert(runs.end(), {s.first, s.count});
            }
            runs_sent_.push_back(std::move(runs));  // a list: it stays where it is while it is sent
            sends_.emplace_back();
            MPI_Isend(runs_sent_.back().data(), static_cast<int>(runs_sent_.back().size()), MPI_INT64_T, m.to, 0,
                      comm_, &sends_.back());
            for (int k = 0; k < 6; ++k) {
                sends_.emplace_back();
                MPI_Isend(a.array(k) + end, count, MPI_FLOAT, m.to, 1 + k, comm_, &sends_.back());
            }
        } else if (m.to == rank_) {
            for (int k = 0; k < 6; ++k) {
                receives_.emplace_back();
                MPI_Irecv(a.array(k) + at, count, MPI_FLOAT, m.from, 1 + k, comm_, &receives_.back());
            }
            arriving_.push_back({m.from, at});
            at += m.count;
        }
        counts_[static_cast<std::size_t>(m.from)] -= m.count;
        counts_[static_cast<std::size_t>(m.to)] += m.count;
        moved_ += m.count;
    }
    // what left: the runs beyond the new end
    while (!segments_.empty() && segments_.back().at >= end) {
        segments_.pop_back();
    }
    if (!segments_.empty()) {
        segments_.back().count = std::min(segments_.back().count, end - segments_.back().at);
    }
    a.N = end;
}

std::int64_t Mpi_Engine::Arrivals(Population_Arrays& a) {
    if (arriving_.empty()) {
        return 0;
    }
    const Clock::time_point begin = Clock::now();
    const std::int64_t here = a.N;
    // the runs of what came, one message from each giver
    for (const Arrival& r : arriving_) {
        MPI_Status status;
        MPI_Probe(r.from, 0, comm_, &status);
        int length = 0;
        MPI_Get_count(&status, MPI_INT64_T, &length);
        std::vector<std::int64_t> runs(static_cast<std::size_t>(length));
        MPI_Recv(runs.data(), length, MPI_INT64_T, r.from, 0, comm_, MPI_STATUS_IGNORE);
        std::int64_t place = r.at;
        for (std::size_t k = 0; k + 1 < runs.size(); k += 2) {
            if (!segments_.empty() && segments_.back().at + segments_.back().count == place &&
                segments_.back().first + segments_.back().count == runs[k]) {
                segments_.back().count += runs[k + 1];
            } else {
                segments_.push_back({place, runs[k], runs[k + 1]});
            }
            place += runs[k + 1];
        }
        a.N = place;
    }
    MPI_Waitall(static_cast<int>(receives_.size()), receives_.data(), MPI_STATUSES_IGNORE);
    receives_.clear();
    arriving_.clear();
    moving_ns_ += Since_Ns(begin);  // waiting, not stepping
    return a.N - here;
}

void Mpi_Engine::Finish_Sends() {
    MPI_Waitall(static_cast<int>(sends_.size()), sends_.data(), MPI_STATUSES_IGNORE);
    sends_.clear();
    runs_sent_.clear();
}

void Mpi_Engine::After_Calls(Population_Arrays& a) {
    if (!moving_) {
        return;
    }
    const Population_Slice& mine = home_[static_cast<std::size_t>(rank_)];
    if (moved_ > 0) {  // the same on every rank: every rank knows every plan
        // every run that is not at its place in its home slice goes home,
        // cut where the home slices meet
        std::vector<Parcel> out(static_cast<std::size_t>(ranks_));
        for (const Segment& s : segments_) {
            for (std::int64_t done = 0; done < s.count;) {
                const std::int64_t first = s.first + done;
                std::size_t owner = 0;
                while (home_[owner].first + home_[owner].count <= first) {
                    ++owner;
                }
                const std::int64_t count = std::min(s.count - done, home_[owner].first + home_[owner].count - first);
                if (static_cast<int>(owner) != rank_ || s.at + done != first - mine.first) {
                    Pack(a, s.at + done, count, out[owner]);
                }
                done += count;
            }
        }
        const std::vector<Parcel> in = Exchange(out);
        for (const Parcel& p : in) {
            std::size_t value = 0;
            for (const Segment& s : p.segments) {
                for (int k = 0; k < 6; ++k) {
                    std::copy(p.values.begin() + static_cast<std::ptrdiff_t>(value),
                              p.values.begin() + static_cast<std::ptrdiff_t>(value + s.count),
                              a.array(k) + (s.first - mine.first));
                    value += static_cast<std::size_t>(s.count);
                }
            }
        }
    }
    a.N = mine.count;  // counts_ keeps where the calls left every rank, for the row
}

void Mpi_Engine::Describe(Run_Context& c) {
    Rank_Record mine{};
    int length = 0;
    MPI_Get_processor_name(mine.host, &length);
    mine.cpus = Usable_Cpus();
    mine.peak_rss_kb = peak_rss_start_kb_;
    std::vector<Rank_Record> all(static_cast<std::size_t>(ranks_));
    MPI_Gather(&mine, sizeof mine, MPI_BYTE, all.data(), sizeof mine, MPI_BYTE, 0, comm_);

    c.job.mpi = true;
    c.job.scale = options_.weak ? "weak" : "strong";
    const Balance balance = options_.split();
    c.job.balance = balance == Balance::Rate ? "rate" : balance == Balance::Equal ? "equal" : "dynamic";
    c.job.bound = options_.bound;
    char library[MPI_MAX_LIBRARY_VERSION_STRING + 1] = {};
    MPI_Get_library_version(library, &length);
    c.job.library = std::string(library, static_cast<std::size_t>(std::max(0, length)));
    while (!c.job.library.empty() && (c.job.library.back() == '\n' || c.job.library.back() == '\0')) {
        c.job.library.pop_back();
    }
    int major = 0, minor = 0;
    MPI_Get_version(&major, &minor);
    c.job.standard = std::to_string(major) + "." + std::to_string(minor);
    c.job.ranks.clear();
    if (rank_ == 0) {
        for (const Rank_Record& r : all) {
            Rank_Context k;
            k.host = std::string(r.host);
            k.cpus = static_cast<int>(r.cpus);
            k.peak_rss_start_kb = r.peak_rss_kb;
            c.job.ranks.push_back(k);
        }
    }
}

void Mpi_Engine::Finish(Run_Context& c) {
    long mine = Peak_Rss_Kb();
    std::vector<long> all(static_cast<std::size_t>(ranks_));
    MPI_Gather(&mine, 1, MPI_LONG, all.data(), 1, MPI_LONG, 0, comm_);
    for (std::size_t r = 0; r < c.job.ranks.size() && r < all.size(); ++r) {
        c.job.ranks[r].peak_rss_end_kb = all[r];
    }
}

bool Mpi_Engine::Calibrate(const Sweep_Options& o, const Stepper_Choice& choice, std::int64_t N, int threads,
                           std::ostream& err, std::vector<Population_Slice>& slices) {
    const std::vector<Population_Slice> equal = Split_Equal(N, block_, ranks_);
    const Population_Slice& mine = equal[static_cast<std::size_t>(rank_)];
    double rate = 0;
    {
        Population_Arrays a;
        const bool ok = a.Allocate(mine.count);
        if (!ok) {
            err << who_.Prefix() << who_.place << ": cannot allocate the arrays of its " << mine.count
                << " follicles for the calibration (" << 24 * mine.count << " bytes)\n";
        }
        if (!All(ok)) {
            return false;
        }
        Start_Values(o, mine, a);
        Refill_Stim(a);
        Advance(choice, threads, a, o.steps);  // pages, threads and caches, as before the timed calls
        // every rank at once, as in the timed calls: the least of three
        double best_ns = std::numeric_limits<double>::infinity();
        for (int c = 0; c < 3; ++c) {
            MPI_Barrier(comm_);
            const Clock::time_point begin = Clock::now();
            Advance(choice, threads, a, o.steps);
            best_ns = std::min(best_ns, Since_Ns(begin));
        }
        rate = mine.count > 0 && best_ns > 0 ? static_cast<double>(mine.count) / best_ns : 0;
    }
    std::vector<double> rates(static_cast<std::size_t>(ranks_));
    MPI_Gather(&rate, 1, MPI_DOUBLE, rates.data(), 1, MPI_DOUBLE, 0, comm_);
    // rank 0 decides, so that every rank holds the same split
    std::vector<std::int64_t> edges(2 * static_cast<std::size_t>(ranks_));
    if (rank_ == 0) {
        const std::vector<Population_Slice> split = Split_By_Weights(N, block_, rates);
        for (int r = 0; r < ranks_; ++r) {
            edges[2 * r] = split[r].first;
            edges[2 * r + 1] = split[r].count;
        }
    }
    MPI_Bcast(edges.data(), 2 * ranks_, MPI_INT64_T, 0, comm_);
    slices.clear();
    for (int r = 0; r < ranks_; ++r) {
        slices.push_back({N, edges[2 * r], edges[2 * r + 1]});
    }
    return true;
}

bool Mpi_Engine::Bound(const Sweep_Options& o, const Stepper_Choice& choice, const Population_Slice& slice,
                       int threads, std::ostream& err, double& bound_ms) {
    Population_Arrays a;
    const bool ok = a.Allocate(slice.count);
    if (!ok) {
        err << who_.Prefix() << who_.place << ": cannot allocate the arrays of its " << slice.count
            << " follicles for the bound (" << 24 * slice.count << " bytes)\n";
    }
    if (!All(ok)) {
        return false;
    }
    Start_Values(o, slice, a);
    Refill_Stim(a);
    Advance(choice, threads, a, o.steps);
    // one common start, then the same calls as the timed ones, Stim refilled
    // before each outside their time, with no barrier and no reduction until
    // the end; a rank's time is the sum of its calls' times
    MPI_Barrier(comm_);
    double inside_ns = 0;
    for (int r = 0; r < o.repeats; ++r) {
        Refill_Stim(a);
        const Clock::time_point begin = Clock::now();
        Advance(choice, threads, a, o.steps);
        inside_ns += Since_Ns(begin);
    }
    bound_ms = Reduce_Times(inside_ns).slowest_ns / 1e6;
    return true;
}

// The throughput ceiling of the same ranks on the same CPUs: every rank's
// threads step private parts of its slice, all ranks at once over one
// window, and each thread counts what it completes over its own time inside
// the stepper. The job's ceiling is the sum of every rank's. `threads` is the
// team that ran this rank's calls.
bool Mpi_Engine::Ceiling(const Sweep_Options& o, const Stepper_Choice& choice, const Population_Slice& slice,
                         int threads, std::ostream& err, Size_Result& row) {
    Ceiling_Options limit;
    limit.window_s = o.ceiling_window;
    limit.min_calls = o.repeats;
    Ceiling_Result mine;
    MPI_Barrier(comm_);
    if (slice.count > 0) {
        mine = Ceiling_Throughput(choice.step, choice.block, static_cast<int>(std::min<std::int64_t>(threads, slice.count)),
                                  slice.count, o.steps, limit);
        if (!mine.done) {
            err << who_.Prefix() << who_.place << ": " << mine.failure << '\n';
        }
    } else {
        mine.done = true;
    }
    if (!All(mine.done)) {
        return false;
    }
    // every rank's rate and steal, on every rank: the ceiling is the sum of
    // the rates, its steal the largest
    const double figures[2] = {mine.follicle_calls_per_s * static_cast<double>(o.steps - 1),
                               mine.cpu.known ? mine.cpu.steal : -1.0};
    std::vector<double> all(2 * static_cast<std::size_t>(ranks_));
    MPI_Allgather(figures, 2, MPI_DOUBLE, all.data(), 2, MPI_DOUBLE, comm_);
    row.ceiling_rank_rates.clear();
    row.ceiling_rate = 0;
    row.ceiling_steal = -1;
    for (int r = 0; r < ranks_; ++r) {
        row.ceiling_rank_rates.push_back(all[2 * r]);
        row.ceiling_rate += all[2 * r];
        row.ceiling_steal = std::max(row.ceiling_steal, all[2 * r + 1]);
    }
    return true;
}

// What a call pays for its synchronisation: one reduction that is also the
// next call's barrier, the median of many, with nothing between them.
double Mpi_Engine::Sync_Cost_Us() {
    constexpr int Rounds = 31;
    std::vector<double> us;
    for (int k = 0; k < Rounds; ++k) {
        After_Call(0);
        const Clock::time_point begin = Clock::now();
        Synchronise();
        us.push_back(Since_Ns(begin) / 1e3);
    }
    Take_Times();
    std::nth_element(us.begin(), us.begin() + Rounds / 2, us.end());
    return us[Rounds / 2];
}

bool Mpi_Engine::Time(const Sweep_Options& o, const Stepper_Choice& choice, std::int64_t size, int threads,
                      Size_Result& row, std::ostream& err, bool progress) {
    const Balance balance = options_.split();
    std::vector<Population_Slice> slices;
    if (options_.weak) {
        slices = Split_Per_Rank(size, ranks_);
    } else if (ranks_ > 1 && (balance == Balance::Rate || balance == Balance::Dynamic)) {
        if (!Calibrate(o, choice, size, threads, err, slices)) {
            return false;
        }
    } else {
        slices = Split_Equal(size, block_, ranks_);
    }
    const Population_Slice& mine = slices[static_cast<std::size_t>(rank_)];
    moving_ = (balance == Balance::Dynamic || balance == Balance::Dynamic_From_Equal) && !options_.weak && ranks_ > 1;
    home_ = slices;
    split_ = Moving_Split{};
    split_.block = block_;
    split_.tolerance = Moving_Tolerance(ranks_);
    counts_.clear();
    for (const Population_Slice& s : slices) {
        const Moving_Bounds bounds = moving_ ? Bounds_Of(s.count, block_) : Moving_Bounds{s.count, s.count};
        split_.least.push_back(bounds.least);
        split_.most.push_back(bounds.most);
        counts_.push_back(s.count);
    }
    segments_ = {{0, mine.first, mine.count}};
    moved_ = 0;
    own_calls_ns_ = 0;
    if (!Time_Size(o, choice, mine, threads, row, err, progress, *this, who_)) {
        moving_ = false;
        return false;
    }
    row.moved_follicles = moved_;
    row.final_slices = counts_;
    // every rank's own sum of its calls, without the waits: what sets a
    // rank apart over the whole run, beside the calls' slowest
    row.rank_total_ms.assign(static_cast<std::size_t>(rank_ == 0 ? ranks_ : 0), 0.0);
    const double own_ms = own_calls_ns_ / 1e6;
    MPI_Gather(&own_ms, 1, MPI_DOUBLE, row.rank_total_ms.data(), 1, MPI_DOUBLE, 0, comm_);
    // The digest is a sum modulo 2^64; summed in 32-bit halves, MPI's sum of
    // unsigned integers never overflows.
    std::uint64_t halves[2] = {row.digest & 0xffffffffu, row.digest >> 32};
    MPI_Allreduce(MPI_IN_PLACE, halves, 2, MPI_UINT64_T, MPI_SUM, comm_);
    row.digest = halves[0] + (halves[1] << 32);
    const int own_team = row.threads;  // this rank's, for its part of the ceiling
    int least[2] = {row.valid ? 1 : 0, row.threads};
    MPI_Allreduce(MPI_IN_PLACE, least, 2, MPI_INT, MPI_MIN, comm_);
    row.valid = least[0] == 1;
    row.threads = least[1];
    row.ranks = ranks_;
    row.slices.clear();
    for (const Population_Slice& s : slices) {
        row.slices.push_back(s.count);
    }
    row.sync_us = Sync_Cost_Us();  // with a moving split, its gather of every rank's times
    moving_ = false;
    if (options_.bound && (!Bound(o, choice, mine, threads, err, row.bound_ms) ||
                           !Ceiling(o, choice, mine, own_team, err, row))) {
        return false;
    }
    return true;
}

} // namespace follicle
