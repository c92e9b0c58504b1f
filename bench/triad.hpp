// The memory-bandwidth reference of the benchmarks: STREAM's triad.
#pragma once

#include <cstddef>
#include <memory>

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

// The triad's three arrays, each four times the last-level caches, every
// page touched (by `threads` threads, as the passes share them out) and b
// and c filled before the first pass.
class Triad_Memory {
public:
    explicit Triad_Memory(int threads);
    // One pass, a[i] = b[i] + 3 c[i], on `threads` threads.
    void Pass(int threads);
    // What a pass moves as STREAM counts it: two arrays read, one written.
    double Bytes_Per_Pass() const { return 3.0 * sizeof(double) * static_cast<double>(n_); }

private:
    std::size_t n_;
    std::unique_ptr<double[]> a_, b_, c_;
};

} // namespace follicle::bench
