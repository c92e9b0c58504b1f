// The fast steppers against the plain one-follicle-at-a-time order, bit for
// bit, on seeded random populations full of awkward values.
#include <gtest/gtest.h>

#include <sched.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "integrators/follicle_loop.hpp"
#include "integrators/parallel_steppers.hpp"
#include "integrators/steppers.hpp"
#include "path_observation.hpp"
#include "test_support.hpp"

namespace follicle::test {
namespace {

// A vector path's stepper and the plain form of the same scheme.
struct Stepper_Pair {
    Named_Stepper fast;
    Stepper plain;
};
void PrintTo(const Stepper_Pair& p, std::ostream* os) {
    *os << p.fast.name;
}

std::vector<Stepper_Pair> Pairs() {
    std::vector<Stepper_Pair> pairs;
    for (Scheme scheme : {Scheme::RK4, Scheme::Euler}) {
        for (const Named_Stepper& fast : Path_Steppers(scheme)) {
            pairs.push_back({fast, Plain_Stepper(scheme)});
        }
    }
    return pairs;
}

// A value of a concentration: mostly ordinary, often special.
float Awkward_Value(std::mt19937& gen) {
    const float specials[] = {0.0f,
                              -0.0f,
                              1.0f,
                              10.0f,
                              -1.1f,  // makes K_iod + Tg_Free vanish
                              -0.3f,  // makes K_t4 + T4 vanish
                              1e-40f, -1e-40f,  // subnormal
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::min(),
                              1e30f, -1e30f, std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              -std::numeric_limits<float>::quiet_NaN(),
                              // NaNs of other payloads: where two meet, which one an
                              // operation returns shows the order of its operands
                              From_Bits(0x7fc12345u), From_Bits(0xffd54321u), From_Bits(0x7fa00001u)};
    std::uniform_int_distribution<int> pick(0, 9);
    const int kind = pick(gen);
    if (kind < 5) {
        return std::uniform_real_distribution<float>(0.0f, 3.0f)(gen);
    }
    if (kind < 7) {
        return std::uniform_real_distribution<float>(-2.0f, 12.0f)(gen);
    }
    std::uniform_int_distribution<std::size_t> which(0, std::size(specials) - 1);
    return specials[which(gen)];
}

void Fill_Awkward(Guarded_Population& p, std::uint32_t seed) {
    std::mt19937 gen(seed);
    // diameters on both sides of 3.138 / 0.015 = 209.2, where the uptake changes sign
    std::uniform_real_distribution<float> diam(150.0f, 260.0f), stim(0.0f, 1.0f);
    for (int i = 0; i < p.size(); ++i) {
        p.I()[i] = Awkward_Value(gen);
        p.Tg_Free()[i] = Awkward_Value(gen);
        p.Tg_Iod()[i] = Awkward_Value(gen);
        p.T4()[i] = Awkward_Value(gen);
        p.Diam()[i] = gen() % 8 == 0 ? Awkward_Value(gen) : diam(gen);
        p.Stim()[i] = stim(gen);
    }
}

class Fast_Against_Plain : public testing::TestWithParam<Stepper_Pair> {
protected:
    void SetUp() override {
        if (!GetParam().fast.supported) {
            GTEST_SKIP() << "this processor cannot run " << GetParam().fast.name;
        }
    }
};

TEST_P(Fast_Against_Plain, IdenticalArraysOnAwkwardPopulations) {
    // every size up to two blocks and a remainder of almost a block, and one well beyond
    const int W = GetParam().fast.block;
    std::vector<int> sizes;
    for (int n = 0; n < 3 * W; ++n) {
        sizes.push_back(n);
    }
    sizes.push_back(4099);
    for (int n : sizes) {
        for (int steps : {2, 3, 10}) {
            SCOPED_TRACE(testing::Message() << "N = " << n << ", steps = " << steps);
            Guarded_Population fast(n), plain(n);
            Fill_Awkward(fast, 1000 * n + steps);
            Fill_Awkward(plain, 1000 * n + steps);
            for (int call = 0; call < 3; ++call) {  // successive calls continue the state
                fast.Advance(GetParam().fast.step, static_cast<float>(n), steps);
                plain.Advance(GetParam().plain, static_cast<float>(n), steps);
                ASSERT_TRUE(Same_Arrays(plain, fast, NaNs::Any_NaN)) << "call " << call;
            }
        }
    }
}

TEST_P(Fast_Against_Plain, IdenticalForFractionalAndNonNumericCounts) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float W = static_cast<float>(GetParam().fast.block);
    for (float N : {-5.0f, -0.0f, nan, 0.25f, W - 0.5f, W, W + 0.0001f, 2.0f * W - 0.001f, 2.0f * W + 1.5f}) {
        Guarded_Population fast(3 * GetParam().fast.block), plain(3 * GetParam().fast.block);
        Fill_Awkward(fast, 7);
        Fill_Awkward(plain, 7);
        fast.Advance(GetParam().fast.step, N, 10);
        plain.Advance(GetParam().plain, N, 10);
        EXPECT_TRUE(Same_Arrays(plain, fast, NaNs::Any_NaN)) << "N = " << N;
    }
}

// Far beyond 2^24 several indices round to the same float, and the
// comparison float(i) < N decides where the loop ends: N = 2^24 + 4 visits
// 2^24 + 3 follicles, since float(2^24 + 3) rounds up to N.
TEST_P(Fast_Against_Plain, LongIdenticalBeyondTwoToThe24) {
    const float N = 16777220.0f;
    const int n = 16777224;
    Guarded_Population fast(n), plain(n);
    for (int i = 0; i < n; ++i) {
        const float x = static_cast<float>(i % 1013) / 1013.0f;
        fast.Set(i, x, {x, 2.0f * x, 1.0f - x, x * x, 40.0f + x});
        plain.Set(i, x, {x, 2.0f * x, 1.0f - x, x * x, 40.0f + x});
    }
    fast.Advance(GetParam().fast.step, N, 2);
    plain.Advance(GetParam().plain, N, 2);
    EXPECT_TRUE(Same_Arrays(plain, fast));
    // follicle 2^24 + 2 was advanced, 2^24 + 3 was not
    EXPECT_NE(Bits(40.0f + static_cast<float>(16777218 % 1013) / 1013.0f), Bits(fast.Diam()[16777218]));
    EXPECT_EQ(Bits(40.0f + static_cast<float>(16777219 % 1013) / 1013.0f), Bits(fast.Diam()[16777219]));
}

// The multi-threaded steppers split the follicles between threads in
// chunks of whole blocks; every follicle must still get exactly what the
// single-threaded stepper of the same path gives it, bit for bit, NaN
// payloads included (a follicle of a block that a chunk cut would go through
// the one-at-a-time code, which may pick another of two NaNs), for thread
// counts below, at and far above the number of chunks and of follicles, and
// counts with a remainder after the last block.
TEST(Parallel_Steppers, BitIdenticalToTheSingleThreadedStepperForEveryThreadCount) {
    struct Pair {
        const char* name;
        Stepper single;
        void (*parallel)(int, float, float*, float*, float*, float*, float*, int, const float*);
    };
    const Pair pairs[] = {{"Step_RK4_Parallel", Step_RK4, Step_RK4_Parallel},
                          {"Step_Euler_Parallel", Step_Euler, Step_Euler_Parallel}};
    const int W = Automatic_Vector_Path().lanes * Automatic_Vector_Path().block_vectors;
    for (const Pair& pair : pairs) {
        for (const float N : {0.0f, 1.0f, static_cast<float>(W - 1), static_cast<float>(5 * W + 3), 4099.5f,
                              100003.0f}) {
            for (int threads : {1, 2, 3, 7, 16, 200, 0, -1}) {
                SCOPED_TRACE(testing::Message() << pair.name << ", N = " << N << ", threads = " << threads);
                const int n = static_cast<int>(N) + 2;
                Guarded_Population parallel(n), single(n);
                Fill_Awkward(parallel, 31 * n + 7);
                Fill_Awkward(single, 31 * n + 7);
                for (int call = 0; call < 2; ++call) {
                    pair.parallel(threads, N, parallel.I(), parallel.Tg_Free(), parallel.Tg_Iod(), parallel.T4(),
                                  parallel.Diam(), 10, parallel.Stim());
                    single.Advance(pair.single, N, 10);
                }
                ASSERT_TRUE(Same_Arrays(single, parallel));
            }
        }
    }
}

TEST(Parallel_Steppers, SplitOfEveryPathAndOfThePlainStepperIsBitIdenticalToItAlone) {
    std::vector<Named_Stepper> steppers = Path_Steppers(Scheme::RK4);
    for (const Named_Stepper& s : Path_Steppers(Scheme::Euler)) {
        steppers.push_back(s);
    }
    steppers.push_back({"Step_RK4_Plain", Step_RK4_Plain, 1, true});
    for (const Named_Stepper& s : steppers) {
        if (!s.supported) {
            continue;
        }
        for (int threads : {2, 5}) {
            SCOPED_TRACE(testing::Message() << s.name << ", " << threads << " threads");
            Guarded_Population parallel(3001), single(3001);
            Fill_Awkward(parallel, 5);
            Fill_Awkward(single, 5);
            Step_In_Parallel(s.step, s.block, threads, 3001.0f, parallel.I(), parallel.Tg_Free(), parallel.Tg_Iod(),
                             parallel.T4(), parallel.Diam(), 10, parallel.Stim());
            single.Advance(s.step, 3001.0f, 10);
            EXPECT_TRUE(Same_Arrays(single, parallel));
        }
    }
}

// On one thread the chunks run in order, so that the grouping of the
// follicles shows where they begin: at whole blocks, so that every follicle
// is grouped as the single-threaded stepper groups it.
TEST(Parallel_Steppers, ChunksBeginAtWholeBlocks) {
    for (const Vector_Path& path : Vector_Paths()) {
        if (!path.supported) {
            continue;
        }
        const int block = path.lanes * path.block_vectors;
        for (int n : {20 * block + 5, 9 * block, 3 * block + 1}) {
            SCOPED_TRACE(testing::Message() << path.name << ", N = " << n);
            const std::vector<bool> split = Observed_Grouping(
                n, [&](float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                       const float* Stim) {
                    Step_In_Parallel(path.rk4, block, 1, N, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim);
                });
            EXPECT_EQ(Grouping_In_Blocks(block, path.lanes, n), split);
        }
    }
    const Vector_Path& automatic = Automatic_Vector_Path();
    const int n = 20 * automatic.lanes * automatic.block_vectors + 5;
    EXPECT_EQ(Grouping_In_Blocks(automatic.lanes * automatic.block_vectors, automatic.lanes, n),
              Observed_Grouping(n, [](float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam,
                                      int steps, const float* Stim) {
                  Step_RK4_Parallel(1, N, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim);
              }))
        << "Step_RK4_Parallel";
}

// The CPUs the process may run on: its affinity mask, which taskset narrows.
TEST(Parallel_Steppers, UsableCpusAreThoseOfTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof all, &all));
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            cpus.push_back(cpu);
        }
    }
    ASSERT_FALSE(cpus.empty());
    for (std::size_t count : {std::size_t{1}, std::size_t{2}}) {
        if (count > cpus.size()) {
            continue;
        }
        cpu_set_t some;
        CPU_ZERO(&some);
        for (std::size_t k = 0; k < count; ++k) {
            CPU_SET(cpus[cpus.size() - 1 - k], &some);
        }
        ASSERT_EQ(0, sched_setaffinity(0, sizeof some, &some));
        const int usable = Usable_Cpus();
        const std::vector<int> list = Usable_Cpu_List();
        ASSERT_EQ(0, sched_setaffinity(0, sizeof all, &all));
        EXPECT_EQ(static_cast<int>(count), usable);
        EXPECT_EQ(std::vector<int>(cpus.end() - static_cast<std::ptrdiff_t>(count), cpus.end()), list);
    }
    EXPECT_EQ(static_cast<int>(cpus.size()), Usable_Cpus());
    EXPECT_EQ(cpus, Usable_Cpu_List());
}

// A stepper that records the length and the start of every call.
std::vector<std::pair<std::int64_t, std::ptrdiff_t>> piece_calls;
const float* piece_base = nullptr;
void Recording_Stepper(float N, float* I, float*, float*, float*, float*, int, const float*) {
    piece_calls.emplace_back(static_cast<std::int64_t>(N), I - piece_base);
}

// A count beyond what a float counts exactly goes in pieces of whole
// blocks, one after the other, the last from the last two whole blocks on
// (Last_Piece_Start), even beyond the largest; a made-up limit stands for
// 2^24.
TEST(Step_Population, AnyCountInWholeBlocksWithinTheLargestExactCall) {
    struct Case {
        std::int64_t count, largest;
        int block;
        std::vector<std::int64_t> lengths;
    };
    const Case cases[] = {
        {1000, 100, 48, {96, 96, 96, 96, 96, 96, 96, 96, 96, 136}},  // the last from 864 on
        {96, 96, 48, {96}},
        {97, 96, 48, {97}},
        {200, 96, 48, {96, 104}},  // the last piece begins where a piece would have ended
        {5, 3, 1, {3, 2}},
        {10, 4, 16, {10}},  // a block wider than the largest: one block per call
        // a largest beyond what a float N counts exactly is 2^24
        {(std::int64_t{1} << 24) + 1, INT64_MAX, 1, {(std::int64_t{1} << 24) - 1, 2}},
        {0, 100, 48, {}},
        {-3, 100, 48, {}},
    };
    std::vector<float> arrays(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << ", largest " << c.largest);
        piece_calls.clear();
        piece_base = arrays.data();
        float* a = arrays.data();
        Step_Population(Recording_Stepper, c.block, c.count, a, a, a, a, a, 10, a, c.largest);
        std::vector<std::int64_t> lengths;
        std::ptrdiff_t next = 0;
        for (const auto& [length, at] : piece_calls) {
            lengths.push_back(length);
            EXPECT_EQ(next, at);
            next += length;
        }
        EXPECT_EQ(c.lengths, lengths);
    }
    EXPECT_EQ(std::int64_t{1} << 24, Largest_Exact_Count);
}

// In pieces, every path gives the arrays of one call, alone and on threads.
TEST(Step_Population, PiecesGiveTheArraysOfOneCall) {
    for (const Named_Stepper& s : Path_Steppers(Scheme::RK4)) {
        if (!s.supported) {
            continue;
        }
        const int n = 7 * s.block + 5;
        Guarded_Population one(n), pieces(n), parallel(n);
        for (Guarded_Population* p : {&one, &pieces, &parallel}) {
            Fill_Awkward(*p, 11);
        }
        one.Advance(s.step, static_cast<float>(n), 10);
        Step_Population(s.step, s.block, n, pieces.I(), pieces.Tg_Free(), pieces.Tg_Iod(), pieces.T4(), pieces.Diam(),
                        10, pieces.Stim(), 2 * s.block + 1);
        EXPECT_EQ(1, Step_Population_Parallel(s.step, s.block, 1, n, parallel.I(), parallel.Tg_Free(),
                                              parallel.Tg_Iod(), parallel.T4(), parallel.Diam(), 10, parallel.Stim()));
        EXPECT_TRUE(Same_Arrays(one, pieces)) << s.name;
        EXPECT_TRUE(Same_Arrays(one, parallel)) << s.name;
    }
}

TEST(Parallel_Steppers, ThreadCountsDoubleUpToEveryCpu) {
    const std::pair<int, std::vector<int>> cases[] = {
        {1, {1}}, {2, {1, 2}}, {3, {1, 2, 3}}, {4, {1, 2, 4}}, {6, {1, 2, 4, 6}}, {16, {1, 2, 4, 8, 16}}, {0, {1}},
    };
    for (const auto& [cpus, counts] : cases) {
        EXPECT_EQ(counts, Doubling_Thread_Counts(cpus)) << cpus << " CPUs";
    }
}

INSTANTIATE_TEST_SUITE_P(Steppers, Fast_Against_Plain, testing::ValuesIn(Pairs()),
                         [](const testing::TestParamInfo<Stepper_Pair>& info) { return info.param.fast.name; });

TEST(FollicleCount, IsTheLengthOfThePrefixThatTheFloatComparisonAdmits) {
    // float(i) is non-decreasing in i, so the count c is right exactly when
    // float(c - 1) < N <= float(c).
    std::mt19937 gen(99);
    std::vector<float> counts = {0.5f, 1.0f, 1.5f, 2.5f, 1000.0f, 16777215.0f, 16777216.0f, 16777218.0f,
                                 16777220.0f, 33554436.0f, 33554440.0f, 1e9f, 2147483648.0f, 1e12f};
    for (int e = 0; e < 40; ++e) {
        for (int k = 0; k < 20; ++k) {
            counts.push_back(std::ldexp(std::uniform_real_distribution<float>(1.0f, 2.0f)(gen), e));
        }
    }
    for (float N : counts) {
        const std::int64_t c = Follicle_Count(N);
        ASSERT_GT(c, 0) << N;
        EXPECT_LT(static_cast<float>(c - 1), N) << "N = " << N << ", count " << c;
        EXPECT_GE(static_cast<float>(c), N) << "N = " << N << ", count " << c;
    }
    for (float N : {0.0f, -0.0f, -1.0f, -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_EQ(0, Follicle_Count(N)) << N;
    }
    // below 2^24 the count is ceil(N): checked against the loop itself
    for (int tenths = 1; tenths < 3000; ++tenths) {
        const float N = static_cast<float>(tenths) / 10.0f;
        std::int64_t loop = 0;
        while (static_cast<float>(loop) < N) {
            ++loop;
        }
        ASSERT_EQ(loop, Follicle_Count(N)) << N;
    }
}

} // namespace
} // namespace follicle::test
