#pragma once

namespace follicle {

// Hardware vectors of follicles per block of the fast steppers: enough that
// the long dependency chain of one step (a division in every rate) is
// interleaved with independent chains of other follicles.
#ifndef FOLLICLE_BLOCK_VECTORS
#define FOLLICLE_BLOCK_VECTORS 3
#endif
constexpr int Block_Vectors = FOLLICLE_BLOCK_VECTORS;

} // namespace follicle
