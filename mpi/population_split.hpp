// How one size's population is split over the ranks of a job: contiguous
// slices in rank order, so that rank r's follicles keep their global
// indices (and the digest does not depend on the split).
#pragma once

#include <cstdint>
#include <vector>

#include "driver/sweep_runner.hpp"

namespace follicle {

// Strong scaling, N follicles in all: whole blocks of `block` follicles
// (the last one may be partial), as evenly as whole blocks allow.
std::vector<Population_Slice> Split_Equal(std::int64_t N, int block, int ranks);

// Strong scaling in whole blocks, rank r's share in proportion to
// weights[r] (its rate); a weight that is not positive and finite counts
// as the mean of the others, and if none is, the split is equal.
std::vector<Population_Slice> Split_By_Weights(std::int64_t N, int block, const std::vector<double>& weights);

// Weak scaling: `size` follicles per rank, a population of ranks x size.
std::vector<Population_Slice> Split_Per_Rank(std::int64_t size, int ranks);

// The split that follows the calls (--balance dynamic): after each call,
// follicles move from the ranks that took longer than their share to those
// that were quicker, in whole blocks, so that the next call's times even
// out at the rates the last call showed. Each rank's count stays within
// its bounds.
struct Follicle_Move {
    int from = 0, to = 0;
    std::int64_t count = 0;
};

struct Moving_Split {
    std::vector<std::int64_t> least, most;  // each rank's bounds
    int block = 1;
    double tolerance = 0.1;    // no move while the slowest rank is within this of the even time (a job's: Moving_Tolerance)
    double shortest_ns = 1e6;  // nor after a call this short: a move would cost more than it wins
};

// How far above the even time the slowest of `ranks` ranks may be before
// follicles move. A rank's pace jitters from one call to the next, and even
// when the split is even the slowest of P ranks lies about sqrt(2 ln P)
// times that jitter above their mean; a move on it chases noise, costs the
// move and leaves the next call no better. So the tolerance grows with the
// ranks: 0.075 sqrt(2 ln P), 8.8 % at 2 ranks, 11 % at 3, 17.5 % at 15, 28 %
// at 1000. The constant is where a wider tolerance stops paying: fewer
// moves, each of which stalls the calls, against a slowest rank left further
// above the even time (the runs that chose it: docs/measurements.md, "The
// dynamic split's tolerance").
double Moving_Tolerance(int ranks);

// The bounds of a rank whose slice has `home` follicles: it may give away
// seven eighths of them (a rank on a CPU that has turned slow keeps enough
// to show its pace) and take in half as many again, in whole blocks, and
// at most 2^24 follicles either way, so that every message stays within
// an MPI count.
struct Moving_Bounds {
    std::int64_t least = 0, most = 0;
};
Moving_Bounds Bounds_Of(std::int64_t home, int block);

// What every rank did in one call: its follicles, and its time of
// stepping them (ns).
struct Call_Pace {
    std::vector<std::int64_t> counts;
    std::vector<double> step_ns;
};

// The moves after a call, the same on every rank: none unless the call
// was uneven (every time positive and finite, the slowest at least
// shortest_ns and above the tolerance over what every rank at its own rate
// would take for an even share of the time). Each rank's rate counts
// within half and twice the median rank's, so that a rank the host held
// back for part of a call does not give away all it may. The moves go from
// each rank that has more than its rate's share to the ranks below
// theirs, in rank order on both sides.
std::vector<Follicle_Move> Plan_Moves(const Moving_Split& split, const Call_Pace& last);

// The least common multiple of the ranks' blocks: a slice of whole blocks
// for every one of them.
int Common_Block(const std::vector<int>& blocks);

} // namespace follicle
