// One path's divider floor; compiled once per path.
#include "bench/divider_floor.hpp"

#include "integrators/native_vectors.hpp"
#include "integrators/path_entries.hpp"

namespace follicle::bench {
inline namespace FOLLICLE_TARGET {
namespace {

// An empty asm that claims to change its operand: the compiler must keep
// each division (it cannot see that the operands are loop-invariant), yet no
// instruction is emitted, so the divisions depend on nothing in the hardware.
// (Where the registers of vectors have no constraint of their own, the
// value goes through memory, which costs no division either.)
#if defined(__x86_64__)
#define FOLLICLE_VECTOR_REGISTER "x"
#elif defined(__aarch64__)
#define FOLLICLE_VECTOR_REGISTER "w"
#else
#define FOLLICLE_VECTOR_REGISTER "m"
#endif
template <class V>
FOLLICLE_INLINE void Opaque(V& v) {
    asm("" : "+" FOLLICLE_VECTOR_REGISTER(v));
}

// A result the compiler must compute, and nothing more.
template <class V>
FOLLICLE_INLINE void Used(const V& v) {
    asm volatile("" : : FOLLICLE_VECTOR_REGISTER(v));
}

// Quotients of values like the stepper's (a flux over a half-saturation plus
// a concentration; a sum of increments over 6), all finite and normal.
#if defined(__clang__)
__attribute__((noinline))
#else
__attribute__((noipa))
#endif
void Run(long vector_steps) {
    Native_Floats numerator = Native_Floats{} + 0.75f, denominator = Native_Floats{} + 1.35f;
    Native_Doubles sum = Native_Doubles{} + 0.0625, six = Native_Doubles{} + 6.0;
    for (long r = 0; r < vector_steps; ++r) {
#pragma GCC unroll 16
        for (int k = 0; k < Divisions_PS; ++k) {
            Opaque(numerator);
            Opaque(denominator);
            Used(numerator / denominator);
        }
#pragma GCC unroll 8
        for (int k = 0; k < Divisions_PD; ++k) {
            Opaque(sum);
            Opaque(six);
            Used(sum / six);
        }
    }
}

} // namespace
} // namespace FOLLICLE_TARGET

#define FOLLICLE_DIVIDER_FLOOR_CONCAT(a, b) a##b
#define FOLLICLE_DIVIDER_FLOOR(target) FOLLICLE_DIVIDER_FLOOR_CONCAT(Divider_Floor_, target)

const Divider_Floor FOLLICLE_DIVIDER_FLOOR(FOLLICLE_TARGET) = {FOLLICLE_PATH_NAME(FOLLICLE_TARGET), Vector_Lanes, Run};

} // namespace follicle::bench
