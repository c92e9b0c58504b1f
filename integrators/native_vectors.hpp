// The widest hardware vectors of the target, and the exact conversions
// between one vector of floats and two vectors of doubles.
#pragma once

#include <immintrin.h>

#if defined(__GNUC__)
#define FOLLICLE_INLINE inline __attribute__((always_inline))
#else
#define FOLLICLE_INLINE inline
#endif

namespace follicle {

#if defined(__AVX512F__)
using Native_Floats = __m512;
using Native_Doubles = __m512d;
FOLLICLE_INLINE Native_Doubles Lower_Half_To_Doubles(Native_Floats x) {
    return _mm512_cvtps_pd(_mm512_castps512_ps256(x));
}
FOLLICLE_INLINE Native_Doubles Upper_Half_To_Doubles(Native_Floats x) {
    return _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(x), 1)));
}
FOLLICLE_INLINE Native_Floats Halves_To_Floats(Native_Doubles lower, Native_Doubles upper) {
    return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(_mm512_cvtpd_ps(lower))),
                                               _mm256_castps_pd(_mm512_cvtpd_ps(upper)), 1));
}
#elif defined(__AVX__)
using Native_Floats = __m256;
using Native_Doubles = __m256d;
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
using Native_Floats = __m128;
using Native_Doubles = __m128d;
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
