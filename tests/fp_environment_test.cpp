// Every entry point of the library computes in the default IEEE 754
// environment whatever the caller's: under flush-to-zero, denormals-are-zero,
// the three directed roundings and unmasked exceptions, each gives the
// arrays of a call in the default environment, and the caller's control and
// status register is as it was afterwards (the flags raised inside a call
// are dropped, the caller's own kept).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "integrators/parallel_steppers.hpp"
#include "integrators/thread_team.hpp"
#include "model/population.hpp"
#include "model/seeded_population.hpp"
#include "test_support.hpp"

namespace follicle::test {
namespace {

// A caller's environment: flush-to-zero, denormals-are-zero (AArch64 has
// one bit, FZ, for both), the rounding mode, the exceptions that trap and
// the status flags raised before the call (FE_* values, which are the flag
// bits of MXCSR and of FPSR alike).
struct Environment {
    const char* name;
    bool ftz, daz;
    int rounding;
    int traps;
    int flags;
};

const Environment Environments[] = {
    {"flush-to-zero", true, false, FE_TONEAREST, 0, 0},
    {"denormals-are-zero", false, true, FE_TONEAREST, 0, FE_INEXACT},
    {"flush-to-zero and denormals-are-zero", true, true, FE_TONEAREST, 0, 0},
    {"upward", false, false, FE_UPWARD, 0, FE_INEXACT | FE_UNDERFLOW},
    {"downward", false, false, FE_DOWNWARD, 0, 0},
    {"toward zero", false, false, FE_TOWARDZERO, 0, FE_ALL_EXCEPT},
    {"all of them at once", true, true, FE_UPWARD, 0, FE_OVERFLOW},
    {"invalid, division by zero and overflow trap", false, false, FE_TONEAREST,
     FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW, 0},
};

#if defined(__x86_64__)
constexpr std::uint32_t Ftz_Bit = 0x8000, Daz_Bit = 0x40, Flag_Bits = 0x3f;
#elif defined(__aarch64__)
// glibc's fenv_t there is the pair of registers FPCR and FPSR
constexpr unsigned Fz_Bit = 1u << 24, Flag_Bits = 0x9f;
#endif

// The whole control and status register, as text for the messages.
std::string Register_State() {
    char text[64];
#if defined(__x86_64__)
    std::snprintf(text, sizeof text, "MXCSR 0x%x", _mm_getcsr());
#elif defined(__aarch64__)
    std::fenv_t env;
    std::fegetenv(&env);
    std::snprintf(text, sizeof text, "FPCR 0x%x FPSR 0x%x", env.__fpcr, env.__fpsr);
#else
    std::fenv_t env;
    std::fegetenv(&env);
    std::string bytes;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&env);
    for (std::size_t k = 0; k < sizeof env; ++k) {
        std::snprintf(text, sizeof text, "%02x", b[k]);
        bytes += text;
    }
    return "fenv " + bytes;
#endif
    return text;
}

// Why this machine cannot set the environment, or "" when it can. The
// other settings first: enabling traps with flags raised would trap at once.
std::string Enter(const Environment& e) {
    std::feclearexcept(FE_ALL_EXCEPT);
#if defined(__x86_64__)
    _mm_setcsr(_mm_getcsr() | (e.ftz ? Ftz_Bit : 0) | (e.daz ? Daz_Bit : 0) | (e.flags & Flag_Bits));
#elif defined(__aarch64__)
    std::fenv_t env;
    std::fegetenv(&env);
    env.__fpcr |= (e.ftz || e.daz) ? Fz_Bit : 0u;
    env.__fpsr |= e.flags & Flag_Bits;
    std::fesetenv(&env);
#else
    if (e.ftz || e.daz) {
        return "no flush-to-zero control on this target";
    }
    std::feraiseexcept(e.flags);
#endif
    if (std::fesetround(e.rounding) != 0) {
        return "the rounding mode cannot be set";
    }
    if (e.traps != 0 && feenableexcept(e.traps) == -1) {
        return "exceptions cannot trap on this processor";
    }
    return "";
}

void Leave() {
    fedisableexcept(FE_ALL_EXCEPT);
    std::fesetround(FE_TONEAREST);
#if defined(__x86_64__)
    _mm_setcsr(_mm_getcsr() & ~(Ftz_Bit | Daz_Bit));
#elif defined(__aarch64__)
    std::fenv_t env;
    std::fegetenv(&env);
    env.__fpcr &= ~Fz_Bit;
    std::fesetenv(&env);
#endif
    std::feclearexcept(FE_ALL_EXCEPT);
}

constexpr int Size = 3001;
constexpr int Steps = 10;

// Random states of which most follicles hold subnormal concentrations, with
// one follicle whose iodination flux is 0 / 0 (invalid) and one whose
// products overflow: every environment of the table changes some bit of a
// call's arrays.
void Fill(Guarded_Population& p) {
    p.Fill_Random(27);
    for (int i = 2; i < p.size(); ++i) {
        const int k = i % 4;
        if (k == 1) {
            p.Tg_Free()[i] *= 0x1p-130f;
            p.Tg_Iod()[i] *= 0x1p-131f;
        } else if (k == 2) {
            p.T4()[i] *= 0x1p-140f;
            p.I()[i] *= 0x1p-128f;
        } else if (k == 3) {
            p.Tg_Free()[i] = std::numeric_limits<float>::denorm_min();
        }
    }
    p.Set(0, 0.5f, {0.0f, -1.1f, 0.6f, 1.0f, 40.0f});
    p.Set(1, 0.5f, {3e38f, 3e38f, 3e38f, 3e38f, 3e38f});
}

// An entry point of the library: it advances follicles 0 .. count - 1 of p,
// the count also given as the float N that names it.
using Entry_Run = std::function<void(Guarded_Population& p, float N, std::int64_t count)>;
struct Entry {
    std::string name;
    Entry_Run run;
    bool supported;
};

std::vector<Entry> Entries() {
    std::vector<Entry> list;
    for (Scheme scheme : {Scheme::RK4, Scheme::Euler}) {
        for (const Named_Stepper& s : Steppers_Of(scheme)) {
            const Entry_Run run = [s](Guarded_Population& p, float N, std::int64_t) { p.Advance(s.step, N, Steps); };
            list.push_back({s.name, run, s.supported});
        }
    }
    using Parallel = void (*)(int, float, float*, float*, float*, float*, float*, int, const float*);
    for (const auto& [name, parallel] : {std::pair<const char*, Parallel>{"Step_RK4_Parallel", Step_RK4_Parallel},
                                         std::pair<const char*, Parallel>{"Step_Euler_Parallel", Step_Euler_Parallel}}) {
        list.push_back({std::string(name) + "_2_threads",
                        [parallel = parallel](Guarded_Population& p, float N, std::int64_t) {
                            parallel(2, N, p.I(), p.Tg_Free(), p.Tg_Iod(), p.T4(), p.Diam(), Steps, p.Stim());
                        },
                        true});
    }
    const int block = Automatic_Vector_Path().lanes * Automatic_Vector_Path().block_vectors;
    list.push_back({"Step_Population",
                    [block](Guarded_Population& p, float, std::int64_t count) {
                        Step_Population(Step_RK4, block, count, p.I(), p.Tg_Free(), p.Tg_Iod(), p.T4(), p.Diam(),
                                        Steps, p.Stim());
                    },
                    true});
    list.push_back({"Step_Population_Parallel_2_threads",
                    [block](Guarded_Population& p, float, std::int64_t count) {
                        Step_Population_Parallel(Step_Euler, block, 2, count, p.I(), p.Tg_Free(), p.Tg_Iod(), p.T4(),
                                                 p.Diam(), Steps, p.Stim());
                    },
                    true});
    // the seeded start of the sweeps and the module: double-precision work
    list.push_back({"Seeded_Start",
                    [](Guarded_Population& p, float, std::int64_t count) {
                        Generate_Diam_Seeded(p.Diam(), 0, count, 27);
                        Init_State(p.Diam(), count, p.I(), p.Tg_Free(), p.Tg_Iod(), p.T4());
                    },
                    true});
    return list;
}

void PrintTo(const Entry& e, std::ostream* os) {
    *os << e.name;
}

class Fp_Environment : public testing::TestWithParam<Entry> {
protected:
    void SetUp() override {
        if (!GetParam().supported) {
            GTEST_SKIP() << "this processor cannot run " << GetParam().name;
        }
    }
};

// The whole population, and a subnormal N that names follicle 0 alone
// (denormals-are-zero would read it as 0 and advance none).
TEST_P(Fp_Environment, ArraysAndTheCallersRegisterAreThoseOfTheDefaultEnvironment) {
    struct Count {
        float N;
        std::int64_t count;
    };
    for (const Count c : {Count{Size, Size}, Count{std::numeric_limits<float>::denorm_min(), 1}}) {
        Guarded_Population expected(Size);
        Fill(expected);
        GetParam().run(expected, c.N, c.count);
        for (const Environment& e : Environments) {
            SCOPED_TRACE(testing::Message() << e.name << ", N = " << Hex(c.N));
            Guarded_Population p(Size);
            Fill(p);
            const std::string why_not = Enter(e);
            if (!why_not.empty()) {
                Leave();
                std::printf("not tested under %s: %s\n", e.name, why_not.c_str());
                continue;
            }
            const std::string before = Register_State();
            GetParam().run(p, c.N, c.count);
            const std::string after = Register_State();
            Leave();
            EXPECT_EQ(before, after);
            EXPECT_TRUE(Same_Arrays(expected, p, NaNs::Any_NaN));
        }
    }
}

std::string Entry_Name(const testing::TestParamInfo<Entry>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Entry_Points, Fp_Environment, testing::ValuesIn(Entries()), Entry_Name);

// Step_RK4 on the pieces of the population that the context points to.
void Step_RK4_On_Piece(const void* context, std::int64_t begin, std::int64_t end) {
    Guarded_Population& q = **static_cast<Guarded_Population* const*>(context);
    Step_RK4(static_cast<float>(end - begin), q.I() + begin, q.Tg_Free() + begin, q.Tg_Iod() + begin,
             q.T4() + begin, q.Diam() + begin, Steps, q.Stim() + begin);
}

// A pool whose threads were created by a thread under flush-to-zero,
// denormals-are-zero, upward rounding and every exception trapping, which
// they inherit (a child of fork() makes its own pool, here by a call of the
// pool itself, which sets no environment): its threads size their pieces
// without trapping, and the steppers give the default arrays.
TEST(Fp_Environment_Pool, ThreadsCreatedUnderAnotherEnvironmentGiveTheDefaultArrays) {
    // qemu-user fails on threads made in a child forked by a process with threads
    const char* emulator = std::getenv("FOLLICLE_EMULATOR");
    if (emulator != nullptr && *emulator != '\0') {
        GTEST_SKIP() << "under an emulator";
    }
    constexpr int N = 100003;
    Guarded_Population expected(N), p(N);
    Fill(expected);
    Fill(p);
    expected.Advance(Step_RK4, N, Steps);
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        std::vector<Guarded_Population> runs(3, p);
        if (!Enter({"all", true, true, FE_UPWARD, FE_ALL_EXCEPT, 0}).empty()) {
            _exit(0);
        }
        // the first run through the pool alone, the others through the stepper
        const int block = Automatic_Vector_Path().lanes * Automatic_Vector_Path().block_vectors;
        Guarded_Population* const first = &runs[0];
        Run_In_Pieces(2, N, block, Largest_Stepper_Piece(block), Step_RK4_On_Piece, &first);
        for (std::size_t r = 1; r < runs.size(); ++r) {
            Guarded_Population& q = runs[r];
            Step_RK4_Parallel(2, N, q.I(), q.Tg_Free(), q.Tg_Iod(), q.T4(), q.Diam(), Steps, q.Stim());
        }
        Leave();
        for (const Guarded_Population& q : runs) {
            if (!Same_Arrays(expected, q, NaNs::Any_NaN)) {
                _exit(1);
            }
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's arrays differ, or it ended by a signal";
}

} // namespace
} // namespace follicle::test
