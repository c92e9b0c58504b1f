/*
 * Checks the single-follicle rate functions against stored golden values, bit for bit, and then
 * the routines that fill a population's starting arrays. The array tests mostly share one pattern:
 * two populations of equal size start out identical, one goes through the routine, and the other
 * stays as the reference. A write outside the requested range therefore shows up as a difference.
 * The diameter generator takes no seed, so its tests check statistics and freshness instead of
 * fixed values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/population.hpp"
#include "model/rates.hpp"
#include "test_support.hpp"

namespace follicle::test {
namespace {

#include "golden_values.inc"

TEST(Rates, MatchIndependentGoldenValuesBitForBit) {
    std::vector<Rate_Golden> cases(std::begin(Rate_Goldens), std::end(Rate_Goldens));
    cases.insert(cases.end(), std::begin(Seeded_Rate_Goldens), std::end(Seeded_Rate_Goldens));
    for (const Rate_Golden& g : cases) {
        SCOPED_TRACE(g.label);
        EXPECT_TRUE(Same_Bits(g.dI, dI_dt(g.Stim, g.I, g.Tg_Free, g.T4, g.Diam)));
        EXPECT_TRUE(Same_Bits(g.dTg_Iod, dTg_Iod_dt(g.I, g.Tg_Free, g.Tg_Iod, g.T4)));
        EXPECT_TRUE(Same_Bits(g.dTg_Free, dTg_Free_dt(g.Stim, g.I, g.Tg_Free, g.T4)));
        EXPECT_TRUE(Same_Bits(g.dT4, dT4_dt(g.I, g.Tg_Iod, g.T4)));
        // The two pools are added here, before the call, so the rounding of that sum is part of
        // what the golden value pins down.
        EXPECT_TRUE(Same_Bits(g.Diam_of, Diam_of(g.I, g.Tg_Iod + g.Tg_Free)));
    }
}

TEST(InitState, DiameterOf45GivesTheNearestFloatsOfTheDecimals) {
    const float Diam[] = {45.0f};
    float I = 0, Tg_Free = 0, Tg_Iod = 0, T4 = 0;
    Init_State(Diam, 1, &I, &Tg_Free, &Tg_Iod, &T4);
    // At 45 the scale d / 45 is exactly 1, so any difference from the literal is rounding error.
    EXPECT_TRUE(Same_Bits(0.04f, I));
    EXPECT_TRUE(Same_Bits(0.6f, Tg_Free));
    EXPECT_TRUE(Same_Bits(0.6f, Tg_Iod));
    EXPECT_TRUE(Same_Bits(1.0f, T4));
}

TEST(InitState, KeepsTheRatiosAndLeavesDiamAlone) {
    Guarded_Population p(1000);
    p.Fill_Random(7);
    const std::vector<float> Diam_before(p.Diam(), p.Diam() + p.size());
    Init_State(p.Diam(), p.size(), p.I(), p.Tg_Free(), p.Tg_Iod(), p.T4());
    for (int i = 0; i < p.size(); ++i) {
        const double d = p.Diam()[i];
        ASSERT_TRUE(Same_Bits(Diam_before[i], p.Diam()[i]));
        // Both pools start from the same ratio, 0.6 / 45, so even their rounding must agree.
        ASSERT_TRUE(Same_Bits(p.Tg_Free()[i], p.Tg_Iod()[i]));
        // one rounding to single: within half an ulp of the exact value
        EXPECT_NEAR(p.I()[i], d * 0.04 / 45.0, d * 0.04 / 45.0 * 0x1p-24);
        // For d = 45 the bound is 0.6 * 2^-24, about 3.6e-8, while half an ulp near 0.6 is about
        // 3.0e-8.
        EXPECT_NEAR(p.Tg_Free()[i], d * 0.6 / 45.0, d * 0.6 / 45.0 * 0x1p-24);
        EXPECT_NEAR(p.T4()[i], d / 45.0, d / 45.0 * 0x1p-24);
    }
}

TEST(StartValueRoutines, WriteNothingForNonPositiveCounts) {
    for (int N : {0, -1, -100}) {
        Guarded_Population p(4), untouched(4);
        Generate_Diam(p.Diam(), N);
        Init_State(p.Diam(), N, p.I(), p.Tg_Free(), p.Tg_Iod(), p.T4());
        Fill_Stim(p.Stim(), N);
        EXPECT_TRUE(Same_Arrays(untouched, p)) << "N = " << N;
    }
}

TEST(FillStim, SetsExactlyTheFirstNElements) {
    Guarded_Population p(5), expected(5);
    Fill_Stim(p.Stim(), 3);
    for (int i = 0; i < 3; ++i) {
        expected.Stim()[i] = 0.96f;
    }
    EXPECT_TRUE(Same_Arrays(expected, p));
}

TEST(GenerateDiam, LognormalWithTheModelsParameters) {
    const int N = 200000;
    Guarded_Population p(N), untouched(N);
    Generate_Diam(p.Diam(), N);
    double sum = 0, sum_sq = 0;
    for (int i = 0; i < N; ++i) {
        const float d = p.Diam()[i];
        // Checked before the logarithm, since one zero or infinite diameter would spoil both sums.
        ASSERT_TRUE(std::isfinite(d) && d > 0.0f) << i;
        const double l = std::log(static_cast<double>(d));
        sum += l;
        sum_sq += l * l;
    }
    const double mean = sum / N;
    const double sd = std::sqrt(sum_sq / N - mean * mean);
    // standard errors: 0.305 / sqrt(N) = 0.0007 for the mean, about 0.0005 for the sd
    EXPECT_NEAR(mean, 3.78, 0.005);
    // Both tolerances are over seven standard errors wide, so unseeded draws practically never
    // fail by chance.
    EXPECT_NEAR(sd, 0.305, 0.004);
    // only the Diam array, and only [0, N)
    for (int k = 0; k < Guarded_Population::Arrays; ++k) {
        // Array 4 is Diam, the one meant to change.
        if (k != 4) {
            EXPECT_EQ(0, std::memcmp(untouched.Everything()[k].data(), p.Everything()[k].data(),
                                     p.Everything()[k].size() * sizeof(float)));
        }
    }
    EXPECT_TRUE(Same_Bits(untouched.Diam()[-1], p.Diam()[-1]));
    EXPECT_TRUE(Same_Bits(untouched.Diam()[N], p.Diam()[N]));
}

TEST(GenerateDiam, EveryCallDrawsFreshDiameters) {
    std::vector<float> a(64), b(64);
    Generate_Diam(a.data(), 64);
    Generate_Diam(b.data(), 64);
    EXPECT_NE(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
}

} // namespace
} // namespace follicle::test
