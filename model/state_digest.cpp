/*
 * Chains each follicle's index and five values through successive mixes, so that it matters which
 * follicle and which field holds a value, then adds up the results.
 */
#include "model/state_digest.hpp"

#include <cstring>

#include "model/mix64.hpp"

namespace follicle {

namespace {

// which NaN an operation returns is not fixed, so every NaN counts as one
std::uint64_t Canonical_Bits(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    // With the sign masked off, infinity is exactly 0x7f800000, so only NaNs compare greater; +0
    // and -0 keep different bits.
    return (b & 0x7fffffffu) > 0x7f800000u ? 0x7fc00000u : b;
}

} // namespace

std::uint64_t State_Digest(const float* I, const float* Tg_Free, const float* Tg_Iod, const float* T4,
                           const float* Diam, std::int64_t first, std::int64_t count) {
    std::uint64_t sum = 0;
    for (std::int64_t k = 0; k < count; ++k) {
        std::uint64_t h = Mix64(static_cast<std::uint64_t>(first + k) + Golden_Gamma);
        h = Mix64(h ^ (Canonical_Bits(I[k]) | Canonical_Bits(Tg_Free[k]) << 32));
        h = Mix64(h ^ (Canonical_Bits(Tg_Iod[k]) | Canonical_Bits(T4[k]) << 32));
        h = Mix64(h ^ Canonical_Bits(Diam[k]));
        sum += h;
    }
    return sum;
}

} // namespace follicle
