/*
 * Advances each follicle by explicit Euler steps, whole vector blocks first and the remainder
 * singly.
 */
#include "integrators/block_width.hpp"
#include "integrators/euler_scheme.hpp"
#include "integrators/follicle_loop.hpp"
#include "integrators/steppers.hpp"

namespace follicle {

void Step_Euler(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                const float* Stim) {
    // The step loop counts from 1, so steps = 10 takes nine steps of h = 0.1.
    Advance_In_Blocks<Euler_Scheme, Native_Floats, Block_Vectors>(N, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim);
}

} // namespace follicle
