// The synchronisation and the timing of one size's calls over the ranks of
// an MPI job. A call's reduction is the next call's barrier: one
// MPI_Allreduce of (slowest, fastest, sum) per call, which no rank leaves
// before every rank has entered it, so that a call pays one collective
// rather than a barrier and a reduction.
#pragma once

#include <mpi.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "driver/sweep_runner.hpp"
#include "mpi/call_watchdog.hpp"

namespace follicle {

// Whether every rank of comm can go on: false on all of them when any says false.
bool All_Ranks(MPI_Comm comm, bool ok);

// Rank 0's status, on every rank of comm, under the watchdog if one is given.
int Rank_0_Status(MPI_Comm comm, Call_Watchdog* watchdog, int status);

class Rank_Sync final : public Call_Sync {
public:
    // Collective: every rank of comm constructs it before a size's calls.
    // A watchdog, if given, watches each call of the `repeats` of size N
    // from the wait before it to its end, and each collective.
    explicit Rank_Sync(MPI_Comm comm, Call_Watchdog* watchdog = nullptr, std::int64_t N = -1, int repeats = 0);
    ~Rank_Sync() override;
    Rank_Sync(const Rank_Sync&) = delete;
    Rank_Sync& operator=(const Rank_Sync&) = delete;

    bool All(bool ok) override;
    // A barrier before the first call, the last call's reduction before the others.
    void Before_Call() override;
    void After_Call(double ns) override;
    std::vector<Call_Times> Take_Times() override;

    // After the size's validation, which the other ranks may still be
    // doing: it counts as a call of the watchdog's adaptive limit.
    void Validated();

    // This rank's own times of the calls, summed.
    double Own_Ns() const { return own_ns_; }
    // What a call pays for its synchronisation: the period of such
    // reductions with nothing between them (the median of 15 blocks of 10).
    double Sync_Cost_Us();

private:
    // The slowest, fastest and mean of every rank's ns, on every rank.
    Call_Times Reduce(double ns);
    // The last call's times reduced into times_, if they are not yet.
    bool Complete();

    MPI_Comm comm_;
    int ranks_ = 1;
    MPI_Op times_op_ = MPI_OP_NULL;
    bool pending_ = false;  // a call's time not yet reduced
    double pending_ns_ = 0;
    double own_ns_ = 0;
    Call_Watchdog* watchdog_;
    Watched call_;
    std::chrono::steady_clock::time_point all_at_{};  // before the start values and the warm-up call
    std::chrono::steady_clock::time_point taken_at_{};  // before the validation
};

} // namespace follicle
