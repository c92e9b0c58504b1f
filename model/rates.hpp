// The four rate equations and the diameter relation of one follicle.
//
// Each function is a template over the value type V: V = float evaluates one
// follicle, a GCC vector of floats evaluates one follicle per lane. Both run
// the same single-precision operations in the same order, so every lane of a
// vector result is bit-identical to the scalar result for that follicle.
// The order of the operations is part of the model's contract; the build
// keeps the compiler from fusing or reassociating them (-ffp-contract=off,
// no -ffast-math).
#pragma once

#include "model/kernel.hpp"
#include "model/parameters.hpp"

namespace follicle {
inline namespace FOLLICLE_TARGET {

// c I Tg_Free / (K_iod + Tg_Free): the iodination flux J = k_iod I Tg_Free /
// (K_iod + Tg_Free) with its constant factor c (k_iod, or y_iod k_iod as one
// constant) multiplied in first.
template <class V>
FOLLICLE_INLINE V Iodination(float c, V I, V Tg_Free) {
    V v = c * I;
    v = v * Tg_Free;
    return v / (K_iod + Tg_Free);
}

// c Tg_Iod T4 / (K_t4 + T4): the T4-formation flux k_t4 F with its constant
// factor c (k_t4, or y_t4 k_t4 as one constant) multiplied in first.
template <class V>
FOLLICLE_INLINE V T4_Formation(float c, V Tg_Iod, V T4) {
    V v = c * Tg_Iod;
    v = v * T4;
    return v / (K_t4 + T4);
}

// dI/dt = tau [ (a_diam Diam + a_0) Stim (I_max - I) - J ]
// T4 is accepted and unused so that every stepper calls all rates alike.
template <class V>
FOLLICLE_INLINE V dI_dt(V Stim, V I, V Tg_Free, V T4, V Diam) {
    (void)T4;
    // uptake: the coefficient falls with the diameter and may turn negative
    V u = a_diam * Diam;
    u = u + a_0;
    u = u * Stim;
    u = u * (I_max - I);
    const V v = Iodination(k_iod, I, Tg_Free);
    return (u - v) * tau;
}

// dTg_Iod/dt = tau [ y_iod J - k_t4 F ]
template <class V>
FOLLICLE_INLINE V dTg_Iod_dt(V I, V Tg_Free, V Tg_Iod, V T4) {
    const V u = Iodination(y_iod * k_iod, I, Tg_Free);
    const V v = T4_Formation(k_t4, Tg_Iod, T4);
    return (u - v) * tau;
}

// dTg_Free/dt = tau [ (1 - Stim) 2 Tg_Free (10 - Tg_Free) - y_iod J ]
// T4 is accepted and unused.
template <class V>
FOLLICLE_INLINE V dTg_Free_dt(V Stim, V I, V Tg_Free, V T4) {
    (void)T4;
    // logistic synthesis towards 10, damped by stimulation
    V u = 1.0f - Stim;
    u = u * 2.0f;
    u = u * Tg_Free;
    u = u * (10.0f - Tg_Free);
    // the same operations as the u of dTg_Iod_dt: inlined together, the
    // compiler computes the quotient once without changing a bit
    const V v = Iodination(y_iod * k_iod, I, Tg_Free);
    return (u - v) * tau;
}

// dT4/dt = tau [ y_t4 k_t4 F - k_sec T4 ]
// I is accepted and unused.
template <class V>
FOLLICLE_INLINE V dT4_dt(V I, V Tg_Iod, V T4) {
    (void)I;
    const V u = T4_Formation(y_t4 * k_t4, Tg_Iod, T4);
    const V v = k_sec * T4;
    return (u - v) * tau;
}

// Diam = 1 I + 10 S, with S the total thyroglobulin Tg_Iod + Tg_Free.
template <class V>
FOLLICLE_INLINE V Diam_of(V I, V S) {
    return (1.0f * I) + (10.0f * S);
}

} // namespace FOLLICLE_TARGET
} // namespace follicle
