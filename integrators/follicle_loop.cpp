#include "integrators/follicle_loop.hpp"

#include <algorithm>
#include <cmath>

#include "integrators/steppers.hpp"

namespace follicle {

std::int64_t Follicle_Count(float N) {
    if (!(N > 0.0f)) {
        return 0;
    }
    // No array can hold 2^62 follicles; cap so that the search below stays in range.
    constexpr float cap = 0x1p62f;
    if (N > cap) {
        N = cap;
    }
    // float(ceil(N)) >= N because rounding is monotone and N is a float, so
    // the count lies in [0, ceil(N)]: find the least i with float(i) >= N.
    std::int64_t lo = 0;
    std::int64_t hi = static_cast<std::int64_t>(std::ceil(N));
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (static_cast<float>(mid) < N) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

void Step_Population(Stepper step, int block_follicles, std::int64_t N, float* I, float* Tg_Free, float* Tg_Iod,
                     float* T4, float* Diam, int steps, const float* Stim, std::int64_t largest) {
    const std::int64_t piece = Whole_Blocks_Within(block_follicles, largest);
    for (std::int64_t at = 0; at < N; at += piece) {
        step(static_cast<float>(std::min(piece, N - at)), I + at, Tg_Free + at, Tg_Iod + at, T4 + at, Diam + at,
             steps, Stim + at);
    }
}

} // namespace follicle
