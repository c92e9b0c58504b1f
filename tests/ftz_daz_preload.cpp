// Loaded into a program by LD_PRELOAD: sets flush-to-zero and
// denormals-are-zero before the program's main, as a library built with
// -ffast-math does when it is loaded, and says so on standard error. Built
// without -ffast-math itself: the constructor sets the bits explicitly.
// With FTZ_DAZ_PRELOAD_TRAP_INEXACT in the environment it also unmasks the
// inexact exception, which nearly every operation raises.
#include <immintrin.h>
#include <cstdlib>
#include <unistd.h>

namespace {

__attribute__((constructor)) void Set_Flush_To_Zero() {
    _mm_setcsr(_mm_getcsr() | 0x8040);
    if (std::getenv("FTZ_DAZ_PRELOAD_TRAP_INEXACT") != nullptr) {
        _mm_setcsr(_mm_getcsr() & ~0x1000u);  // an inexact result then raises SIGFPE
    }
    if ((_mm_getcsr() & 0x8040) == 0x8040) {
        static const char text[] = "ftz_daz_preload: flush-to-zero and denormals-are-zero set\n";
        if (write(2, text, sizeof text - 1) < 0) {
            _exit(3);
        }
    }
}

} // namespace
