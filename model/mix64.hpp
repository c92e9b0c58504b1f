// The 64-bit mixing behind the seeded population and the state digest.
#pragma once

#include <cstdint>

namespace follicle {

// 2^64 / golden ratio, odd: multiples of it visit every residue mod 2^64.
constexpr std::uint64_t Golden_Gamma = 0x9e3779b97f4a7c15u;

// SplitMix64's finalizer: a bijection of 64-bit words in which every input
// bit changes about half of the output bits.
inline std::uint64_t Mix64(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9u;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebu;
    x ^= x >> 31;
    return x;
}

} // namespace follicle
