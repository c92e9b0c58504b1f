// The period of back-to-back reductions of the kind follicle-sweep-mpi makes
// after every timed call (MPI_Allreduce of three doubles, a commutative user
// operation), for tools/slow-network-bench.py, which builds it with mpicxx.
//
// A rank's single reduction can end at once when its partners' messages
// have already arrived: over a link of one-way latency L, two ranks in
// lockstep alternate calls of about 0 and 2L, so that the median of single
// calls may be either mode. What a call costs the lockstep is the period:
// the time of many calls over their count. On a shared machine a rank that
// loses its CPU stretches a few calls by far more than a call, so the calls
// run in blocks, and the period is rank 0's median block time over the
// calls of a block (within a lockstep every rank's block takes the same
// time, give or take one call).
//
//   slow-network-bench-period [BLOCKS [CALLS]]   (default 31 blocks of 10 calls)
//
// Rank 0 prints "PERIOD_US MEDIAN_US": the period, and its own median call.
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Largest(void* in, void* inout, int* length, MPI_Datatype*) {
    const double* a = static_cast<const double*>(in);
    double* b = static_cast<double*>(inout);
    for (int k = 0; k < *length; ++k) {
        b[k] = std::max(a[k], b[k]);
    }
}

} // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    const int blocks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    const int calls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    MPI_Op op;
    MPI_Op_create(&Largest, 1, &op);
    double mine[3] = {1.0 * rank, 2.0, 3.0}, all[3] = {};
    // the connections open on first use
    for (int k = 0; k < 10; ++k) {
        MPI_Allreduce(mine, all, 3, MPI_DOUBLE, op, MPI_COMM_WORLD);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    std::vector<double> us, periods;
    for (int b = 0; b < blocks; ++b) {
        const double start = MPI_Wtime();
        for (int k = 0; k < calls; ++k) {
            const double begin = MPI_Wtime();
            MPI_Allreduce(mine, all, 3, MPI_DOUBLE, op, MPI_COMM_WORLD);
            us.push_back(1e6 * (MPI_Wtime() - begin));
        }
        periods.push_back(1e6 * (MPI_Wtime() - start) / calls);
    }
    std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
    std::nth_element(periods.begin(), periods.begin() + blocks / 2, periods.end());
    if (rank == 0) {
        std::printf("%.2f %.2f\n", periods[blocks / 2], us[us.size() / 2]);
    }
    MPI_Op_free(&op);
    MPI_Finalize();
    return 0;
}
