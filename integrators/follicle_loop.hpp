// The loop over the follicles of a population that every stepper shares:
// the step size, loading a follicle's five quantities, the steps, storing
// them back. A stepper supplies only its Scheme::Step.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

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

// Where a round of phases falls in a call (see Advance_Follicles).
enum class Round_Part { First, Middle, Last };

// How the groups of a block run: all in the same phase, or out of phase.
enum class Phasing { In_Step, Out_Of_Phase };

// The phase that group j runs in round q of a part, if any. Out of phase,
// group j lags j mod Phases phases behind group 0 (in step, none lags): in
// the first part it starts once q reaches its lag; in the middle every group
// runs, the lagging ones ending the step before; in the last part the
// lagging groups end their last step.
template <class Scheme, Phasing phasing, Round_Part part, int q, int j, int K, class V, class Progress>
FOLLICLE_INLINE void Phase_Of_Group(Follicle_State<V> (&f)[K], Progress (&p)[K], const V (&s)[K], float h) {
    constexpr int phases = Scheme::Phases;
    constexpr int lag = phasing == Phasing::Out_Of_Phase ? j % phases : 0;
    if constexpr (part == Round_Part::First) {
        if constexpr (q >= lag) {
            Scheme::template Phase<q - lag>(f[j], p[j], s[j], h);
        }
    } else if constexpr (part == Round_Part::Middle) {
        Scheme::template Phase<(q - lag + phases) % phases>(f[j], p[j], s[j], h);
    } else if constexpr (q < lag) {
        Scheme::template Phase<q - lag + phases>(f[j], p[j], s[j], h);
    }
}

template <class Scheme, Phasing phasing, Round_Part part, int q, int K, class V, class Progress, int... j>
FOLLICLE_INLINE void Round(Follicle_State<V> (&f)[K], Progress (&p)[K], const V (&s)[K], float h,
                           std::integer_sequence<int, j...>) {
    (Phase_Of_Group<Scheme, phasing, part, q, j>(f, p, s, h), ...);
}

// The Phases rounds of a part, each group's phase in group order.
template <class Scheme, Phasing phasing, Round_Part part, int K, class V, class Progress, int... q>
FOLLICLE_INLINE void Rounds(Follicle_State<V> (&f)[K], Progress (&p)[K], const V (&s)[K], float h,
                            std::integer_sequence<int, q...>) {
    (Round<Scheme, phasing, part, q>(f, p, s, h, std::make_integer_sequence<int, K>()), ...);
}

// Loads K groups of V's follicles from index i on, takes steps - 1 steps of
// all of them and stores them back. V = float is one follicle per group.
//
// Out of phase, a step is Scheme::Phases phases (for Runge-Kutta the four
// stages and the combination), and group j runs j mod Phases phases behind
// group 0. One round of phases then holds different phases of different
// groups side by side (the long chain of one group's combination beside the
// divisions of the others' stages), where in step the groups would all wait
// on the same kind of unit at once. Each
// group still gets its own phases in their own order, on its own values:
// the results are those of one follicle at a time. (Out of phase, a block
// takes longer from its first load to its last store: alone, a small block
// is faster in step.)
template <class Scheme, class V, int K, Phasing phasing = Phasing::In_Step>
FOLLICLE_INLINE void Advance_Follicles(std::int64_t i, float* I, float* Tg_Free, float* Tg_Iod, float* T4,
                                       float* Diam, int steps, const float* Stim, float h) {
    constexpr int lanes = sizeof(V) / sizeof(float);
    Follicle_State<V> f[K];
    typename Scheme::template Progress<V> p[K];
    V s[K];
#pragma GCC unroll 16
    for (int j = 0; j < K; ++j) {
        const std::int64_t at = i + j * lanes;
        f[j] = {Load<V>(I + at), Load<V>(Tg_Free + at), Load<V>(Tg_Iod + at), Load<V>(T4 + at), Load<V>(Diam + at)};
        s[j] = Load<V>(Stim + at);
    }
    const auto rounds = std::make_integer_sequence<int, Scheme::Phases>();
    if constexpr (phasing == Phasing::In_Step || Scheme::Phases == 1) {
        // no group lags: the rounds of the middle are whole steps
        for (int n = 1; n < steps; ++n) {
            Rounds<Scheme, Phasing::In_Step, Round_Part::Middle>(f, p, s, h, rounds);
        }
    } else {
        Rounds<Scheme, phasing, Round_Part::First>(f, p, s, h, rounds);
        for (int n = 2; n < steps; ++n) {
            Rounds<Scheme, phasing, Round_Part::Middle>(f, p, s, h, rounds);
        }
        Rounds<Scheme, phasing, Round_Part::Last>(f, p, s, h, rounds);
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

// Blocks in step of at most this many vectors advance what the blocks out
// of phase leave: alone, a block in step of three is the fastest per vector.
constexpr int Most_Vectors_In_Step = 3;

// The last follicles, fewer than k whole vectors' worth, as one block of k
// vectors in step: copied into lanes of their own beside lanes of zeros (a
// follicle at rest, whose values stay finite), advanced, and copied back.
// Each follicle is still read once and written once.
template <class Scheme, class V, int k>
FOLLICLE_INLINE void Advance_Last_Follicles(std::int64_t count, std::int64_t i, float* I, float* Tg_Free,
                                            float* Tg_Iod, float* T4, float* Diam, int steps, const float* Stim,
                                            float h) {
    constexpr int lanes = sizeof(V) / sizeof(float);
    float* const state[5] = {I + i, Tg_Free + i, Tg_Iod + i, T4 + i, Diam + i};
    float lane[6][k * lanes] = {};
    for (int a = 0; a < 5; ++a) {
        std::memcpy(lane[a], state[a], count * sizeof(float));
    }
    std::memcpy(lane[5], Stim + i, count * sizeof(float));
    Advance_Follicles<Scheme, V, k>(0, lane[0], lane[1], lane[2], lane[3], lane[4], steps, lane[5], h);
    for (int a = 0; a < 5; ++a) {
        std::memcpy(state[a], lane[a], count * sizeof(float));
    }
}

// What the blocks out of phase leave, fewer than K vectors' worth: blocks
// in step of Most_Vectors_In_Step vectors, then the rest in one block in
// step, in place when it is whole vectors, else copied into whole vectors;
// fewer follicles than Scheme::Follicles_Worth_A_Vector one at a time,
// which then takes less time than a vector.
template <class Scheme, class V, int K>
FOLLICLE_INLINE void Advance_Rest(std::int64_t i, std::int64_t count, float* I, float* Tg_Free, float* Tg_Iod,
                                  float* T4, float* Diam, int steps, const float* Stim, float h) {
    constexpr int lanes = sizeof(V) / sizeof(float);
    constexpr int most = K < Most_Vectors_In_Step ? K : Most_Vectors_In_Step;
    for (; i + most * lanes <= count; i += most * lanes) {
        Advance_Follicles<Scheme, V, most>(i, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim, h);
    }
    const std::int64_t rest = count - i;
    static_assert(Scheme::Follicles_Worth_A_Vector >= 1, "no follicle left takes no vector");
    if (rest < Scheme::Follicles_Worth_A_Vector) {
        for (; i < count; ++i) {
            Advance_Follicles<Scheme, float, 1>(i, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim, h);
        }
    } else {
        const std::int64_t vectors = (rest + lanes - 1) / lanes;
        const bool whole = rest % lanes == 0;
        static_assert(most <= 3, "one case below per block of the rest");
        if (vectors == 1) {
            whole ? Advance_Follicles<Scheme, V, 1>(i, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim, h)
                  : Advance_Last_Follicles<Scheme, V, 1>(rest, i, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim, h);
        } else if constexpr (most >= 2) {
            if (vectors == 2) {
                whole ? Advance_Follicles<Scheme, V, 2>(i, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim, h)
                      : Advance_Last_Follicles<Scheme, V, 2>(rest, i, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim, h);
            } else if constexpr (most >= 3) {
                Advance_Last_Follicles<Scheme, V, 3>(rest, i, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim, h);
            }
        }
    }
}

// Advance_Rest for one scheme, path and block width, where a unit of its
// own compiles it (with other options than the blocks out of phase).
using Rest_Advance = void (*)(std::int64_t i, std::int64_t count, float* I, float* Tg_Free, float* Tg_Iod, float* T4,
                              float* Diam, int steps, const float* Stim, float h);

// Blocks of K vectors of follicles out of phase, W = K x lanes at a time;
// then what is left in blocks in step (Advance_Rest, or another unit's copy
// of it). Lanes never mix, so every follicle gets exactly the operations of
// Advance_One_At_A_Time. A block reads all its follicles before it writes
// any, which is why the arrays must not overlap.
template <class Scheme, class V, int K, Rest_Advance rest = Advance_Rest<Scheme, V, K>>
void Advance_In_Blocks(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                       const float* Stim) {
    if (steps < 2) {
        return;
    }
    constexpr int lanes = sizeof(V) / sizeof(float);
    constexpr int W = K * lanes;
    const float h = Step_Size(steps);
    const std::int64_t count = Follicle_Count(N);
    std::int64_t blocks = count / W;
    if constexpr (K > Most_Vectors_In_Step) {
        // up to two blocks fewer, if then the vectors left fill blocks in
        // step: alone, a block out of phase is no faster per vector than
        // one in step, and a remainder of one or two vectors is slower
        const std::int64_t vectors = count / lanes;
        for (std::int64_t fewer = 0; fewer <= 2 && fewer <= blocks; ++fewer) {
            if ((vectors - (blocks - fewer) * K) % Most_Vectors_In_Step == 0) {
                blocks -= fewer;
                break;
            }
        }
    }
    std::int64_t i = 0;
    for (; i < blocks * W; i += W) {
        Advance_Follicles<Scheme, V, K, Phasing::Out_Of_Phase>(i, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim, h);
    }
    rest(i, count, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim, h);
}

} // namespace FOLLICLE_TARGET
} // namespace follicle
