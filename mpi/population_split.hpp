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
// out at the rates the last call showed. A rank holds between its home
// count minus its slack and its home count plus it.
struct Follicle_Move {
    int from = 0, to = 0;
    std::int64_t count = 0;
};

struct Moving_Split {
    std::vector<std::int64_t> home;   // each rank's follicles before the calls
    std::vector<std::int64_t> slack;  // how far each rank's count may move from it
    int block = 1;
    double tolerance = 0.02;          // no move while the slowest rank is within this of the even time
    double shortest_ns = 1e6;         // nor after a call this short: a move would cost more than it wins
};

// The most a rank's count moves from its home count: half of it, in whole
// blocks, and at most 2^24 follicles, so that one rank's messages stay
// within an MPI count.
std::int64_t Moving_Slack(std::int64_t home, int block);

// The moves after a call, from every rank's count and the time it took to
// step them (ns), the same on every rank: none while any time is not
// positive and finite, after a call shorter than shortest_ns, or while
// the slowest rank's time is within the
// tolerance of what every rank at its own rate would take for an even
// share of the time. The moves go from each rank that has more than its
// rate's share to the ranks below theirs, in rank order on both sides.
std::vector<Follicle_Move> Plan_Moves(const Moving_Split& split, const std::vector<std::int64_t>& counts,
                                      const std::vector<double>& step_ns);

// The least common multiple of the ranks' blocks: a slice of whole blocks
// for every one of them.
int Common_Block(const std::vector<int>& blocks);

} // namespace follicle
