// The widest hardware vectors of the target, and the exact conversions
// between one vector of floats and two vectors of doubles.
#pragma once

#include <immintrin.h>

#include "model/inline.hpp"

namespace follicle {

// Plain GCC vector types (the intrinsics' own types carry attributes that
// template arguments drop); they convert to and from those types freely.
#if defined(__AVX512F__)
typedef float Native_Floats __attribute__((vector_size(64)));
typedef double Native_Doubles __attribute__((vector_size(64)));
typedef float Half_Floats __attribute__((vector_size(32)));
// Generic vector operations here: the AVX-512 intrinsics for halves start
// from undefined registers, which GCC 12 reports as uninitialised.
FOLLICLE_INLINE Native_Doubles Lower_Half_To_Doubles(Native_Floats x) {
    return __builtin_convertvector(__builtin_shufflevector(x, x, 0, 1, 2, 3, 4, 5, 6, 7), Native_Doubles);
}
FOLLICLE_INLINE Native_Doubles Upper_Half_To_Doubles(Native_Floats x) {
    return __builtin_convertvector(__builtin_shufflevector(x, x, 8, 9, 10, 11, 12, 13, 14, 15), Native_Doubles);
}
FOLLICLE_INLINE Native_Floats Halves_To_Floats(Native_Doubles lower, Native_Doubles upper) {
    const Half_Floats lo = __builtin_convertvector(lower, Half_Floats);
    const Half_Floats hi = __builtin_convertvector(upper, Half_Floats);
    return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
#elif defined(__AVX__)
typedef float Native_Floats __attribute__((vector_size(32)));
typedef double Native_Doubles __attribute__((vector_size(32)));
FOLLICLE_INLINE Native_Doubles Lower_Half_To_Doubles(Native_Floats x) {
    return _mm256_cvtps_pd(_mm256_castps256_ps128(x));
}
FOLLICLE_INLINE Native_Doubles Upper_Half_To_Doubles(Native_Floats x) {
    return _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1));
}
FOLLICLE_INLINE Native_Floats Halves_To_Floats(Native_Doubles lower, Native_Doubles upper) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lower)), _mm256_cvtpd_ps(upper), 1);
}
#else
typedef float Native_Floats __attribute__((vector_size(16)));
typedef double Native_Doubles __attribute__((vector_size(16)));
FOLLICLE_INLINE Native_Doubles Lower_Half_To_Doubles(Native_Floats x) {
    return _mm_cvtps_pd(x);
}
FOLLICLE_INLINE Native_Doubles Upper_Half_To_Doubles(Native_Floats x) {
    return _mm_cvtps_pd(_mm_movehl_ps(x, x));
}
FOLLICLE_INLINE Native_Floats Halves_To_Floats(Native_Doubles lower, Native_Doubles upper) {
    return _mm_movelh_ps(_mm_cvtpd_ps(lower), _mm_cvtpd_ps(upper));
}
#endif

constexpr int Vector_Lanes = sizeof(Native_Floats) / sizeof(float);

} // namespace follicle
