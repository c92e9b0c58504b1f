// The Euler stepper's block loop for one instruction set, what the
// Runge-Kutta stepper's blocks out of phase leave (its loop is in
// rk4_path.cpp), and the path's entry. This file is compiled
// once per vector path, with the definitions and compiler flags of
// the path's entry in the registry (cmake/vector_paths.cmake); everything it
// instantiates lives in the path's own namespace (model/kernel.hpp), and
// only the path's entry is visible under a name of its own.
#include "integrators/euler_scheme.hpp"
#include "integrators/follicle_loop.hpp"
#include "integrators/path_blocks.hpp"
#include "integrators/path_entries.hpp"
#include "integrators/rk4_scheme.hpp"
#include "model/fp_environment.hpp"

namespace follicle {
inline namespace FOLLICLE_TARGET {

void Advance_RK4_Rest(std::int64_t i, std::int64_t count, float* I, float* Tg_Free, float* Tg_Iod, float* T4,
                      float* Diam, int steps, const float* Stim, float h) {
    Advance_Rest<RK4_Scheme, Native_Floats, Block_Vectors>(i, count, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim, h);
}

namespace {

void Step_Euler_In_Blocks(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                          const float* Stim) {
    const Ieee_Environment environment;
    Advance_In_Blocks<Euler_Scheme, Native_Floats, Euler_Block_Vectors>(N, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim);
}

} // namespace
} // namespace FOLLICLE_TARGET

// Constant-initialised: no code of this path's runs to set it up.
extern const Vector_Path FOLLICLE_PATH_ENTRY(FOLLICLE_TARGET);
const Vector_Path FOLLICLE_PATH_ENTRY(FOLLICLE_TARGET) = {
    FOLLICLE_PATH_NAME(FOLLICLE_TARGET), Vector_Lanes, Block_Vectors, false, Step_RK4_In_Blocks, Step_Euler_In_Blocks,
    FOLLICLE_PATH_FEATURES, Euler_Block_Vectors};

} // namespace follicle
