// The loop over the follicles of a population that every stepper shares:
// the step size, loading a follicle's five quantities, the steps, storing
// them back. A stepper supplies only its Scheme::Step.
#pragma once

#include <cstdint>

#include "integrators/follicle_state.hpp"
#include "integrators/lanes.hpp"
#include "model/kernel.hpp"

namespace follicle {

// The number of follicles that "for i = 0, 1, ... while float(i) < N" visits.
// float(i) never decreases as i grows, so the visited indices are always a
// prefix 0 .. count-1. Below 2^24 the count is ceil(N) for positive N; above
// it several indices round to the same float and the comparison decides.
// NaN, zero and negative N visit nothing, and so does an N beyond the most
// floats an array can hold (+infinity among them), which no population has.
std::int64_t Follicle_Count(float N);

inline namespace FOLLICLE_TARGET {

// h = float(1 / steps): the step size of every stepper.
inline float Step_Size(int steps) {
    return static_cast<float>(1.0 / steps);
}

// Loads K groups of V's follicles from index i on, takes steps - 1 steps of
// all of them and stores them back. V = float is one follicle per group.
template <class Scheme, class V, int K>
FOLLICLE_INLINE void Advance_Follicles(std::int64_t i, float* I, float* Tg_Free, float* Tg_Iod, float* T4,
                                       float* Diam, int steps, const float* Stim, float h) {
    constexpr int lanes = sizeof(V) / sizeof(float);
    Follicle_State<V> f[K];
    V s[K];
#pragma GCC unroll 16
    for (int j = 0; j < K; ++j) {
        const std::int64_t at = i + j * lanes;
        f[j] = {Load<V>(I + at), Load<V>(Tg_Free + at), Load<V>(Tg_Iod + at), Load<V>(T4 + at), Load<V>(Diam + at)};
        s[j] = Load<V>(Stim + at);
    }
    for (int n = 1; n < steps; ++n) {
        Scheme::template Step<K>(f, s, h);
    }
#pragma GCC unroll 16
    for (int j = 0; j < K; ++j) {
        const std::int64_t at = i + j * lanes;
        Store(I + at, f[j].I);
        Store(Tg_Free + at, f[j].Tg_Free);
        Store(Tg_Iod + at, f[j].Tg_Iod);
        Store(T4 + at, f[j].T4);
        Store(Diam + at, f[j].Diam);
    }
}

// The reference order: one follicle at a time, as many as the loop "while
// float(i) < N" visits. Steps below 2 take no step and touch nothing.
template <class Scheme>
void Advance_One_At_A_Time(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                           const float* Stim) {
    if (steps < 2) {
        return;
    }
    const float h = Step_Size(steps);
    const std::int64_t count = Follicle_Count(N);
    for (std::int64_t i = 0; i < count; ++i) {
        Advance_Follicles<Scheme, float, 1>(i, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim, h);
    }
}

// Blocks of K vectors of follicles, W = K x lanes at a time; the remainder
// one at a time. Lanes never mix, so every follicle gets exactly the
// operations of Advance_One_At_A_Time. A block reads all W follicles before
// it writes any, which is why the arrays must not overlap.
template <class Scheme, class V, int K>
void Advance_In_Blocks(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                       const float* Stim) {
    if (steps < 2) {
        return;
    }
    constexpr int W = K * sizeof(V) / sizeof(float);
    const float h = Step_Size(steps);
    const std::int64_t count = Follicle_Count(N);
    std::int64_t i = 0;
    for (; i + W <= count; i += W) {
        Advance_Follicles<Scheme, V, K>(i, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim, h);
    }
    for (; i < count; ++i) {
        Advance_Follicles<Scheme, float, 1>(i, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim, h);
    }
}

} // namespace FOLLICLE_TARGET
} // namespace follicle
