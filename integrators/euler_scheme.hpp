// One explicit Euler step of one follicle, or of a block of follicles held
// in vector lanes, with iodide kept from going negative.
#pragma once

#include "model/kernel.hpp"

#include "integrators/follicle_state.hpp"
#include "integrators/lanes.hpp"
#include "model/rates.hpp"

namespace follicle {
inline namespace FOLLICLE_TARGET {

struct Euler_Scheme {
    template <class V>
    static FOLLICLE_INLINE void Step_One(Follicle_State<V>& f, V Stim, float h) {
        // C_new = rate(C) h + C, every rate at the start of the step
        // I_new < 0 becomes 0; -0.0 and NaN are not less than 0 and stay
        const V I_new = Zero_Where_Negative(dI_dt(Stim, f.I, f.Tg_Free, f.T4, f.Diam) * h + f.I);
        const V Tg_Iod_new = dTg_Iod_dt(f.I, f.Tg_Free, f.Tg_Iod, f.T4) * h + f.Tg_Iod;
        const V Tg_Free_new = dTg_Free_dt(Stim, f.I, f.Tg_Free, f.T4) * h + f.Tg_Free;
        const V T4_new = dT4_dt(f.I, f.Tg_Iod, f.T4) * h + f.T4;
        // the diameter follows the clamped iodide
        const V Diam_new = Diam_of(I_new, Tg_Iod_new + Tg_Free_new);

        f = Follicle_State<V>{I_new, Tg_Free_new, Tg_Iod_new, T4_new, Diam_new};
    }

    // The step as the follicle loop runs it: one phase, with nothing to
    // carry from one phase to the next.
    template <class V>
    struct Progress {};
    // Fewer follicles than this left after the blocks go one at a time:
    // two follicles one at a time take no longer than one vector.
    static constexpr int Follicles_Worth_A_Vector = 3;
    static constexpr int Phases = 1;
    template <int P, class V>
    static FOLLICLE_INLINE void Phase(Follicle_State<V>& f, Progress<V>&, V Stim, float h) {
        static_assert(P == 0, "an Euler step has one phase");
        Step_One(f, Stim, h);
    }
};

} // namespace FOLLICLE_TARGET
} // namespace follicle
