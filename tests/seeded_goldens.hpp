// The golden values of the seeded population and the state digest
// (tools/seeded_golden.py), for every test that checks a digest.
#pragma once

#include <cstdint>
#include <limits>

#include "test_support.hpp"

namespace follicle::test {

inline constexpr float Infinity = std::numeric_limits<float>::infinity();
inline const float Quiet_NaN = From_Bits(0x7fc00000u);

struct Seeded_Diam_Golden {
    std::uint64_t seed;
    std::int64_t index;
    float Diam;
};
struct Start_Digest_Golden {
    std::uint64_t seed;
    std::int64_t first, count;
    std::uint64_t digest;
};
struct State_Digest_Golden {
    const char* label;
    std::int64_t first;
    int count;
    float values[4][5];  // I, Tg_Free, Tg_Iod, T4, Diam of each follicle
    std::uint64_t digest;
};
struct Sweep_Digest_Golden {
    const char* label;
    std::uint64_t seed;
    int N;
    bool euler;
    int steps, calls;  // the warm-up call and the timed ones
    std::uint64_t digest;
};

#include "seeded_golden.inc"

} // namespace follicle::test
