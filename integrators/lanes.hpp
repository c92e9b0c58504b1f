// Value types of the steppers: one follicle (float) or a block of follicles
// side by side in the lanes of a GCC vector. The rate functions and the step
// schemes are written once, as templates over these types.
#pragma once

#include <cstring>
#include <type_traits>

#include "model/rates.hpp"

namespace follicle {

// A block of W follicles: W single-precision lanes and their double-precision
// counterparts. W may exceed the hardware vector width; GCC then splits each
// operation into independent pieces, which gives the core more independent
// work per instruction window.
template <int W>
struct Lanes {
    typedef float Floats __attribute__((vector_size(W * sizeof(float))));
    typedef double Doubles __attribute__((vector_size(W * sizeof(double))));
};

template <class V>
constexpr bool Is_Scalar = std::is_same_v<V, float>;

template <class V>
FOLLICLE_INLINE V Load(const float* p) {
    if constexpr (Is_Scalar<V>) {
        return *p;
    } else {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
}

template <class V>
FOLLICLE_INLINE void Store(float* p, V v) {
    if constexpr (Is_Scalar<V>) {
        *p = v;
    } else {
        std::memcpy(p, &v, sizeof v);
    }
}

// Exact conversion of every lane to double precision.
template <class V>
FOLLICLE_INLINE auto Widen(V x) {
    if constexpr (Is_Scalar<V>) {
        return static_cast<double>(x);
    } else {
        return __builtin_convertvector(x, typename Lanes<sizeof(V) / sizeof(float)>::Doubles);
    }
}

// Round every lane to single precision (to nearest, as a scalar cast does).
template <class D>
FOLLICLE_INLINE auto Narrow(D x) {
    if constexpr (std::is_same_v<D, double>) {
        return static_cast<float>(x);
    } else {
        return __builtin_convertvector(x, typename Lanes<sizeof(D) / sizeof(double)>::Floats);
    }
}

// x < 0 ? 0 : x per lane; -0.0 and NaN are not less than zero and stay.
template <class V>
FOLLICLE_INLINE V Zero_Where_Negative(V x) {
    if constexpr (Is_Scalar<V>) {
        return x < 0.0f ? 0.0f : x;
    } else {
        const V zero = {};
        return x < 0.0f ? zero : x;
    }
}

} // namespace follicle
