// One classical Runge-Kutta step of one follicle, or of a block of follicles
// held in vector lanes.
#pragma once

#include "integrators/follicle_state.hpp"
#include "integrators/lanes.hpp"
#include "model/rates.hpp"

namespace follicle {

// C_new = C + (k1 + 2 k2 + 2 k3 + k4) / 6, with the increments summed in
// single precision as ((2 k2 + k1) + 2 k3) + k4 and the division and the
// addition of C done in double precision before the one rounding to single.
template <class V>
FOLLICLE_INLINE V RK4_Combine(V C, V k1, V k2, V k3, V k4) {
    const V k_sum = ((2.0f * k2 + k1) + 2.0f * k3) + k4;
    return Narrow(Widen(k_sum) / 6.0 + Widen(C));
}

struct RK4_Scheme {
    template <class V>
    static FOLLICLE_INLINE void Step(Follicle_State<V>& f, V Stim, float h) {
        // stage 1 at the start of the step; each k is a rate times h
        const V k1_I = dI_dt(Stim, f.I, f.Tg_Free, f.T4, f.Diam) * h;
        const V k1_Tg_Iod = dTg_Iod_dt(f.I, f.Tg_Free, f.Tg_Iod, f.T4) * h;
        const V k1_Tg_Free = dTg_Free_dt(Stim, f.I, f.Tg_Free, f.T4) * h;
        const V k1_T4 = dT4_dt(f.I, f.Tg_Iod, f.T4) * h;

        // stage 2 at C + k1 / 2; the diameter argument advances like time, by h / 2
        const V Diam_half = f.Diam + h / 2.0f;
        const V I_2 = f.I + k1_I / 2.0f;
        const V Tg_Iod_2 = f.Tg_Iod + k1_Tg_Iod / 2.0f;
        const V Tg_Free_2 = f.Tg_Free + k1_Tg_Free / 2.0f;
        const V T4_2 = f.T4 + k1_T4 / 2.0f;
        const V k2_I = dI_dt(Stim, I_2, Tg_Free_2, T4_2, Diam_half) * h;
        const V k2_Tg_Iod = dTg_Iod_dt(I_2, Tg_Free_2, Tg_Iod_2, T4_2) * h;
        const V k2_Tg_Free = dTg_Free_dt(Stim, I_2, Tg_Free_2, T4_2) * h;
        const V k2_T4 = dT4_dt(I_2, Tg_Iod_2, T4_2) * h;

        // stage 3 at C + k2 / 2, diameter argument again Diam + h / 2
        const V I_3 = f.I + k2_I / 2.0f;
        const V Tg_Iod_3 = f.Tg_Iod + k2_Tg_Iod / 2.0f;
        const V Tg_Free_3 = f.Tg_Free + k2_Tg_Free / 2.0f;
        const V T4_3 = f.T4 + k2_T4 / 2.0f;
        const V k3_I = dI_dt(Stim, I_3, Tg_Free_3, T4_3, Diam_half) * h;
        const V k3_Tg_Iod = dTg_Iod_dt(I_3, Tg_Free_3, Tg_Iod_3, T4_3) * h;
        const V k3_Tg_Free = dTg_Free_dt(Stim, I_3, Tg_Free_3, T4_3) * h;
        const V k3_T4 = dT4_dt(I_3, Tg_Iod_3, T4_3) * h;

        // stage 4 at C + k3, diameter argument Diam + h
        const V Diam_full = f.Diam + h;
        const V I_4 = f.I + k3_I;
        const V Tg_Iod_4 = f.Tg_Iod + k3_Tg_Iod;
        const V Tg_Free_4 = f.Tg_Free + k3_Tg_Free;
        const V T4_4 = f.T4 + k3_T4;
        const V k4_I = dI_dt(Stim, I_4, Tg_Free_4, T4_4, Diam_full) * h;
        const V k4_Tg_Iod = dTg_Iod_dt(I_4, Tg_Free_4, Tg_Iod_4, T4_4) * h;
        const V k4_Tg_Free = dTg_Free_dt(Stim, I_4, Tg_Free_4, T4_4) * h;
        const V k4_T4 = dT4_dt(I_4, Tg_Iod_4, T4_4) * h;

        const V I_new = RK4_Combine(f.I, k1_I, k2_I, k3_I, k4_I);
        const V Tg_Iod_new = RK4_Combine(f.Tg_Iod, k1_Tg_Iod, k2_Tg_Iod, k3_Tg_Iod, k4_Tg_Iod);
        const V Tg_Free_new = RK4_Combine(f.Tg_Free, k1_Tg_Free, k2_Tg_Free, k3_Tg_Free, k4_Tg_Free);
        const V T4_new = RK4_Combine(f.T4, k1_T4, k2_T4, k3_T4, k4_T4);
        // the diameter follows the new concentrations algebraically
        const V Diam_new = Diam_of(I_new, Tg_Iod_new + Tg_Free_new);

        f = Follicle_State<V>{I_new, Tg_Free_new, Tg_Iod_new, T4_new, Diam_new};
    }
};

} // namespace follicle
