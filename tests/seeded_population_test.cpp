// The seeded population and the state digest: golden values from the
// independent script (tools/seeded_golden.py), the independence from the
// split, the distribution, and the digest of a seeded population after the
// calls of every stepper, which must not depend on the path or the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "model/population.hpp"
#include "model/seeded_population.hpp"
#include "model/state_digest.hpp"
#include "seeded_goldens.hpp"
#include "test_support.hpp"

namespace follicle::test {
namespace {

TEST(SeededDiam, FollicleByFollicleAsTheIndependentScriptHasIt) {
    for (const Seeded_Diam_Golden& g : Seeded_Diam_Goldens) {
        SCOPED_TRACE(testing::Message() << "seed " << g.seed << ", follicle " << g.index);
        float d[3] = {-1.0f, -1.0f, -1.0f};
        Generate_Diam_Seeded(d + 1, g.index, 1, g.seed);
        EXPECT_TRUE(Same_Bits(g.Diam, d[1]));
        EXPECT_TRUE(Same_Bits(-1.0f, d[0]));
        EXPECT_TRUE(Same_Bits(-1.0f, d[2]));
    }
}

TEST(SeededDiam, AnySplitOfThePopulationGivesTheSameDiameters) {
    constexpr int N = 10000;
    std::vector<float> whole(N), pieces(N, -1.0f);
    Generate_Diam_Seeded(whole.data(), 0, N, 42);
    for (const auto& [first, count] : {std::pair<int, int>{0, 3}, {3, 4094}, {4097, 0}, {4097, N - 4097}}) {
        Generate_Diam_Seeded(pieces.data() + first, first, count, 42);
    }
    for (int i = 0; i < N; ++i) {
        ASSERT_TRUE(Same_Bits(whole[i], pieces[i])) << "follicle " << i;
    }
    Generate_Diam_Seeded(pieces.data(), 0, -5, 42);
    EXPECT_TRUE(Same_Bits(whole[0], pieces[0])) << "a negative count writes nothing";

    // another seed is another population
    std::vector<float> other(N);
    Generate_Diam_Seeded(other.data(), 0, N, 43);
    int same = 0;
    for (int i = 0; i < N; ++i) {
        same += Bits(whole[i]) == Bits(other[i]);
    }
    EXPECT_LT(same, 10);
}

// ln Diam is normal with mean 3.78 and sd 0.305: its moments, and the
// Kolmogorov-Smirnov distance of its standardised values from the normal
// distribution, below the 1 % critical value 1.63 / sqrt(n).
TEST(SeededDiam, IsLognormalWithLogMean378AndLogSd0305) {
    constexpr int n = 200000;
    std::vector<float> d(n);
    Generate_Diam_Seeded(d.data(), 1000000, n, 1);
    std::vector<double> z(n);
    double sum = 0, squares = 0;
    for (int i = 0; i < n; ++i) {
        const double x = std::log(static_cast<double>(d[i]));
        sum += x;
        squares += x * x;
        z[i] = (x - 3.78) / 0.305;
    }
    const double mean = sum / n, sd = std::sqrt(squares / n - mean * mean);
    EXPECT_NEAR(3.78, mean, 4 * 0.305 / std::sqrt(n));
    EXPECT_NEAR(0.305, sd, 4 * 0.305 / std::sqrt(2.0 * n));
    std::sort(z.begin(), z.end());
    double distance = 0;
    for (int i = 0; i < n; ++i) {
        const double cdf = 0.5 * std::erfc(-z[i] / std::sqrt(2.0));
        distance = std::max({distance, cdf - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - cdf});
    }
    EXPECT_LT(distance, 1.63 / std::sqrt(n));
    EXPECT_GT(z.front(), -7.0);
    EXPECT_LT(z.back(), 7.0);
}

// The start values of a slice, as Init_State derives them from the seeded
// diameters.
std::uint64_t Start_Digest(std::uint64_t seed, std::int64_t first, int count) {
    Guarded_Population p(count);
    Generate_Diam_Seeded(p.Diam(), first, count, seed);
    Init_State(p.Diam(), count, p.I(), p.Tg_Free(), p.Tg_Iod(), p.T4());
    return State_Digest(p.I(), p.Tg_Free(), p.Tg_Iod(), p.T4(), p.Diam(), first, count);
}

TEST(StateDigest, OfSeededStartValuesAsTheIndependentScriptHasIt) {
    for (const Start_Digest_Golden& g : Start_Digest_Goldens) {
        SCOPED_TRACE(testing::Message() << "seed " << g.seed << ", follicles from " << g.first);
        EXPECT_EQ(g.digest, Start_Digest(g.seed, g.first, static_cast<int>(g.count)));
    }
}

std::uint64_t Digest_Of(const State_Digest_Golden& g, const float (&values)[4][5]) {
    float a[5][4];
    for (int k = 0; k < g.count; ++k) {
        for (int q = 0; q < 5; ++q) {
            a[q][k] = values[k][q];
        }
    }
    return State_Digest(a[0], a[1], a[2], a[3], a[4], g.first, g.count);
}

TEST(StateDigest, OfAwkwardValuesWithEveryNaNAsOne) {
    for (const State_Digest_Golden& g : State_Digest_Goldens) {
        SCOPED_TRACE(g.label);
        EXPECT_EQ(g.digest, Digest_Of(g, g.values));
        float values[4][5];
        std::copy(&g.values[0][0], &g.values[0][0] + 20, &values[0][0]);
        // any NaN, quiet or signalling, of either sign and any payload, is the canonical one
        for (int k = 0; k < g.count; ++k) {
            for (int q = 0; q < 5; ++q) {
                if (std::isnan(values[k][q])) {
                    for (const std::uint32_t nan : {0x7fc00001u, 0xffc00000u, 0x7f800001u, 0xffffffffu}) {
                        values[k][q] = From_Bits(nan);
                        EXPECT_EQ(g.digest, Digest_Of(g, values)) << std::hex << nan;
                    }
                    values[k][q] = g.values[k][q];
                }
            }
        }
        // every other change of a bit of any value, or of the index, is seen
        for (int k = 0; k < g.count; ++k) {
            for (int q = 0; q < 5; ++q) {
                for (const std::uint32_t bit : {0x1u, 0x00400000u, 0x80000000u}) {
                    const float kept = values[k][q];
                    values[k][q] = From_Bits(Bits(kept) ^ bit);
                    if (!std::isnan(values[k][q]) || !std::isnan(kept)) {
                        EXPECT_NE(g.digest, Digest_Of(g, values)) << "follicle " << k << ", quantity " << q;
                    }
                    values[k][q] = kept;
                }
            }
        }
        State_Digest_Golden moved = g;
        moved.first += 1;
        EXPECT_NE(g.digest, Digest_Of(moved, g.values));
    }
}

TEST(StateDigest, OfDisjointSlicesAddUpToTheirUnionInAnyOrder) {
    constexpr int N = 1000;
    Guarded_Population p(N);
    p.Fill_Random(5);
    const std::int64_t first = (std::int64_t{1} << 35) + 3;
    const auto digest = [&](int from, int count) {
        return State_Digest(p.I() + from, p.Tg_Free() + from, p.Tg_Iod() + from, p.T4() + from, p.Diam() + from,
                            first + from, count);
    };
    const std::uint64_t whole = digest(0, N);
    EXPECT_EQ(0u, digest(0, 0));
    for (const int cut : {1, 48, 500, 999}) {
        EXPECT_EQ(whole, digest(cut, N - cut) + digest(0, cut)) << cut;
    }
    EXPECT_EQ(whole, digest(700, 300) + digest(0, 1) + digest(1, 699));

    // the same values at other indices are another state
    std::swap(p.I()[3], p.I()[4]);
    EXPECT_NE(whole, digest(0, N));
}

// The population the sweep makes from a seed, after its calls, on every
// stepper: the digest the independent script computes for the plain
// one-follicle-at-a-time order.
class Seeded_Sweep_Digest : public Stepper_Test {};

TEST_P(Seeded_Sweep_Digest, IsTheIndependentScriptsOnEveryPath) {
    const bool euler = GetParam().name.find("Euler") != std::string::npos;
    int checked = 0;
    for (const Sweep_Digest_Golden& g : Sweep_Digest_Goldens) {
        if (g.euler != euler) {
            continue;
        }
        SCOPED_TRACE(g.label);
        Guarded_Population p(g.N);
        Generate_Diam_Seeded(p.Diam(), 0, g.N, g.seed);
        Init_State(p.Diam(), g.N, p.I(), p.Tg_Free(), p.Tg_Iod(), p.T4());
        for (int c = 0; c < g.calls; ++c) {
            Fill_Stim(p.Stim(), g.N);
            p.Advance(GetParam().step, static_cast<float>(g.N), g.steps);
        }
        EXPECT_EQ(g.digest, State_Digest(p.I(), p.Tg_Free(), p.Tg_Iod(), p.T4(), p.Diam(), 0, g.N));
        ++checked;
    }
    EXPECT_EQ(1, checked);
}

std::vector<Named_Stepper> Both_Schemes() {
    std::vector<Named_Stepper> all = Steppers_Of(Scheme::RK4);
    for (const Named_Stepper& s : Steppers_Of(Scheme::Euler)) {
        all.push_back(s);
    }
    return all;
}
INSTANTIATE_TEST_SUITE_P(Steppers, Seeded_Sweep_Digest, testing::ValuesIn(Both_Schemes()), Stepper_Name);

} // namespace
} // namespace follicle::test
