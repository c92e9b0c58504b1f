// Multi-threaded steppers: the follicles of a population split into pieces
// of whole blocks, each piece advanced by the single-threaded stepper on one
// thread of the library's own pool (integrators/thread_team.hpp, not
// installed). Follicles are independent, a piece starts at a block boundary
// and the last piece holds the last two whole blocks and what follows them
// (Last_Piece_Start), so every follicle gets exactly the operations it gets
// from Step_RK4 or Step_Euler, and the arrays are bit-identical to theirs
// for any thread count, in any floating-point environment of the caller's: every
// thread that runs a piece computes in the default one, as the
// single-threaded steppers do. Nothing is copied; the pool's threads are
// created once.
//
// threads: how many threads; below 1, every CPU this process may run on (its
// affinity mask, as taskset sets it). A call never runs more threads than
// that: a larger request runs Usable_Cpus() threads (and no more threads
// than there are blocks), with the same arrays as a result. More threads
// than CPUs would only take turns on them. When the system refuses to
// create a thread, the call runs on the threads there are. The other
// arguments are those of the steppers (integrators/steppers.hpp).
#pragma once

#include <cstdint>
#include <vector>

#include "steppers.hpp"

namespace follicle {

void Step_RK4_Parallel(int threads, float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam,
                       int steps, const float* Stim);
void Step_Euler_Parallel(int threads, float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam,
                         int steps, const float* Stim);

// The same split for any stepper whose blocks hold block_follicles follicles
// (a vector path's lanes x vectors per block; 1 for a plain stepper). The
// stepper is called once per piece, from the team's threads at once.
void Step_In_Parallel(Stepper step, int block_follicles, int threads, float N, float* I, float* Tg_Free,
                      float* Tg_Iod, float* T4, float* Diam, int steps, const float* Stim);

// The same for follicles 0 .. N - 1 of a population of any length, the
// count as a whole number (no piece is longer than a float counts exactly;
// N <= 0 or above Largest_Array_Count advances none); returns the team that
// ran it, as Last_Parallel_Team then does.
int Step_Population_Parallel(Stepper step, int block_follicles, int threads, std::int64_t N, float* I,
                             float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps, const float* Stim);

// The CPUs this process may run on, in increasing order (empty when the
// system does not say).
std::vector<int> Usable_Cpu_List();

// How many (at least 1; the online CPUs when the system does not give the
// affinity mask): the most threads a parallel call runs.
int Usable_Cpus();

// The most threads a parallel call asked for `threads` runs: threads, or
// every usable CPU below 1, never more than Usable_Cpus() (1 asks the
// system nothing).
int Parallel_Team(int threads);

// The thread counts of a scaling run over `cpus` CPUs: 1, 2, 4, ... below
// cpus, and cpus itself.
std::vector<int> Doubling_Thread_Counts(int cpus);

// The threads that ran the calling thread's last parallel call: fewer than
// asked for when the population has fewer blocks than that, when the system
// refused to create threads, or when another call held the pool (a call from
// inside a stepper, or from another thread at the same time: it then runs on
// the calling thread alone). 1 before any call.
int Last_Parallel_Team();

// How the pool's threads are bound to CPUs, for a report: "none" (the
// scheduler places them, and moves them away from busy CPUs).
const char* Parallel_Thread_Binding();

} // namespace follicle
