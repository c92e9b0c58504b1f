#include "bench/triad.hpp"

namespace follicle::bench {

void Triad(int threads, double* a, const double* b, const double* c, std::size_t n, double s) {
    const long count = static_cast<long>(n);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (long i = 0; i < count; ++i) {
        a[i] = b[i] + s * c[i];
    }
}

} // namespace follicle::bench
