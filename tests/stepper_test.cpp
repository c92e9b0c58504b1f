// Behaviour that every stepper shares: which follicles a call touches, the
// diameter relation after a call, and the fixed point of an empty follicle.
// The Runge-Kutta results are checked against independent golden values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "integrators/parallel_steppers.hpp"
#include "integrators/steppers.hpp"
#include "model/rates.hpp"
#include "test_support.hpp"

namespace follicle::test {
namespace {

#include "golden_values.inc"

// Both steppers have one signature, so either can stand in for the other.
static_assert(std::is_same_v<decltype(&Step_RK4), decltype(&Step_Euler)>);
static_assert(std::is_same_v<decltype(&Step_Euler), Stepper>);

std::vector<Named_Stepper> All_Steppers() {
    std::vector<Named_Stepper> list = Steppers_Of(Scheme::RK4);
    for (const Named_Stepper& s : Steppers_Of(Scheme::Euler)) {
        list.push_back(s);
    }
    return list;
}

class Any_Stepper : public Stepper_Test {};
class Runge_Kutta : public Stepper_Test {};
class Euler : public Stepper_Test {};

// Tiles c cases over one population so that every case sits in the vector
// blocks at several lane positions and, when the cases are fewer than a
// block, once more in the one-at-a-time remainder: with a block of W
// follicles, follicle i < 2 max(W, c + 1) holds case i mod c, and the c
// follicles after them hold each case once more. An odd c moves each case
// from lane to lane.
int Tiled_Size(int cases, int block) {
    return 2 * std::max(block, cases + 1) + cases;
}

bool In_Remainder(int i, int n, int block) {
    return block > 1 && i >= n - n % block;
}

// Runs the golden cases of each step count as one tiled population.
void Expect_Goldens(const Named_Stepper& stepper, const Step_Golden* first, const Step_Golden* last) {
    for (int steps : {2, 10}) {
        std::vector<const Step_Golden*> cases;
        for (const Step_Golden* g = first; g != last; ++g) {
            if (g->steps == steps) {
                cases.push_back(g);
            }
        }
        ASSERT_FALSE(cases.empty());
        const int c = static_cast<int>(cases.size());
        const int n = Tiled_Size(c, stepper.block);
        Guarded_Population p(n);
        for (int i = 0; i < n; ++i) {
            p.Set(i, cases[i % c]->Stim, cases[i % c]->before);
        }
        p.Advance(stepper.step, static_cast<float>(n), steps);
        for (int i = 0; i < n; ++i) {
            const Step_Golden& g = *cases[i % c];
            SCOPED_TRACE(testing::Message() << g.label << ", steps " << steps << ", follicle " << i << " of " << n
                                            << (In_Remainder(i, n, stepper.block) ? " (remainder)" : ""));
            for (int k = 0; k < 5; ++k) {
                ASSERT_TRUE(Same_Bits(g.after[k], p.array(k)[i])) << "quantity " << k;
            }
            ASSERT_TRUE(Same_Bits(g.Stim, p.Stim()[i]));
        }
    }
}

TEST_P(Runge_Kutta, MatchesIndependentGoldenValues) {
    Expect_Goldens(GetParam(), std::begin(RK4_Goldens), std::end(RK4_Goldens));
}

TEST_P(Euler, MatchesIndependentGoldenValues) {
    Expect_Goldens(GetParam(), std::begin(Euler_Goldens), std::end(Euler_Goldens));
}

// A few hundred seeded states, random and at the model's edges: a change
// in the order of the operations shows on some of them.
TEST_P(Runge_Kutta, MatchesIndependentGoldenValuesOfSeededStates) {
    Expect_Goldens(GetParam(), std::begin(Seeded_RK4_Goldens), std::end(Seeded_RK4_Goldens));
}

TEST_P(Euler, MatchesIndependentGoldenValuesOfSeededStates) {
    Expect_Goldens(GetParam(), std::begin(Seeded_Euler_Goldens), std::end(Seeded_Euler_Goldens));
}

struct Clamp_Case {
    const char* label;
    float Stim;
    float state[5];  // I, Tg_Free, Tg_Iod, T4, Diam
    float I_after;   // compared bit for bit; NaN means any NaN
};

// Tiled like the golden cases, so that the vector code's clamp is checked
// as well as the one-at-a-time code's.
TEST_P(Euler, ClampsOnlyANewIodideBelowZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Clamp_Case cases[] = {
        // negative uptake (Diam above 209.2) and strong iodination drive I from 0.01 below 0
        {"driven below zero", 0.96f, {0.01f, 5.0f, 0.6f, 1.0f, 250.0f}, 0.0f},
        // I = -0 with Tg_Free < 0 and Stim = 0: the rate is -0 and -0 h + -0 = -0, which is not below 0
        {"negative zero stays", 0.0f, {-0.0f, -0.5f, 0.6f, 1.0f, 250.0f}, -0.0f},
        // K_iod + Tg_Free = 0 with I = 0: the flux is 0 / 0 = NaN, and NaN is not below 0
        {"NaN from a vanishing denominator stays", 0.5f, {0.0f, -1.1f, 0.6f, 1.0f, 40.0f}, nan},
        {"stored NaN stays", 0.5f, {nan, 0.6f, 0.6f, 1.0f, 40.0f}, nan},
        // the smallest step below zero is clamped, the smallest above it is not
        {"just below zero", 0.0f, {-0x1p-149f, 0.0f, 0.6f, 1.0f, 40.0f}, 0.0f},
        {"just above zero", 0.0f, {0x1p-149f, 0.0f, 0.6f, 1.0f, 40.0f}, 0x1p-149f},
        // nothing moves: a stored zero stays zero
        {"zero stays zero", 0.0f, {0.0f, 0.0f, 0.6f, 1.0f, 40.0f}, 0.0f},
    };
    const int c = static_cast<int>(std::size(cases));
    const int n = Tiled_Size(c, GetParam().block);
    Guarded_Population p(n);
    for (int i = 0; i < n; ++i) {
        p.Set(i, cases[i % c].Stim, cases[i % c].state);
    }
    p.Advance(GetParam().step, static_cast<float>(n), 2);  // one step
    for (int i = 0; i < n; ++i) {
        const Clamp_Case& cc = cases[i % c];
        SCOPED_TRACE(testing::Message() << cc.label << ", follicle " << i << " of " << n
                                        << (In_Remainder(i, n, GetParam().block) ? " (remainder)" : ""));
        if (std::isnan(cc.I_after)) {
            EXPECT_TRUE(std::isnan(p.I()[i])) << Hex(p.I()[i]);
        } else {
            EXPECT_TRUE(Same_Bits(cc.I_after, p.I()[i]));
        }
        // the new diameter is computed from the clamped I (a NaN there: any NaN, see NaNs)
        const float Diam = Diam_of(p.I()[i], p.Tg_Iod()[i] + p.Tg_Free()[i]);
        EXPECT_TRUE(Same_Value(Diam, p.Diam()[i], NaNs::Any_NaN)) << Hex(Diam) << " against " << Hex(p.Diam()[i]);
    }
}

TEST_P(Euler, NoStoredIodideIsNegativeAfterACall) {
    Guarded_Population p(2000);
    p.Fill_Random(17);
    std::mt19937 gen(23);
    std::uniform_real_distribution<float> I(-2.0f, 0.2f), Diam(150.0f, 400.0f);
    for (int i = 0; i < p.size(); ++i) {
        p.I()[i] = I(gen);
        p.Diam()[i] = Diam(gen);
    }
    for (int steps : {2, 10}) {
        p.Advance(GetParam().step, static_cast<float>(p.size()), steps);
        for (int i = 0; i < p.size(); ++i) {
            ASSERT_FALSE(p.I()[i] < 0.0f) << "follicle " << i << ": " << Hex(p.I()[i]);
        }
    }
}

struct Count_Case {
    float N;
    int advanced;  // follicles 0 .. advanced-1 change; the rest stay
};

TEST_P(Any_Stepper, AdvancesExactlyTheIndicesBelowN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // beyond Largest_Array_Count (2^61) N names more follicles than any array holds
    const Count_Case cases[] = {{0.0f, 0}, {-0.0f, 0}, {-1.0f, 0}, {-inf, 0}, {nan, 0},
                                {inf, 0},  {std::numeric_limits<float>::max(), 0}, {0x1p62f, 0},
                                {0.5f, 1}, {2.5f, 3},  {3.0f, 3},  {7.0f, 7}};
    const int n = 8;
    for (const Count_Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "N = " << c.N);
        Guarded_Population p(n), expected(n);
        p.Fill_Random(11);
        expected.Fill_Random(11);
        // the expected result of an advanced follicle: that follicle alone
        for (int i = 0; i < c.advanced; ++i) {
            GetParam().step(1.0f, expected.I() + i, expected.Tg_Free() + i, expected.Tg_Iod() + i,
                            expected.T4() + i, expected.Diam() + i, 10, expected.Stim() + i);
        }
        p.Advance(GetParam().step, c.N, 10);
        EXPECT_TRUE(Same_Arrays(expected, p));
    }
}

// The parallel steppers and the entry points whose count is a whole number,
// given a count that names no follicles or more than any array holds:
// nothing is touched.
TEST(Counts_Naming_No_Follicles, TouchNothingOnAnyEntryPoint) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    const int block = Automatic_Vector_Path().lanes * Automatic_Vector_Path().block_vectors;
    using Run = std::function<void(Guarded_Population&, double)>;
    struct Entry {
        const char* name;
        Run run;
        std::vector<double> counts;  // each a float N or a whole-number N, as the entry takes it
    };
    const std::vector<double> floats{inf, -inf, nan, 0x1p62, std::numeric_limits<float>::max(), 0.0, -2.0};
    const std::vector<double> wholes{static_cast<double>(most), 0x1p61, 0x1p62, 0.0, -1.0, -0x1p63};
    const auto whole = [](double N) { return N >= 0x1p63 ? most : static_cast<std::int64_t>(N); };
    const Entry entries[] = {
        {"Step_RK4_Parallel",
         [](Guarded_Population& p, double N) {
             Step_RK4_Parallel(2, static_cast<float>(N), p.I(), p.Tg_Free(), p.Tg_Iod(), p.T4(), p.Diam(), 10,
                               p.Stim());
         },
         floats},
        {"Step_Euler_Parallel",
         [](Guarded_Population& p, double N) {
             Step_Euler_Parallel(0, static_cast<float>(N), p.I(), p.Tg_Free(), p.Tg_Iod(), p.T4(), p.Diam(), 10,
                                 p.Stim());
         },
         floats},
        {"Step_In_Parallel of Step_RK4_Plain",
         [](Guarded_Population& p, double N) {
             Step_In_Parallel(Step_RK4_Plain, 1, 2, static_cast<float>(N), p.I(), p.Tg_Free(), p.Tg_Iod(), p.T4(),
                              p.Diam(), 10, p.Stim());
         },
         floats},
        {"Step_Population",
         [&](Guarded_Population& p, double N) {
             Step_Population(Step_RK4, block, whole(N), p.I(), p.Tg_Free(), p.Tg_Iod(), p.T4(), p.Diam(), 10,
                             p.Stim());
         },
         wholes},
        {"Step_Population_Parallel",
         [&](Guarded_Population& p, double N) {
             Step_Population_Parallel(Step_Euler, block, 2, whole(N), p.I(), p.Tg_Free(), p.Tg_Iod(), p.T4(),
                                      p.Diam(), 10, p.Stim());
         },
         wholes},
    };
    // so 2^61 is the least whole count beyond it
    ASSERT_EQ((std::int64_t{1} << 61) - 1, Largest_Array_Count);
    for (const Entry& e : entries) {
        for (double N : e.counts) {
            SCOPED_TRACE(testing::Message() << e.name << ", N = " << N);
            Guarded_Population p(8), untouched(8);
            p.Fill_Random(4);
            untouched.Fill_Random(4);
            e.run(p, N);
            EXPECT_TRUE(Same_Arrays(untouched, p));
        }
    }
}

TEST_P(Any_Stepper, StepsBelowTwoTouchNothing) {
    for (int steps : {1, 0, -3}) {
        Guarded_Population p(5), untouched(5);
        p.Fill_Random(3);
        untouched.Fill_Random(3);
        p.Advance(GetParam().step, 5.0f, steps);
        EXPECT_TRUE(Same_Arrays(untouched, p)) << "steps = " << steps;
    }
}

TEST_P(Any_Stepper, DiamFollowsTheStoredConcentrationsAfterEveryCall) {
    Guarded_Population p(1001);
    p.Fill_Random(5);
    for (int call = 0; call < 3; ++call) {
        p.Advance(GetParam().step, 1001.0f, call == 1 ? 2 : 10);
        for (int i = 0; i < p.size(); ++i) {
            ASSERT_TRUE(Same_Bits(Diam_of(p.I()[i], p.Tg_Iod()[i] + p.Tg_Free()[i]), p.Diam()[i]))
                << "call " << call << ", follicle " << i;
        }
    }
}

TEST_P(Any_Stepper, EmptyUnstimulatedFollicleStaysEmptyAndItsDiameterDropsToZero) {
    // Stim = 0 and all concentrations 0: every rate is 0, so each step keeps the
    // zeros, and Diam_of(0, 0 + 0) = 0 replaces any finite diameter.
    for (float Diam : {17.0f, 0.0f, 300.0f}) {
        Guarded_Population p(1);
        p.Set(0, 0.0f, {0.0f, 0.0f, 0.0f, 0.0f, Diam});
        p.Advance(GetParam().step, 1.0f, 10);
        for (int k = 0; k < 5; ++k) {
            EXPECT_TRUE(Same_Bits(0.0f, p.array(k)[0])) << "quantity " << k << ", Diam " << Diam;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Steppers, Any_Stepper, testing::ValuesIn(All_Steppers()), Stepper_Name);
INSTANTIATE_TEST_SUITE_P(Steppers, Runge_Kutta, testing::ValuesIn(Steppers_Of(Scheme::RK4)), Stepper_Name);
INSTANTIATE_TEST_SUITE_P(Steppers, Euler, testing::ValuesIn(Steppers_Of(Scheme::Euler)), Stepper_Name);

} // namespace
} // namespace follicle::test
