// One path's operation floor; compiled once per path, after the path's block
// kernels, whose step loop the generated operation_counts.hpp describes.
#include "bench/operation_floor.hpp"

#include "integrators/lanes.hpp"
#include "integrators/path_entries.hpp"
#include "operation_counts.hpp"

namespace follicle::bench {
inline namespace FOLLICLE_TARGET {
namespace {

// The combination C + sum / 6 of each concentration: two widenings of each
// of two vectors, two double divisions and additions, one narrowing. The
// emitted step must consist of whole such groups, counted by their double
// divisions. How many instructions a widening or a narrowing takes is the
// compiler's choice (GCC 12 converts the upper halves of the generic
// conversions in pieces); the floor converts with the same functions.
constexpr int Groups = Step_Div_PD / 2;
static_assert(Step_Div_PD == 2 * Groups && Step_Add_PD == 2 * Groups && Step_Narrow >= Groups &&
                  Step_Widen >= 2 * Groups,
              "the emitted combination no longer has the shape this floor replays: update it");

template <class V>
FOLLICLE_INLINE float Sum_Of_Lanes(V v) {
    float sum = 0.0f;
    for (int j = 0; j < Vector_Lanes; ++j) sum += v[j];
    return sum;
}

// Each class of instruction works on registers of its own, in independent
// chains longer than the instruction's latency in rounds; the values stay
// far from subnormal numbers and infinities (c grows by about 1/6 a round). Every lane of every
// result reaches the returned sum, so the compiler can drop none of them.
// Kept out of line and opaque to the callers' optimisation (clang knows no noipa).
#if defined(__clang__)
__attribute__((noinline))
#else
__attribute__((noipa))
#endif
float Run(long rounds) {
    Native_Floats d[16], m[12], a[12], c[Groups > 0 ? Groups : 1];
    for (int j = 0; j < 16; ++j) d[j] = Native_Floats{} + (1.0f + 0.01f * j);
    for (int j = 0; j < 12; ++j) m[j] = a[j] = Native_Floats{} + (1.0f + 0.02f * j);
    for (int j = 0; j < Groups; ++j) c[j] = Native_Floats{} + (1.0f + 0.03f * j);
    Native_Floats one = Native_Floats{} + 1.0f, tiny = Native_Floats{} + 1e-9f;
    Native_Doubles six = Native_Doubles{} + 6.0;
    // opaque to the compiler, so that x * 1 and the like are really computed
    asm("" : "+x"(one), "+x"(tiny), "+x"(six));
    for (long r = 0; r < rounds; ++r) {
        // c = d / 6 + c in double precision, as the combination divides by 6:
        // a divider may take less time for some divisors than for others
#pragma GCC unroll 16
        for (int g = 0; g < Groups; ++g) {
            const Double_Halves q = Widen(d[g % 16]), x = Widen(c[g]);
            c[g] = Narrow(Double_Halves{q.lower / six, q.upper / six} + x);
        }
        // the rates in single precision
#pragma GCC unroll 64
        for (int k = 0; k < Step_Div_PS; ++k) d[k % 16] = one / d[k % 16];
#pragma GCC unroll 128
        for (int k = 0; k < Step_Mul_PS; ++k) m[k % 12] = m[k % 12] * one;
#pragma GCC unroll 128
        for (int k = 0; k < Step_Add_PS; ++k) a[k % 12] = a[k % 12] + tiny;
    }
    float sum = 0.0f;
    for (int j = 0; j < 12; ++j) sum += Sum_Of_Lanes(m[j]) + Sum_Of_Lanes(a[j]);
    for (int j = 0; j < 16; ++j) sum += Sum_Of_Lanes(d[j]);
    for (int j = 0; j < Groups; ++j) sum += Sum_Of_Lanes(c[j]);
    return sum;
}

} // namespace
} // namespace FOLLICLE_TARGET

#define FOLLICLE_FLOOR_CONCAT(a, b) a##b
#define FOLLICLE_FLOOR(target) FOLLICLE_FLOOR_CONCAT(Operation_Floor_, target)

const Operation_Floor FOLLICLE_FLOOR(FOLLICLE_TARGET) = {
    FOLLICLE_PATH_NAME(FOLLICLE_TARGET), Vector_Lanes, Run, Step_Div_PS, Step_Div_PD, Step_Mul_PS, Step_Add_PS,
    Step_Add_PD, Step_Widen, Step_Narrow, Step_Instructions,
};

} // namespace follicle::bench
