// The floor of the Runge-Kutta stepper on this core: the operations of one
// step of one vector of follicles (16 single- and 8 double-precision
// divisions of vectors, 88 multiplications, 80 additions, 4 widenings and
// narrowings), all independent of one another, so that nothing but the
// execution units limits them.
#pragma once

#include "integrators/lanes.hpp"

namespace follicle::bench {

// Runs `rounds` such steps; returns a value that depends on all of them.
inline __attribute__((noipa)) float Operation_Floor(long rounds) {
    Native_Floats d[16], m[12], a[12], c[4];
    Native_Doubles e[8];
    for (int j = 0; j < 16; ++j) {
        d[j] = Native_Floats{} + (1.0f + 0.01f * j);
    }
    for (int j = 0; j < 12; ++j) {
        m[j] = a[j] = Native_Floats{} + (1.0f + 0.02f * j);
    }
    for (int j = 0; j < 4; ++j) {
        c[j] = Native_Floats{} + 0.5f;
    }
    for (int j = 0; j < 8; ++j) {
        e[j] = Native_Doubles{} + (1.0 + 0.03 * j);
    }
    Native_Floats one = Native_Floats{} + 1.0f, tiny = Native_Floats{} + 1e-9f;
    Native_Doubles one_d = Native_Doubles{} + 1.0;
    // opaque to the compiler, so that x * 1 and the like are really computed
    asm("" : "+x"(one), "+x"(tiny), "+x"(one_d));
    for (long r = 0; r < rounds; ++r) {
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j) d[j] = one / d[j];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) e[j] = one_d / e[j];
#pragma GCC unroll 88
        for (int k = 0; k < 88; ++k) m[k % 12] = m[k % 12] * one;
#pragma GCC unroll 80
        for (int k = 0; k < 80; ++k) a[k % 12] = a[k % 12] + tiny;
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) c[j] = Narrow(Widen(c[j]) + Widen(a[j]));
    }
    float sum = 0.0f;
    for (int j = 0; j < 12; ++j) sum += m[j][0] + a[j][0];
    for (int j = 0; j < 16; ++j) sum += d[j][0];
    for (int j = 0; j < 8; ++j) sum += static_cast<float>(e[j][0]);
    for (int j = 0; j < 4; ++j) sum += c[j][0];
    return sum;
}

} // namespace follicle::bench
