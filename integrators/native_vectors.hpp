// The hardware vectors of a vector path, and the exact conversions between
// one vector of floats and two vectors of doubles. Only a translation unit
// compiled as a vector path (FOLLICLE_PATH_<NAME> defined, see
// model/kernel.hpp) has them; each path's width comes from that name, not
// from the compiler's target macros, so that a path keeps its width in a
// build with -march=native. x86 headers are included on x86 alone.
#pragma once

#include "model/kernel.hpp"

#if defined(FOLLICLE_PATH_AVX512) || defined(FOLLICLE_PATH_AVX2) || defined(FOLLICLE_PATH_SSE2)
#include <immintrin.h>
#elif defined(FOLLICLE_PATH_NEON)
#include <arm_neon.h>
#endif

#if defined(FOLLICLE_PATH_AVX512) && !(defined(__AVX512F__) && defined(__AVX512DQ__))
#error "the avx512 path needs -mavx512f -mavx512dq"
#endif
#if defined(FOLLICLE_PATH_AVX2) && !defined(__AVX2__)
#error "the avx2 path needs -mavx2"
#endif

// The width of the path's hardware vectors, in bytes.
#if defined(FOLLICLE_PATH_AVX512)
#define FOLLICLE_VECTOR_BYTES 64
#elif defined(FOLLICLE_PATH_AVX2)
#define FOLLICLE_VECTOR_BYTES 32
#elif defined(FOLLICLE_PATH_SSE2) || defined(FOLLICLE_PATH_NEON) || defined(FOLLICLE_PATH_GENERIC)
#define FOLLICLE_VECTOR_BYTES 16
#endif

namespace follicle {
inline namespace FOLLICLE_TARGET {

#if defined(FOLLICLE_VECTOR_BYTES)
#define FOLLICLE_HAS_NATIVE_VECTORS 1
// Plain GCC vector types (the intrinsics' own types carry attributes that
// template arguments drop); they convert to and from those types freely.
typedef float Native_Floats __attribute__((vector_size(FOLLICLE_VECTOR_BYTES)));
typedef double Native_Doubles __attribute__((vector_size(FOLLICLE_VECTOR_BYTES)));
typedef float Half_Floats __attribute__((vector_size(FOLLICLE_VECTOR_BYTES / 2)));
constexpr int Vector_Lanes = sizeof(Native_Floats) / sizeof(float);
#endif

// The conversions, per path.
#if defined(FOLLICLE_PATH_AVX512)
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
#elif defined(FOLLICLE_PATH_GENERIC)
// 128-bit generic vectors, for processors without a path of their own.
typedef float Half_Floats __attribute__((vector_size(8)));
FOLLICLE_INLINE Native_Doubles Lower_Half_To_Doubles(Native_Floats x) {
    return __builtin_convertvector(__builtin_shufflevector(x, x, 0, 1), Native_Doubles);
}
FOLLICLE_INLINE Native_Doubles Upper_Half_To_Doubles(Native_Floats x) {
    return __builtin_convertvector(__builtin_shufflevector(x, x, 2, 3), Native_Doubles);
}
FOLLICLE_INLINE Native_Floats Halves_To_Floats(Native_Doubles lower, Native_Doubles upper) {
    const Half_Floats lo = __builtin_convertvector(lower, Half_Floats);
    const Half_Floats hi = __builtin_convertvector(upper, Half_Floats);
    return __builtin_shufflevector(lo, hi, 0, 1, 2, 3);
}
#endif

} // namespace FOLLICLE_TARGET
} // namespace follicle
