// What a vector path's units share: the hardware vectors per block, and the
// Runge-Kutta stepper of the path, which a unit of its own compiles with the
// path's RK4_OPTIONS (cmake/vector_paths.cmake). Included only by units
// compiled as a vector path.
#pragma once

#include <cstdint>

#include "integrators/native_vectors.hpp"

#if !defined(FOLLICLE_HAS_NATIVE_VECTORS)
#error "compile this unit as a vector path (FOLLICLE_PATH, see cmake/vector_paths.cmake)"
#endif

namespace follicle {
inline namespace FOLLICLE_TARGET {

// Hardware vectors per block: enough that the long dependency chain of one
// step (a division in every rate) is interleaved with independent chains of
// other follicles, few enough that the block's state stays near the
// registers. Each path's default is in its registry entry, chosen with
// bench/block-width-bench; FOLLICLE_BLOCK_VECTORS sets every path's.
// Block_Vectors is the Runge-Kutta stepper's, Euler_Block_Vectors the Euler
// stepper's.
#if defined(FOLLICLE_BLOCK_VECTORS)
constexpr int Block_Vectors = FOLLICLE_BLOCK_VECTORS;
constexpr int Euler_Block_Vectors = FOLLICLE_BLOCK_VECTORS;
#else
constexpr int Block_Vectors = FOLLICLE_PATH_BLOCK_VECTORS;
constexpr int Euler_Block_Vectors = FOLLICLE_PATH_EULER_BLOCK_VECTORS;
#endif
static_assert(Block_Vectors >= 1 && Block_Vectors <= 16 && Euler_Block_Vectors >= 1 && Euler_Block_Vectors <= 16,
              "the block loops unroll at most 16 vectors");

// Step_RK4 on this path (integrators/rk4_path.cpp).
void Step_RK4_In_Blocks(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                        const float* Stim);

// What Step_RK4_In_Blocks leaves after its blocks out of phase, in blocks
// in step (integrators/vector_path.cpp, without the RK4_OPTIONS, which made
// small blocks in step slower: Advance_Rest of follicle_loop.hpp).
void Advance_RK4_Rest(std::int64_t i, std::int64_t count, float* I, float* Tg_Free, float* Tg_Iod, float* T4,
                      float* Diam, int steps, const float* Stim, float h);

} // namespace FOLLICLE_TARGET
} // namespace follicle
