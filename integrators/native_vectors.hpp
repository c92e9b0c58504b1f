// The hardware vectors of a vector path, and the exact conversions between
// one vector of floats and two vectors of doubles. Only a translation unit
// compiled as a vector path (FOLLICLE_PATH defined, see model/kernel.hpp)
// has them. Each path's width comes from its entry in the registry
// (cmake/vector_paths.cmake, as FOLLICLE_PATH_LANES), not from the
// compiler's target macros, so that a path keeps its width in a build with
// -march=native. A path may have conversions of its own below; any other
// gets the generic ones. x86 headers are included on x86 alone.
#pragma once

#include <utility>

#include "model/kernel.hpp"

#if defined(FOLLICLE_PATH_AVX512) || defined(FOLLICLE_PATH_AVX2) || defined(FOLLICLE_PATH_SSE2)
#include <immintrin.h>
#elif defined(FOLLICLE_PATH_NEON)
#include <arm_neon.h>
#endif

// The conversions below use these instructions.
#if defined(FOLLICLE_PATH_AVX512) && !(defined(__AVX512F__) && defined(__AVX512DQ__))
#error "the avx512 path needs -mavx512f -mavx512dq"
#endif
#if defined(FOLLICLE_PATH_AVX2) && !defined(__AVX2__)
#error "the avx2 path needs -mavx2"
#endif

#if defined(FOLLICLE_PATH) && !defined(FOLLICLE_PATH_LANES)
#error "a vector path's unit needs FOLLICLE_PATH_LANES (see cmake/vector_paths.cmake)"
#endif

namespace follicle {
inline namespace FOLLICLE_TARGET {

#if defined(FOLLICLE_PATH)
#define FOLLICLE_HAS_NATIVE_VECTORS 1
// Plain GCC vector types (the intrinsics' own types carry attributes that
// template arguments drop); they convert to and from those types freely.
typedef float Native_Floats __attribute__((vector_size(FOLLICLE_PATH_LANES * sizeof(float))));
typedef double Native_Doubles __attribute__((vector_size(FOLLICLE_PATH_LANES * sizeof(float))));
typedef float Half_Floats __attribute__((vector_size(FOLLICLE_PATH_LANES * sizeof(float) / 2)));
constexpr int Vector_Lanes = FOLLICLE_PATH_LANES;
static_assert(Vector_Lanes >= 2 && (Vector_Lanes & (Vector_Lanes - 1)) == 0,
              "a path's lanes are a power of two, at least 2: each half widens to a vector of doubles");

// The lane numbers first, first + 1, ..., first + count - 1, as a pack of
// constants for a generic shuffle.
template <int... lane>
using Lane_Pack = std::integer_sequence<int, lane...>;
template <int first, int... offset>
Lane_Pack<(first + offset)...> Shifted(Lane_Pack<offset...>);
template <int first, int count>
using Lanes_From = decltype(Shifted<first>(std::make_integer_sequence<int, count>()));
#endif

// The conversions, per path.
#if defined(FOLLICLE_PATH_AVX512)
static_assert(Vector_Lanes == 16, "the avx512 conversions are of 16 lanes");
// A 256-bit half by a generic shuffle (no instruction for the lower half,
// one for the upper), widened by one vcvtps2pd. The zero-masking form: the
// unmasked intrinsics start from an undefined register, which GCC 12
// reports under -Wall, and a generic conversion of the half compiles to
// four or five instructions.
FOLLICLE_INLINE Native_Doubles Lower_Half_To_Doubles(Native_Floats x) {
    return _mm512_maskz_cvtps_pd(0xff, __builtin_shufflevector(x, x, 0, 1, 2, 3, 4, 5, 6, 7));
}
FOLLICLE_INLINE Native_Doubles Upper_Half_To_Doubles(Native_Floats x) {
    return _mm512_maskz_cvtps_pd(0xff, __builtin_shufflevector(x, x, 8, 9, 10, 11, 12, 13, 14, 15));
}
// Two vcvtpd2ps and one shuffle joining the halves.
FOLLICLE_INLINE Native_Floats Halves_To_Floats(Native_Doubles lower, Native_Doubles upper) {
    const Half_Floats lo = __builtin_convertvector(lower, Half_Floats);
    const Half_Floats hi = __builtin_convertvector(upper, Half_Floats);
    return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
#elif defined(FOLLICLE_PATH_AVX2)
static_assert(Vector_Lanes == 8, "the avx2 conversions are of 8 lanes");
FOLLICLE_INLINE Native_Doubles Lower_Half_To_Doubles(Native_Floats x) {
    return _mm256_cvtps_pd(_mm256_castps256_ps128(x));
}
FOLLICLE_INLINE Native_Doubles Upper_Half_To_Doubles(Native_Floats x) {
    return _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1));
}
FOLLICLE_INLINE Native_Floats Halves_To_Floats(Native_Doubles lower, Native_Doubles upper) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lower)), _mm256_cvtpd_ps(upper), 1);
}
#elif defined(FOLLICLE_PATH_SSE2)
static_assert(Vector_Lanes == 4, "the sse2 conversions are of 4 lanes");
FOLLICLE_INLINE Native_Doubles Lower_Half_To_Doubles(Native_Floats x) {
    return _mm_cvtps_pd(x);
}
FOLLICLE_INLINE Native_Doubles Upper_Half_To_Doubles(Native_Floats x) {
    return _mm_cvtps_pd(_mm_movehl_ps(x, x));
}
FOLLICLE_INLINE Native_Floats Halves_To_Floats(Native_Doubles lower, Native_Doubles upper) {
    return _mm_movelh_ps(_mm_cvtpd_ps(lower), _mm_cvtpd_ps(upper));
}
#elif defined(FOLLICLE_PATH_NEON)
static_assert(Vector_Lanes == 4, "the neon conversions are of 4 lanes");
// fcvtl, fcvtl2, and fcvtn + fcvtn2: GCC 12 turns the generic form of the
// widening into a conversion per lane.
FOLLICLE_INLINE Native_Doubles Lower_Half_To_Doubles(Native_Floats x) {
    return (Native_Doubles)vcvt_f64_f32(vget_low_f32((float32x4_t)x));
}
FOLLICLE_INLINE Native_Doubles Upper_Half_To_Doubles(Native_Floats x) {
    return (Native_Doubles)vcvt_high_f64_f32((float32x4_t)x);
}
FOLLICLE_INLINE Native_Floats Halves_To_Floats(Native_Doubles lower, Native_Doubles upper) {
    return (Native_Floats)vcvt_high_f32_f64(vcvt_f32_f64((float64x2_t)lower), (float64x2_t)upper);
}
#elif defined(FOLLICLE_PATH)
// Any width, for the generic path and for a path without conversions of its
// own: the halves picked by generic shuffles (lanes 0 to L/2 - 1, L/2 to
// L - 1) and converted by the compiler as it sees fit.
template <int... lane>
FOLLICLE_INLINE Native_Doubles Half_To_Doubles(Native_Floats x, Lane_Pack<lane...>) {
    return __builtin_convertvector(__builtin_shufflevector(x, x, lane...), Native_Doubles);
}
FOLLICLE_INLINE Native_Doubles Lower_Half_To_Doubles(Native_Floats x) {
    return Half_To_Doubles(x, Lanes_From<0, Vector_Lanes / 2>());
}
FOLLICLE_INLINE Native_Doubles Upper_Half_To_Doubles(Native_Floats x) {
    return Half_To_Doubles(x, Lanes_From<Vector_Lanes / 2, Vector_Lanes / 2>());
}
template <int... lane>
FOLLICLE_INLINE Native_Floats Joined(Half_Floats lower, Half_Floats upper, Lane_Pack<lane...>) {
    return __builtin_shufflevector(lower, upper, lane...);
}
FOLLICLE_INLINE Native_Floats Halves_To_Floats(Native_Doubles lower, Native_Doubles upper) {
    return Joined(__builtin_convertvector(lower, Half_Floats), __builtin_convertvector(upper, Half_Floats),
                  Lanes_From<0, Vector_Lanes>());
}
#endif

} // namespace FOLLICLE_TARGET
} // namespace follicle
