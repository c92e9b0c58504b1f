// A reproducible population: diameters drawn from the seed and the
// follicle's index alone, so that any part of the population (a rank's
// slice, a Python caller's range) can be made on its own and comes out the
// same, bit for bit, on every machine and compiler.
//
// The distribution is the one of Generate_Diam, lognormal with log-mean
// 3.78 and log-sd 0.305, but every operation is fixed: integer mixing for
// the random bits, and double-precision +, -, *, / and sqrt (which IEEE 754
// rounds correctly everywhere) with the library's own logarithm and
// exponential, never libm's, whose last bits differ between
// implementations.
//
// Follicle i of the population seeded by S:
//   mix(x)   = SplitMix64's finalizer: x ^= x >> 30, x *= 0xbf58476d1ce4e5b9,
//              x ^= x >> 27, x *= 0x94d049bb133111eb, x ^= x >> 31 (mod 2^64)
//   g        = 0x9e3779b97f4a7c15
//   key      = mix(S + g)
//   stream   = mix(key ^ (i g))
//   word j   = mix(stream + (j + 1) g), j = 0, 1, 2, ...
//   U(w)     = (2 (w >> 12) + 1 - 2^52) / 2^52, an odd multiple of 2^-52 in (-1, 1)
//   Marsaglia's polar method: for t = 0, 1, ...: u = U(word 2t), v = U(word 2t+1),
//              s = u u + v v, until s < 1; then z = u sqrt((-2 ln s) / s),
//              a standard normal deviate
//   Diam     = float(exp(3.78 + 0.305 z))
// with the library's own ln (x = m 2^e, ln m = 2 atanh((m - 1) / (m + 1)),
// eleven terms) and exp (x = k ln 2 + r, e^r by Taylor to r^14 / 14!),
// each a fixed sequence of double operations.
#pragma once

#include <cstdint>

namespace follicle {

// The diameters of follicles first .. first + count - 1 of the population
// seeded by seed: Diam[k] is follicle first + k's. For count <= 0 nothing
// is written.
void Generate_Diam_Seeded(float* Diam, std::int64_t first, std::int64_t count, std::uint64_t seed);

} // namespace follicle
