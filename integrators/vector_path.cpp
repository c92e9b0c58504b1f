// The fast steppers' block loop for one instruction set. This file is
// compiled once per vector path, with the definitions and compiler flags of
// the path's entry in the registry (cmake/vector_paths.cmake); everything it
// instantiates lives in the path's own namespace (model/kernel.hpp), and
// only the path's entry is visible under a name of its own.
#include "integrators/euler_scheme.hpp"
#include "integrators/follicle_loop.hpp"
#include "integrators/path_entries.hpp"
#include "integrators/rk4_scheme.hpp"
#include "model/fp_environment.hpp"

#if !defined(FOLLICLE_HAS_NATIVE_VECTORS)
#error "compile this file as a vector path (FOLLICLE_PATH, see cmake/vector_paths.cmake)"
#endif

namespace follicle {
inline namespace FOLLICLE_TARGET {

// Hardware vectors per block: enough that the long dependency chain of one
// step (a division in every rate) is interleaved with independent chains of
// other follicles, few enough that the block's state stays in registers.
// Each path's default is in its registry entry, chosen with
// bench/block-width-bench; FOLLICLE_BLOCK_VECTORS sets every path's.
#if defined(FOLLICLE_BLOCK_VECTORS)
constexpr int Block_Vectors = FOLLICLE_BLOCK_VECTORS;
#else
constexpr int Block_Vectors = FOLLICLE_PATH_BLOCK_VECTORS;
#endif
static_assert(Block_Vectors >= 1 && Block_Vectors <= 16, "the block loops unroll at most 16 vectors");

namespace {

void Step_RK4_In_Blocks(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                        const float* Stim) {
    const Ieee_Environment environment;
    Advance_In_Blocks<RK4_Scheme, Native_Floats, Block_Vectors>(N, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim);
}

void Step_Euler_In_Blocks(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                          const float* Stim) {
    const Ieee_Environment environment;
    Advance_In_Blocks<Euler_Scheme, Native_Floats, Block_Vectors>(N, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim);
}

} // namespace
} // namespace FOLLICLE_TARGET

// Constant-initialised: no code of this path's runs to set it up.
extern const Vector_Path FOLLICLE_PATH_ENTRY(FOLLICLE_TARGET);
const Vector_Path FOLLICLE_PATH_ENTRY(FOLLICLE_TARGET) = {
    FOLLICLE_PATH_NAME(FOLLICLE_TARGET), Vector_Lanes, Block_Vectors, false, Step_RK4_In_Blocks, Step_Euler_In_Blocks,
    FOLLICLE_PATH_FEATURES};

} // namespace follicle
