#include "integrators/follicle_loop.hpp"

#include <cmath>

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

} // namespace follicle
