// A 64-bit digest of a population's state that shows that the same
// computation happened, whatever the machine, the vector path, the thread
// count or the split over processes.
//
// Each follicle i (its global index) with the bits b() of its five stored
// values, every NaN taken as the one canonical NaN 0x7fc00000:
//   mix(x) = SplitMix64's finalizer (model/seeded_population.hpp), g = 0x9e3779b97f4a7c15
//   h = mix(i + g)
//   h = mix(h ^ (b(I)      | b(Tg_Free) << 32))
//   h = mix(h ^ (b(Tg_Iod) | b(T4)      << 32))
//   h = mix(h ^  b(Diam))
// and the digest is the sum of every follicle's h modulo 2^64: it does not
// depend on the order in which follicles are visited, and the digests of
// disjoint slices add up to the digest of their union.
#pragma once

#include <cstdint>

namespace follicle {

// The digest of follicles first .. first + count - 1, whose values are
// element k = 0 .. count - 1 of each array (follicle first + k). 0 for
// count <= 0.
std::uint64_t State_Digest(const float* I, const float* Tg_Free, const float* Tg_Iod, const float* T4,
                           const float* Diam, std::int64_t first, std::int64_t count);

} // namespace follicle
