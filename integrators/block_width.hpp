#pragma once

#include "integrators/lanes.hpp"

namespace follicle {

// Follicles per block of the fast steppers: a few hardware vectors' worth,
// so that the long dependency chain of one step (a division in every rate)
// is interleaved with independent chains of other follicles.
#ifndef FOLLICLE_BLOCK_VECTORS
#define FOLLICLE_BLOCK_VECTORS 3
#endif
constexpr int Block_Vectors = FOLLICLE_BLOCK_VECTORS;

} // namespace follicle
