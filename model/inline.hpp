#pragma once

// Forces inlining of the small arithmetic helpers that the steppers call
// in their innermost loop, whatever the compiler's cost estimate.
#if defined(__GNUC__)
#define FOLLICLE_INLINE inline __attribute__((always_inline))
#else
#define FOLLICLE_INLINE inline
#endif
