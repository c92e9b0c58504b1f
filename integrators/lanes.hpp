// Value types of the steppers: one follicle (float), or, in a vector path,
// a block of follicles side by side in vector lanes. The rate functions and
// the step schemes are written once, as templates over these types; every
// lane gets exactly the single-precision operations that a scalar follicle
// gets, so results are bit-identical whatever the width.
#pragma once

#include <cstring>

#include "integrators/native_vectors.hpp"
#include "model/rates.hpp"

namespace follicle {
inline namespace FOLLICLE_TARGET {

#if defined(FOLLICLE_HAS_NATIVE_VECTORS)
// The double-precision image of a hardware vector of floats: two vectors of
// doubles, its lower and its upper half, with the two operations that the
// Runge-Kutta combination applies to it.
struct Double_Halves {
    Native_Doubles lower, upper;
};

FOLLICLE_INLINE Double_Halves operator+(const Double_Halves& a, const Double_Halves& b) {
    return {a.lower + b.lower, a.upper + b.upper};
}

FOLLICLE_INLINE Double_Halves operator/(const Double_Halves& a, double d) {
    return {a.lower / d, a.upper / d};
}
#endif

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

// Exact conversion of every lane to double precision.
FOLLICLE_INLINE double Widen(float x) {
    return x;
}
#if defined(FOLLICLE_HAS_NATIVE_VECTORS)
FOLLICLE_INLINE Double_Halves Widen(Native_Floats x) {
    return {Lower_Half_To_Doubles(x), Upper_Half_To_Doubles(x)};
}
#endif

// Round every lane to single precision, to nearest as a scalar cast does.
FOLLICLE_INLINE float Narrow(double x) {
    return static_cast<float>(x);
}
#if defined(FOLLICLE_HAS_NATIVE_VECTORS)
FOLLICLE_INLINE Native_Floats Narrow(const Double_Halves& x) {
    return Halves_To_Floats(x.lower, x.upper);
}
#endif

// x < 0 ? 0 : x per lane; -0.0 and NaN are not less than zero and stay.
FOLLICLE_INLINE float Zero_Where_Negative(float x) {
    return x < 0.0f ? 0.0f : x;
}
#if defined(FOLLICLE_HAS_NATIVE_VECTORS)
FOLLICLE_INLINE Native_Floats Zero_Where_Negative(Native_Floats x) {
    const Native_Floats zero = {};
    return x < 0.0f ? zero : x;
}
#endif

} // namespace FOLLICLE_TARGET
} // namespace follicle
