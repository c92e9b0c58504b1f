// The memory-bandwidth reference of the benchmarks: STREAM's triad.
#pragma once

#include <cstddef>

namespace follicle::bench {

// a[i] = b[i] + s c[i] for i < n, on `threads` threads, shared out as the
// parallel steppers share their follicles (integrators/thread_team.hpp):
// OpenMP's static split waited for the slowest thread at every call, and on
// a loaded machine its bandwidth came out at a third of what the parallel
// Euler stepper moved.
void Triad(int threads, double* a, const double* b, const double* c, std::size_t n, double s);

// The last-level caches of the machine together (each shared set of CPUs
// counted once), for sizing the bandwidth reference beyond them.
long Last_Level_Cache_Bytes();

} // namespace follicle::bench
