#include "bench/triad.hpp"

#include <cstdint>

#include "integrators/thread_team.hpp"

namespace follicle::bench {

namespace {

struct Triad_Arrays {
    double* a;
    const double* b;
    const double* c;
    double s;
};

void Triad_Piece(const void* context, std::int64_t begin, std::int64_t end) {
    const Triad_Arrays& t = *static_cast<const Triad_Arrays*>(context);
    for (std::int64_t i = begin; i < end; ++i) {
        t.a[i] = t.b[i] + t.s * t.c[i];
    }
}

} // namespace

void Triad(int threads, double* a, const double* b, const double* c, std::size_t n, double s) {
    const Triad_Arrays arrays{a, b, c, s};
    // whole cache lines of doubles to each piece, so that no two threads write one line
    Run_In_Pieces(threads, static_cast<std::int64_t>(n), 8, static_cast<std::int64_t>(n), Triad_Piece, &arrays);
}

} // namespace follicle::bench
