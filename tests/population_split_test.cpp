// The splits of follicle-sweep-mpi: contiguous slices that cover the
// population in rank order, in whole blocks for strong scaling (evenly or
// by rate), one size per rank for weak scaling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "mpi/population_split.hpp"

namespace follicle::test {
namespace {

std::vector<std::int64_t> Counts(const std::vector<Population_Slice>& slices) {
    std::vector<std::int64_t> counts;
    for (const Population_Slice& s : slices) {
        counts.push_back(s.count);
    }
    return counts;
}

// Contiguous, in rank order, covering [0, N); every slice starts on a block.
void Expect_Whole_Blocks(const std::vector<Population_Slice>& slices, std::int64_t N, int block) {
    std::int64_t next = 0;
    for (const Population_Slice& s : slices) {
        EXPECT_EQ(N, s.N);
        EXPECT_EQ(next, s.first);
        EXPECT_GE(s.count, 0);
        EXPECT_TRUE(s.first % block == 0 || s.count == 0) << s.first;
        next = s.first + s.count;
    }
    EXPECT_EQ(N, next);
}

TEST(SplitEqual, WholeBlocksAsEvenlyAsTheyGoWithTheRemainderLast) {
    struct Case {
        std::int64_t N;
        int block, ranks;
        std::vector<std::int64_t> counts;
    };
    const Case cases[] = {
        {960, 48, 2, {480, 480}},
        {1000, 48, 2, {480, 520}},           // 21 blocks, the last of 40
        {1000, 48, 4, {240, 240, 240, 280}},  // 21 blocks: 5, 5, 5, 6
        {100, 48, 4, {0, 48, 48, 4}},         // 3 blocks over 4 ranks
        {7, 48, 3, {0, 0, 7}},
        {2000000, 48, 15, {}},
        {1, 1, 1, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "N " << c.N << ", block " << c.block << ", ranks " << c.ranks);
        const std::vector<Population_Slice> slices = Split_Equal(c.N, c.block, c.ranks);
        ASSERT_EQ(static_cast<std::size_t>(c.ranks), slices.size());
        Expect_Whole_Blocks(slices, c.N, c.block);
        if (!c.counts.empty()) {
            EXPECT_EQ(c.counts, Counts(slices));
        }
        for (const Population_Slice& s : slices) {
            EXPECT_LE(std::abs(s.count - slices[0].count), c.block);
        }
    }
}

TEST(SplitByWeights, SharesFollowTheRatesToWithinABlock) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::int64_t N;
        int block;
        std::vector<double> weights;
        std::vector<double> shares;  // expected, before rounding to blocks
    };
    const Case cases[] = {
        {48000, 48, {1, 2, 1}, {0.25, 0.5, 0.25}},
        {48000, 48, {1.4, 1.0}, {1.4 / 2.4, 1.0 / 2.4}},
        {100003, 48, {3, 1, 1, 3}, {0.375, 0.125, 0.125, 0.375}},
        // a rank that measured nothing counts as the mean of those that did
        {48000, 48, {2, 0, nan, 2}, {0.25, 0.25, 0.25, 0.25}},
        {48000, 48, {0, 0}, {0.5, 0.5}},  // none measured: equal
        {48000, 48, {1}, {1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "N " << c.N << ", " << c.weights.size() << " ranks");
        const std::vector<Population_Slice> slices = Split_By_Weights(c.N, c.block, c.weights);
        ASSERT_EQ(c.weights.size(), slices.size());
        Expect_Whole_Blocks(slices, c.N, c.block);
        for (std::size_t r = 0; r < slices.size(); ++r) {
            EXPECT_NEAR(c.shares[r] * c.N, static_cast<double>(slices[r].count), c.block) << "rank " << r;
        }
    }
    EXPECT_EQ(Counts(Split_Equal(4800, 48, 3)), Counts(Split_By_Weights(4800, 48, {0, 0, 0})));
}

TEST(SplitPerRank, GivesEveryRankTheSizeOfAPopulationOfRanksTimesIt) {
    const std::vector<Population_Slice> slices = Split_Per_Rank(1001, 3);
    ASSERT_EQ(3u, slices.size());
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(3003, slices[r].N);
        EXPECT_EQ(1001 * r, slices[r].first);
        EXPECT_EQ(1001, slices[r].count);
    }
}

// The counts after the moves.
std::vector<std::int64_t> After(std::vector<std::int64_t> counts, const std::vector<Follicle_Move>& moves) {
    for (const Follicle_Move& m : moves) {
        counts[static_cast<std::size_t>(m.from)] -= m.count;
        counts[static_cast<std::size_t>(m.to)] += m.count;
    }
    return counts;
}

TEST(PlanMoves, MovesWholeBlocksFromTheSlowerRanksToTheQuickerWithinTheirSlack) {
    Moving_Split split;
    split.least = {800, 800, 800, 800};
    split.most = {2400, 2400, 2400, 2400};
    split.block = 16;
    struct Case {
        std::vector<std::int64_t> counts;
        std::vector<double> ms;
        std::vector<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        // rank 0 at half the others' pace: down to its rate's share, 914
        {{1600, 1600, 1600, 1600}, {4, 2, 2, 2}, {928, 1824, 1824, 1824}},
        // rank 3 at twice the others' pace: its share, 2560, is above its bound, 2400
        {{1600, 1600, 1600, 1600}, {2, 2, 2, 1}, {1280, 1280, 1440, 2400}},
        // two slow ranks give to two quick ones, in rank order
        {{1600, 1600, 1600, 1600}, {2, 3, 2, 3}, {1920, 1280, 1920, 1280}},
        // after an earlier move the counts follow the new pace: rank 1 slow now
        {{800, 2400, 1600, 1600}, {1, 6, 2, 2}, {1824, 928, 1824, 1824}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ms[0] << " " << c.ms[1] << " " << c.ms[2] << " " << c.ms[3] << " ms");
        std::vector<double> ns;
        for (double ms : c.ms) {
            ns.push_back(ms * 1e6);
        }
        const std::vector<Follicle_Move> moves = Plan_Moves(split, Call_Pace{c.counts, ns});
        for (const Follicle_Move& m : moves) {
            EXPECT_EQ(0, m.count % split.block);
            EXPECT_GT(m.count, 0);
            EXPECT_GT(ns[static_cast<std::size_t>(m.from)] / c.counts[static_cast<std::size_t>(m.from)],
                      ns[static_cast<std::size_t>(m.to)] / c.counts[static_cast<std::size_t>(m.to)]);
        }
        EXPECT_EQ(c.expected, After(c.counts, moves));
    }
}

TEST(PlanMoves, KeepsTheSplitWhileTheTimesAreEvenShortOrUnknown) {
    Moving_Split split;
    split.least = {500, 500, 500};
    split.most = {1500, 1500, 1500};
    const std::vector<std::int64_t> counts = {1000, 1000, 1000};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const std::vector<double>& ns : std::vector<std::vector<double>>{
             {2.0e6, 2.0e6, 2.0e6},   // even
             {2.03e6, 2.0e6, 2.0e6},  // within the tolerance
             {0.9e6, 0.3e6, 0.3e6},   // uneven, but too short to win by a move
             {4.0e6, 0.0, 2.0e6},     // a time not measured
             {4.0e6, nan, 2.0e6}}) {
        EXPECT_TRUE(Plan_Moves(split, Call_Pace{counts, ns}).empty()) << ns[0] << " " << ns[1] << " " << ns[2];
    }
}

TEST(PlanMoves, TheToleranceGrowsWithTheRanks) {
    EXPECT_EQ(0.0, Moving_Tolerance(1));
    EXPECT_NEAR(0.111, Moving_Tolerance(3), 5e-4);
    EXPECT_NEAR(0.1745, Moving_Tolerance(15), 5e-4);
    EXPECT_LT(Moving_Tolerance(15), Moving_Tolerance(1000));
    // one rank 17.5 % slower than the others: 11.7 % above the even time of
    // 3 ranks, a move; 16.3 % above that of 15, within its jitter
    for (const int ranks : {3, 15}) {
        Moving_Split split;
        split.least.assign(ranks, 500);
        split.most.assign(ranks, 1500);
        split.tolerance = Moving_Tolerance(ranks);
        const std::vector<std::int64_t> counts(ranks, 1000);
        std::vector<double> ns(ranks, 2.0e6);
        ns[0] = 2.35e6;
        EXPECT_EQ(ranks == 3, !Plan_Moves(split, Call_Pace{counts, ns}).empty()) << ranks << " ranks";
    }
}

TEST(PlanMoves, ARankHeldBackForPartOfACallCountsAtHalfTheMediansPace) {
    Moving_Split split;
    split.least = {125, 125, 125};
    split.most = {1500, 1500, 1500};
    const std::vector<std::int64_t> counts = {1000, 1000, 1000};
    // rank 0 at a tenth of the others' pace moves as far as at half of it:
    // its share 600 of 3000, not the 250 of its own rate
    EXPECT_EQ((std::vector<std::int64_t>{600, 1200, 1200}),
              After(counts, Plan_Moves(split, Call_Pace{counts, {20e6, 2e6, 2e6}})));
    EXPECT_EQ((std::vector<std::int64_t>{600, 1200, 1200}),
              After(counts, Plan_Moves(split, Call_Pace{counts, {4e6, 2e6, 2e6}})));
}

TEST(PlanMoves, ARankGivesSevenEighthsAndTakesHalfInWholeBlocksAtMostTwoToThe24) {
    struct Case {
        std::int64_t home;
        int block;
        std::int64_t least, most;
    };
    const std::int64_t most = (std::int64_t{1} << 24) / 48 * 48;
    for (const Case& c : std::vector<Case>{{1000, 16, 136, 1496},
                                           {20, 16, 4, 20},
                                           {std::int64_t{1} << 30, 48, (std::int64_t{1} << 30) - most,
                                            (std::int64_t{1} << 30) + most}}) {
        const Moving_Bounds b = Bounds_Of(c.home, c.block);
        EXPECT_EQ(c.least, b.least) << c.home;
        EXPECT_EQ(c.most, b.most) << c.home;
    }
}

TEST(CommonBlock, IsAWholeNumberOfEveryRanksBlock) {
    EXPECT_EQ(48, Common_Block({48, 48}));
    EXPECT_EQ(96, Common_Block({48, 24, 32}));
    EXPECT_EQ(12, Common_Block({12, 1, 0}));
}

} // namespace
} // namespace follicle::test
