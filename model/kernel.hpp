// What the kernel headers (the rate functions, the schemes, the follicle
// loop) need in every translation unit that includes them.
#pragma once

// Forces inlining of the small arithmetic helpers that the steppers call
// in their innermost loop, whatever the compiler's cost estimate.
#if defined(__GNUC__)
#define FOLLICLE_INLINE inline __attribute__((always_inline))
#else
#define FOLLICLE_INLINE inline
#endif

// The instruction-set target of this translation unit's kernel code, which
// names the inline namespace that holds it. A vector path's units are
// compiled once per path of the registry (cmake/vector_paths.cmake), each
// time with FOLLICLE_PATH defined as the path's name and with that path's
// compiler flags; every other translation unit (the plain steppers, the
// dispatch, the driver, a library user's code) gets "scalar". Every inline
// function and template instantiation thus has a mangled name of its own per
// target, and the linker can never hand code compiled for AVX-512 to a
// caller that runs on a processor without it.
#if defined(FOLLICLE_PATH)
#define FOLLICLE_TARGET FOLLICLE_PATH
#else
#define FOLLICLE_TARGET scalar
#endif
