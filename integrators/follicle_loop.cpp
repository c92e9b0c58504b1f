#include "integrators/follicle_loop.hpp"

#include <algorithm>
#include <cmath>

#include "integrators/steppers.hpp"
#include "model/fp_environment.hpp"

namespace follicle {

std::int64_t Follicle_Count(float N) {
    // float(Largest_Array_Count) is 2^61 (2^29 with 32-bit pointers), whose
    // count is below Largest_Array_Count: every N up to it names an array.
    if (!(N > 0.0f) || N > static_cast<float>(Largest_Array_Count)) {
        return 0;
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
    if (N > Largest_Array_Count) {
        return;
    }
    const Ieee_Environment environment;
    // a longer piece's float N would round: 2^24 + 1 would advance 2^24
    const std::int64_t piece = Whole_Blocks_Within(block_follicles, std::min(largest, Largest_Exact_Count));
    const std::int64_t last = Last_Piece_Start(block_follicles, N);
    for (std::int64_t at = 0; at < N;) {
        const std::int64_t end = Piece_End(at, piece, last, N);
        step(static_cast<float>(end - at), I + at, Tg_Free + at, Tg_Iod + at, T4 + at, Diam + at, steps, Stim + at);
        at = end;
    }
}

} // namespace follicle
