// The floating-point environment of every computation of the library: IEEE
// 754 round to nearest, subnormal operands and results kept (no
// flush-to-zero, no denormals-are-zero) and every exception masked, the
// state a process starts in. A caller may have changed any of these (a
// library built with -ffast-math sets flush-to-zero when it is loaded), and
// the results would then depend on it. Each entry point of the library
// holds an Ieee_Environment for the length of its computation.
//
// The caller's register is put back exactly as it was, status flags
// included: the flags that the call raised are dropped. The pool's threads
// have registers of their own, so the flags a caller could see would
// otherwise depend on how the pieces fell among the threads.
//
// The constructor and destructor are out of line, in a unit compiled for
// the baseline instruction set: the compiler knows nothing of the control
// register, and a call it cannot see into keeps it from moving the
// arithmetic of the entry point across the switch.
#pragma once

#include <cstdint>
#if !defined(__x86_64__) && !defined(__aarch64__)
#include <cfenv>
#endif

namespace follicle {

class Ieee_Environment {
public:
    Ieee_Environment();
    ~Ieee_Environment();
    Ieee_Environment(const Ieee_Environment&) = delete;
    Ieee_Environment& operator=(const Ieee_Environment&) = delete;

private:
#if defined(__x86_64__)
    std::uint32_t mxcsr_;
#elif defined(__aarch64__)
    std::uint64_t fpcr_, fpsr_;
#else
    std::fenv_t env_;
#endif
};

// For a program's main, before anything else: this thread computes in that
// environment from now on, with no flag raised, and so do the threads it
// creates. A library loaded before main (LD_PRELOAD) may have unmasked a
// trap or set flush-to-zero, which would otherwise reach the program's own
// arithmetic (its reports), not only the library's.
void Use_Ieee_Environment_From_Now();

} // namespace follicle
