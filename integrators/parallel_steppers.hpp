// Multi-threaded steppers: the follicles of a population split into chunks
// of whole blocks, each chunk advanced by the single-threaded stepper on one
// thread of OpenMP's pool. Follicles are independent and a chunk starts at a
// block boundary, so every follicle gets exactly the operations it gets from
// Step_RK4 or Step_Euler, and the arrays are bit-identical to theirs for any
// thread count. Nothing is copied; the pool's threads are created once.
//
// threads: how many threads; below 1, every CPU this process may run on (its
// affinity mask, as taskset sets it). A call never runs more threads than
// that: a larger request runs Usable_Cpus() threads (and no more threads
// than there are chunks), with the same arrays as a result. More threads
// than CPUs would only take turns on them, and a request of thousands
// would have OpenMP end the whole program when the system refuses to create
// them. OpenMP's own limits (OMP_THREAD_LIMIT, OMP_MAX_ACTIVE_LEVELS) can
// lower the team further. The other arguments are those of the steppers
// (integrators/steppers.hpp).
#pragma once

#include "integrators/steppers.hpp"

namespace follicle {

void Step_RK4_Parallel(int threads, float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam,
                       int steps, const float* Stim);
void Step_Euler_Parallel(int threads, float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam,
                         int steps, const float* Stim);

// The same split for any stepper whose blocks hold block_follicles follicles
// (a vector path's lanes x vectors per block; 1 for a plain stepper). The
// stepper is called once per chunk, from the team's threads at once.
void Step_In_Parallel(Stepper step, int block_follicles, int threads, float N, float* I, float* Tg_Free,
                      float* Tg_Iod, float* T4, float* Diam, int steps, const float* Stim);

// The CPUs this process may run on (at least 1): the most threads a
// parallel call runs.
int Usable_Cpus();

// The threads that ran the calling thread's last parallel call, as OpenMP
// formed its team inside the call: fewer than asked for when the population
// has fewer chunks than that, or when an OpenMP limit (OMP_THREAD_LIMIT,
// OMP_MAX_ACTIVE_LEVELS, OMP_DYNAMIC) held it back. 1 before any call.
int Last_Parallel_Team();

// How the threads of the parallel calls are bound to CPUs, for a report:
// "none" (the scheduler places them, and moves them away from busy CPUs;
// OMP_PROC_BIND and OMP_PLACES do not apply to them).
const char* Parallel_Thread_Binding();

} // namespace follicle
