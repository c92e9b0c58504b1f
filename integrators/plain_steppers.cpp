// The reference order of operations: one follicle at a time, every operation
// scalar. This file is built without auto-vectorisation, so that it stays
// the plain baseline against which the fast steppers are measured and
// compared bit for bit.
#include "integrators/euler_scheme.hpp"
#include "integrators/follicle_loop.hpp"
#include "integrators/rk4_scheme.hpp"
#include "integrators/steppers.hpp"
#include "model/fp_environment.hpp"

namespace follicle {

void Step_RK4_Plain(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                    const float* Stim) {
    const Ieee_Environment environment;
    Advance_One_At_A_Time<RK4_Scheme>(N, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim);
}

void Step_Euler_Plain(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                      const float* Stim) {
    const Ieee_Environment environment;
    Advance_One_At_A_Time<Euler_Scheme>(N, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim);
}

} // namespace follicle
