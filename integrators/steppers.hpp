// Steppers: advance every follicle of a population in place by steps - 1
// steps of size h = float(1 / steps).
//
//   N        the follicle count as a single-precision value; follicle i is
//            advanced while float(i) < N, so N = 2.5 advances 0, 1 and 2,
//            and zero, negative or NaN N advance none.
//   I, Tg_Free, Tg_Iod, T4, Diam
//            the state, read once and written once per follicle.
//   steps    at least 2 for any step to be taken; below 2 nothing is touched.
//   Stim     the stimulation levels, only read.
//
// Preconditions: each array holds at least as many elements as are advanced,
// and no two of the six arrays overlap (as for memcpy).
#pragma once

namespace follicle {

using Stepper = void (*)(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                         const float* Stim);

// Classical fourth-order Runge-Kutta; nothing is clamped.
void Step_RK4(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
              const float* Stim);

// Explicit Euler; a new I below zero is set to 0 (-0.0 and NaN stay as they
// are), and the new Diam is computed from that clamped I. Stored values are
// not clamped on loading.
void Step_Euler(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                const float* Stim);

// The same steppers in the plain order: one follicle at a time, scalar
// operations only. They give bit-identical arrays and are the baseline of
// the benchmarks and of the differential tests.
void Step_RK4_Plain(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                    const float* Stim);
void Step_Euler_Plain(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                      const float* Stim);

} // namespace follicle
