// Start values of a population: sampled diameters, the concentrations derived
// from them, and the stimulation level. Every routine writes elements
// 0 .. N-1 of arrays that the caller owns; for N <= 0 nothing is written.
#pragma once

#include <cstdint>

namespace follicle {

// Lognormal diameters, log-mean 3.78 and log-sd 0.305 (median about 43.8).
// Every call seeds a fresh MT19937 from the system's nondeterministic source,
// so two calls give different diameters.
void Generate_Diam(float* Diam, std::int64_t N);

// I = d 0.04 / 45, Tg_Free = Tg_Iod = d 0.6 / 45, T4 = d 1.0 / 45 for each
// diameter d, computed in double and rounded once. Diam is only read.
void Init_State(const float* Diam, std::int64_t N, float* I, float* Tg_Free, float* Tg_Iod, float* T4);

// Stim = 0.96 for every follicle.
void Fill_Stim(float* Stim, std::int64_t N);

} // namespace follicle
