// Multi-threaded steppers: the follicles of a population split into chunks
// of whole blocks, each chunk advanced by the single-threaded stepper on one
// thread of OpenMP's pool. Follicles are independent and a chunk starts at a
// block boundary, so every follicle gets exactly the operations it gets from
// Step_RK4 or Step_Euler, and the arrays are bit-identical to theirs for any
// thread count. Nothing is copied; the pool's threads are created once.
//
// threads: how many threads; below 1, every CPU this process may run on (its
// affinity mask, as taskset sets it). The other arguments are those of the
// steppers (integrators/steppers.hpp).
#pragma once

#include "integrators/steppers.hpp"

namespace follicle {

void Step_RK4_Parallel(int threads, float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam,
                       int steps, const float* Stim);
void Step_Euler_Parallel(int threads, float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam,
                         int steps, const float* Stim);

// The same split for any stepper whose blocks hold block_follicles follicles
// (a vector path's lanes x vectors per block; 1 for a plain stepper).
void Step_In_Parallel(Stepper step, int block_follicles, int threads, float N, float* I, float* Tg_Free,
                      float* Tg_Iod, float* T4, float* Diam, int steps, const float* Stim);

// The CPUs this process may run on.
int Usable_Cpus();

} // namespace follicle
