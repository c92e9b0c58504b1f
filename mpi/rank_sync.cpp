#include "mpi/rank_sync.hpp"

#include <algorithm>
#include <chrono>

namespace follicle {

namespace {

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

} // namespace

bool All_Ranks(MPI_Comm comm, bool ok) {
    int all = ok ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &all, 1, MPI_INT, MPI_MIN, comm);
    return all == 1;
}

int Rank_0_Status(MPI_Comm comm, Call_Watchdog* watchdog, int status) {
    Watch watch(watchdog, "the agreement on rank 0's status");
    MPI_Bcast(&status, 1, MPI_INT, 0, comm);
    return status;
}

Rank_Sync::Rank_Sync(MPI_Comm comm, Call_Watchdog* watchdog, std::int64_t N, int repeats)
    : comm_(comm), watchdog_(watchdog), call_{"call", N, 0, repeats} {
    MPI_Comm_size(comm_, &ranks_);
    MPI_Op_create(&Combine_Times, 1, &times_op_);
}

Rank_Sync::~Rank_Sync() {
    MPI_Op_free(&times_op_);
}

Call_Times Rank_Sync::Reduce(double ns) {
    double mine[3] = {ns, ns, ns}, all[3] = {ns, ns, ns};
    MPI_Allreduce(mine, all, 3, MPI_DOUBLE, times_op_, comm_);
    return {all[0], all[1], all[2] / ranks_};
}

bool Rank_Sync::Complete() {
    if (!pending_) {
        return false;
    }
    pending_ = false;
    times_.push_back(Reduce(pending_ns_));
    return true;
}

bool Rank_Sync::All(bool ok) {
    const bool all = Watching(watchdog_, "the allocation", call_.N, [&] { return All_Ranks(comm_, ok); });
    all_at_ = std::chrono::steady_clock::now();
    return all;
}

void Rank_Sync::Before_Call() {
    if (watchdog_ != nullptr) {
        if (++call_.call == 1) {
            // the start values and the warm-up, at least as long as a call:
            // the limit knows a call before the first is timed
            watchdog_->Call_Done(std::chrono::duration<double>(std::chrono::steady_clock::now() - all_at_).count());
        }
        watchdog_->Arm(call_);
    }
    if (!Complete()) {
        MPI_Barrier(comm_);
    }
}

void Rank_Sync::After_Call(double ns) {
    if (watchdog_ != nullptr) {
        watchdog_->Disarm(ns / 1e9);
    }
    own_ns_ += ns;
    pending_ns_ = ns;
    pending_ = true;
}

std::vector<Call_Times> Rank_Sync::Take_Times() {
    Watch watch(watchdog_, "the reduction of the last call", call_.N);
    Complete();
    taken_at_ = std::chrono::steady_clock::now();
    return Call_Sync::Take_Times();
}

void Rank_Sync::Validated() {
    if (watchdog_ != nullptr) {
        watchdog_->Call_Done(std::chrono::duration<double>(std::chrono::steady_clock::now() - taken_at_).count());
    }
}

// The period of back-to-back reductions, not a single one's time: ranks in
// lockstep alternate reductions that end at once (the others' messages are
// already there) with reductions that wait for them, so that on a slow link
// a single reduction's median can be either. A block's mean is the period;
// the median of the blocks keeps one disturbed block out.
double Rank_Sync::Sync_Cost_Us() {
    constexpr int Blocks = 15, Per_Block = 10;
    std::vector<double> us;
    Watch watch(watchdog_, "the synchronisation's cost", call_.N);
    for (int k = 0; k < Blocks; ++k) {
        const auto begin = std::chrono::steady_clock::now();
        for (int r = 0; r < Per_Block; ++r) {
            Reduce(0);
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count() /
                     Per_Block);
    }
    std::nth_element(us.begin(), us.begin() + Blocks / 2, us.end());
    return us[Blocks / 2];
}

} // namespace follicle
