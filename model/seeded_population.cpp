// The seeded diameters. Only IEEE 754 double operations that every
// conforming machine rounds alike (+, -, *, /, sqrt, conversions of exact
// integers) are used, in the order written; the unit is compiled without
// contraction into fused multiply-adds like every unit of the library.
#include "model/seeded_population.hpp"

#include <cmath>
#include <cstring>

#include "model/fp_environment.hpp"
#include "model/mix64.hpp"

namespace follicle {

namespace {

std::uint64_t Bits_Of(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

double From_Bits(std::uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

constexpr double Ln2 = 0x1.62e42fefa39efp-1;
// ln 2 split so that k Ln2_High is exact for |k| < 2^11
constexpr double Ln2_High = 0x1.62e42feep-1;
constexpr double Ln2_Low = 0x1.a39ef35793c76p-33;
constexpr double Inverse_Ln2 = 0x1.71547652b82fep+0;
constexpr double Sqrt2 = 0x1.6a09e667f3bcdp+0;

// ln x for a positive normal double: x = m 2^e with m in [sqrt(1/2),
// sqrt(2)), and ln m = 2 atanh f = 2 (f + f^3/3 + f^5/5 + ...) with
// f = (m - 1) / (m + 1), |f| <= 0.1716; eleven terms leave a remainder
// below 2^-54 of the sum.
double Ln(double x) {
    const std::uint64_t b = Bits_Of(x);
    std::int64_t e = static_cast<std::int64_t>(b >> 52) - 1023;
    double m = From_Bits((b & 0x000fffffffffffffu) | 0x3ff0000000000000u);  // in [1, 2)
    if (m > Sqrt2) {
        m = m / 2.0;
        e = e + 1;
    }
    const double f = (m - 1.0) / (m + 1.0);
    const double g = f * f;
    double p = 1.0 / 21.0;
    for (int k = 9; k >= 0; --k) {
        p = p * g + 1.0 / (2 * k + 1);
    }
    const double t = f + f;
    return static_cast<double>(e) * Ln2 + t * p;
}

// e^x for |x| < 700: x = k ln 2 + r with k the nearest integer to x / ln 2
// and |r| <= 0.35, e^r by its Taylor series to r^14 / 14! (the remainder
// is below 2^-57), scaled by 2^k exactly.
double Exp(double x) {
    const double t = x * Inverse_Ln2;
    const std::int64_t k = static_cast<std::int64_t>(t < 0 ? t - 0.5 : t + 0.5);
    const double kd = static_cast<double>(k);
    const double r = (x - kd * Ln2_High) - kd * Ln2_Low;
    // 1/n! for n = 0 .. 14, each the correctly rounded quotient
    constexpr double Inverse_Factorial[] = {
        1.0,         1.0,          1.0 / 2.0,         1.0 / 6.0,          1.0 / 24.0,
        1.0 / 120.0, 1.0 / 720.0,  1.0 / 5040.0,      1.0 / 40320.0,      1.0 / 362880.0,
        1.0 / 3628800.0, 1.0 / 39916800.0, 1.0 / 479001600.0, 1.0 / 6227020800.0, 1.0 / 87178291200.0};
    double p = Inverse_Factorial[14];
    for (int n = 13; n >= 0; --n) {
        p = p * r + Inverse_Factorial[n];
    }
    return p * From_Bits(static_cast<std::uint64_t>(k + 1023) << 52);
}

// An odd multiple of 2^-52 in (-1, 1): exact, never 0, symmetric about 0.
double Uniform(std::uint64_t w) {
    const std::int64_t odd = 2 * static_cast<std::int64_t>(w >> 12) + 1 - (std::int64_t{1} << 52);
    return static_cast<double>(odd) * 0x1p-52;
}

} // namespace

void Generate_Diam_Seeded(float* Diam, std::int64_t first, std::int64_t count, std::uint64_t seed) {
    const Ieee_Environment environment;
    const std::uint64_t key = Mix64(seed + Golden_Gamma);
    for (std::int64_t k = 0; k < count; ++k) {
        const std::uint64_t i = static_cast<std::uint64_t>(first + k);
        const std::uint64_t stream = Mix64(key ^ (i * Golden_Gamma));
        std::uint64_t j = 0;
        double u, s;
        do {
            u = Uniform(Mix64(stream + (j + 1) * Golden_Gamma));
            const double v = Uniform(Mix64(stream + (j + 2) * Golden_Gamma));
            j += 2;
            s = u * u + v * v;
        } while (s >= 1.0);
        const double a = (-2.0 * Ln(s)) / s;
        const double z = u * std::sqrt(a);
        Diam[k] = static_cast<float>(Exp(3.78 + 0.305 * z));
    }
}

} // namespace follicle
