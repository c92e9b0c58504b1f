#include "model/fp_environment.hpp"

#include <cfenv>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace follicle {

#if defined(__x86_64__)

namespace {
// MXCSR: flags in bits 0-5, DAZ bit 6, exception masks bits 7-12, rounding
// bits 13-14 (00: to nearest), FTZ bit 15.
constexpr std::uint32_t Flag_Bits = 0x3f;
constexpr std::uint32_t Default_Control = 0x1f80;
} // namespace

// Only a register that differs is written: a write costs more than a read.
Ieee_Environment::Ieee_Environment() : mxcsr_(_mm_getcsr()) {
    const std::uint32_t wanted = Default_Control | (mxcsr_ & Flag_Bits);
    if (mxcsr_ != wanted) {
        _mm_setcsr(wanted);
    }
}

Ieee_Environment::~Ieee_Environment() {
    if (_mm_getcsr() != mxcsr_) {
        _mm_setcsr(mxcsr_);
    }
}

#elif defined(__aarch64__)

namespace {
// FPCR all zero: round to nearest (RMode 00), FZ and FZ16 clear, no default
// NaN, every trap disabled. The flags are apart, in FPSR.
std::uint64_t Read_Fpcr() {
    std::uint64_t r;
    asm volatile("mrs %0, fpcr" : "=r"(r));
    return r;
}
std::uint64_t Read_Fpsr() {
    std::uint64_t r;
    asm volatile("mrs %0, fpsr" : "=r"(r));
    return r;
}
void Write_Fpcr(std::uint64_t r) {
    asm volatile("msr fpcr, %0" : : "r"(r) : "memory");
}
void Write_Fpsr(std::uint64_t r) {
    asm volatile("msr fpsr, %0" : : "r"(r) : "memory");
}
} // namespace

Ieee_Environment::Ieee_Environment() : fpcr_(Read_Fpcr()), fpsr_(Read_Fpsr()) {
    if (fpcr_ != 0) {
        Write_Fpcr(0);
    }
}

Ieee_Environment::~Ieee_Environment() {
    if (Read_Fpcr() != fpcr_) {
        Write_Fpcr(fpcr_);
    }
    if (Read_Fpsr() != fpsr_) {
        Write_Fpsr(fpsr_);
    }
}

#else

// No portable control of subnormals: the rounding mode and the flags only.
Ieee_Environment::Ieee_Environment() {
    std::fegetenv(&env_);
    std::fesetenv(FE_DFL_ENV);
}

Ieee_Environment::~Ieee_Environment() {
    std::fesetenv(&env_);
}

#endif

void Use_Ieee_Environment_From_Now() {
    std::fesetenv(FE_DFL_ENV);  // glibc: the x87 unit and MXCSR on x86-64, FPCR and FPSR on AArch64
}

} // namespace follicle
