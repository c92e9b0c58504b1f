// Value types of the steppers: one follicle (float), or a block of
// follicles side by side in vector lanes. The rate functions and the step
// schemes are written once, as templates over these types; every lane gets
// exactly the single-precision operations that a scalar follicle gets, so
// results are bit-identical whatever the width.
#pragma once

#include <cstring>
#include <type_traits>

#include "integrators/native_vectors.hpp"
#include "model/rates.hpp"

namespace follicle {

// K hardware vectors treated as one value, every operation applied to each
// part: the double-precision image of a vector of floats is two vectors.
template <class T, int K>
struct Pack {
    T part[K];
};

#define FOLLICLE_PACK_OPERATOR(op)                                                                 \
    template <class T, int K>                                                                      \
    FOLLICLE_INLINE Pack<T, K> operator op(const Pack<T, K>& a, const Pack<T, K>& b) {             \
        Pack<T, K> r;                                                                              \
        for (int k = 0; k < K; ++k) r.part[k] = a.part[k] op b.part[k];                           \
        return r;                                                                                  \
    }                                                                                              \
    template <class T, int K, class S, class = std::enable_if_t<std::is_arithmetic_v<S>>>          \
    FOLLICLE_INLINE Pack<T, K> operator op(const Pack<T, K>& a, S s) {                             \
        Pack<T, K> r;                                                                              \
        for (int k = 0; k < K; ++k) r.part[k] = a.part[k] op s;                                   \
        return r;                                                                                  \
    }                                                                                              \
    template <class T, int K, class S, class = std::enable_if_t<std::is_arithmetic_v<S>>>          \
    FOLLICLE_INLINE Pack<T, K> operator op(S s, const Pack<T, K>& b) {                             \
        Pack<T, K> r;                                                                              \
        for (int k = 0; k < K; ++k) r.part[k] = s op b.part[k];                                   \
        return r;                                                                                  \
    }

FOLLICLE_PACK_OPERATOR(+)
FOLLICLE_PACK_OPERATOR(-)
FOLLICLE_PACK_OPERATOR(*)
FOLLICLE_PACK_OPERATOR(/)
#undef FOLLICLE_PACK_OPERATOR

template <class V>
FOLLICLE_INLINE V Load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
FOLLICLE_INLINE void Store(float* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

// Exact conversion of every lane to double precision. A hardware vector of
// floats becomes two of doubles, its lower and its upper half.
FOLLICLE_INLINE double Widen(float x) {
    return x;
}
FOLLICLE_INLINE Pack<Native_Doubles, 2> Widen(Native_Floats x) {
    return {{Lower_Half_To_Doubles(x), Upper_Half_To_Doubles(x)}};
}

// Round every lane to single precision, to nearest as a scalar cast does.
FOLLICLE_INLINE float Narrow(double x) {
    return static_cast<float>(x);
}
FOLLICLE_INLINE Native_Floats Narrow(const Pack<Native_Doubles, 2>& x) {
    return Halves_To_Floats(x.part[0], x.part[1]);
}

// x < 0 ? 0 : x per lane; -0.0 and NaN are not less than zero and stay.
FOLLICLE_INLINE float Zero_Where_Negative(float x) {
    return x < 0.0f ? 0.0f : x;
}
FOLLICLE_INLINE Native_Floats Zero_Where_Negative(Native_Floats x) {
    const Native_Floats zero = {};
    return x < 0.0f ? zero : x;
}

} // namespace follicle
