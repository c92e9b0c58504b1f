// The Runge-Kutta stepper's block loop for one instruction set, in a unit of
// its own so that the path's RK4_OPTIONS (cmake/vector_paths.cmake) reach its
// blocks out of phase and nothing else (the rest is in vector_path.cpp).
#include "integrators/follicle_loop.hpp"
#include "integrators/path_blocks.hpp"
#include "integrators/rk4_scheme.hpp"
#include "model/fp_environment.hpp"

namespace follicle {
inline namespace FOLLICLE_TARGET {

void Step_RK4_In_Blocks(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                        const float* Stim) {
    const Ieee_Environment environment;
    Advance_In_Blocks<RK4_Scheme, Native_Floats, Block_Vectors, Advance_RK4_Rest>(N, I, Tg_Free, Tg_Iod, T4, Diam,
                                                                                   steps, Stim);
}

} // namespace FOLLICLE_TARGET
} // namespace follicle
