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

TEST(CommonBlock, IsAWholeNumberOfEveryRanksBlock) {
    EXPECT_EQ(48, Common_Block({48, 48}));
    EXPECT_EQ(96, Common_Block({48, 24, 32}));
    EXPECT_EQ(12, Common_Block({12, 1, 0}));
}

} // namespace
} // namespace follicle::test
