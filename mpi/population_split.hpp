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

// The least common multiple of the ranks' blocks: a slice of whole blocks
// for every one of them.
int Common_Block(const std::vector<int>& blocks);

} // namespace follicle
