// The memory-bandwidth reference of the benchmarks: STREAM's triad.
#pragma once

#include <cstddef>

namespace follicle::bench {

// a[i] = b[i] + s c[i] for i < n, split statically over `threads` threads.
void Triad(int threads, double* a, const double* b, const double* c, std::size_t n, double s);

} // namespace follicle::bench
