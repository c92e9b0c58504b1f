// The classical Runge-Kutta step of one follicle, or of blocks of follicles
// held in vector lanes.
#pragma once

#include "model/kernel.hpp"

#include "integrators/follicle_state.hpp"
#include "integrators/lanes.hpp"
#include "model/rates.hpp"

namespace follicle {
inline namespace FOLLICLE_TARGET {

// What one stage leaves for the next: the trial concentrations at which the
// next stage evaluates the rates, and the running sum of the increments.
template <class V>
struct RK4_Progress {
    V I, Tg_Free, Tg_Iod, T4;              // trial values
    V sum_I, sum_Tg_Free, sum_Tg_Iod, sum_T4;  // partial k-sums
};

struct RK4_Scheme {
    // Stage S (1 to 4) of the step that starts at f. Stage 1 evaluates at f
    // itself; stage 2 at C + k1 / 2, stage 3 at C + k2 / 2, stage 4 at
    // C + k3; the diameter argument advances like time: Diam, Diam + h / 2,
    // Diam + h / 2, Diam + h. The increments are summed as they come, in the
    // order ((2 k2 + k1) + 2 k3) + k4.
    template <int S, class V>
    static FOLLICLE_INLINE void Stage(const Follicle_State<V>& f, RK4_Progress<V>& p, V Stim, float h) {
        const V I = S == 1 ? f.I : p.I;
        const V Tg_Free = S == 1 ? f.Tg_Free : p.Tg_Free;
        const V Tg_Iod = S == 1 ? f.Tg_Iod : p.Tg_Iod;
        const V T4 = S == 1 ? f.T4 : p.T4;
        const V Diam = S == 1 ? f.Diam : S == 4 ? f.Diam + h : f.Diam + h / 2.0f;

        // k = rate x h, each product in single precision
        const V k_I = dI_dt(Stim, I, Tg_Free, T4, Diam) * h;
        const V k_Tg_Iod = dTg_Iod_dt(I, Tg_Free, Tg_Iod, T4) * h;
        const V k_Tg_Free = dTg_Free_dt(Stim, I, Tg_Free, T4) * h;
        const V k_T4 = dT4_dt(I, Tg_Iod, T4) * h;

        if constexpr (S == 1) {
            p.sum_I = k_I;
            p.sum_Tg_Iod = k_Tg_Iod;
            p.sum_Tg_Free = k_Tg_Free;
            p.sum_T4 = k_T4;
        } else if constexpr (S == 2) {
            // 2 k2 + k1
            p.sum_I = 2.0f * k_I + p.sum_I;
            p.sum_Tg_Iod = 2.0f * k_Tg_Iod + p.sum_Tg_Iod;
            p.sum_Tg_Free = 2.0f * k_Tg_Free + p.sum_Tg_Free;
            p.sum_T4 = 2.0f * k_T4 + p.sum_T4;
        } else if constexpr (S == 3) {
            // (2 k2 + k1) + 2 k3
            p.sum_I = p.sum_I + 2.0f * k_I;
            p.sum_Tg_Iod = p.sum_Tg_Iod + 2.0f * k_Tg_Iod;
            p.sum_Tg_Free = p.sum_Tg_Free + 2.0f * k_Tg_Free;
            p.sum_T4 = p.sum_T4 + 2.0f * k_T4;
        } else {
            // ((2 k2 + k1) + 2 k3) + k4
            p.sum_I = p.sum_I + k_I;
            p.sum_Tg_Iod = p.sum_Tg_Iod + k_Tg_Iod;
            p.sum_Tg_Free = p.sum_Tg_Free + k_Tg_Free;
            p.sum_T4 = p.sum_T4 + k_T4;
        }

        if constexpr (S == 1 || S == 2) {
            // C + k / 2
            p.I = f.I + k_I / 2.0f;
            p.Tg_Iod = f.Tg_Iod + k_Tg_Iod / 2.0f;
            p.Tg_Free = f.Tg_Free + k_Tg_Free / 2.0f;
            p.T4 = f.T4 + k_T4 / 2.0f;
        } else if constexpr (S == 3) {
            // C + k3
            p.I = f.I + k_I;
            p.Tg_Iod = f.Tg_Iod + k_Tg_Iod;
            p.Tg_Free = f.Tg_Free + k_Tg_Free;
            p.T4 = f.T4 + k_T4;
        }
    }

    // C_new = C + (k1 + 2 k2 + 2 k3 + k4) / 6: the single-precision sum is
    // widened, divided by 6 and added to C in double precision, then rounded
    // to single once. The diameter follows the new concentrations.
    template <class V>
    static FOLLICLE_INLINE void Finish(Follicle_State<V>& f, const RK4_Progress<V>& p) {
        const V I_new = Narrow(Widen(p.sum_I) / 6.0 + Widen(f.I));
        const V Tg_Iod_new = Narrow(Widen(p.sum_Tg_Iod) / 6.0 + Widen(f.Tg_Iod));
        const V Tg_Free_new = Narrow(Widen(p.sum_Tg_Free) / 6.0 + Widen(f.Tg_Free));
        const V T4_new = Narrow(Widen(p.sum_T4) / 6.0 + Widen(f.T4));
        const V Diam_new = Diam_of(I_new, Tg_Iod_new + Tg_Free_new);
        f = Follicle_State<V>{I_new, Tg_Free_new, Tg_Iod_new, T4_new, Diam_new};
    }

    // The step as the follicle loop runs it: five phases, the four stages
    // and the combination, one after the other (the loop may run the phases
    // of different groups of follicles side by side).
    template <class V>
    using Progress = RK4_Progress<V>;
    // Fewer follicles than this left after the blocks go one at a time:
    // two follicles one at a time take longer than one vector.
    static constexpr int Follicles_Worth_A_Vector = 2;
    static constexpr int Phases = 5;
    template <int P, class V>
    static FOLLICLE_INLINE void Phase(Follicle_State<V>& f, RK4_Progress<V>& p, V Stim, float h) {
        if constexpr (P < 4) {
            Stage<P + 1>(f, p, Stim, h);
        } else {
            Finish(f, p);
        }
    }
};

} // namespace FOLLICLE_TARGET
} // namespace follicle
