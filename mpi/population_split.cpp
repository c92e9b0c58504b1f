/*
 * Both strong splits reduce to a list of block edges, one more than the ranks, from 0 to the block
 * count, which From_Edges turns into follicle ranges. Neighbouring slices share an edge, so they
 * meet without gap or overlap; the weak split needs no edges.
 */
#include "mpi/population_split.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace follicle {

namespace {

// Slices from block boundaries: rank r holds blocks [edge[r], edge[r + 1]).
std::vector<Population_Slice> From_Edges(std::int64_t N, int block, const std::vector<std::int64_t>& edge) {
    std::vector<Population_Slice> slices;
    for (std::size_t r = 0; r + 1 < edge.size(); ++r) {
        // Both ends are clamped to N because the last block may be partial: with N = 10, blocks of
        // 4 and edges 0, 1, 3, the slices hold 4 and 6 follicles, not 4 and 8.
        const std::int64_t first = std::min(N, edge[r] * block), end = std::min(N, edge[r + 1] * block);
        slices.push_back({N, first, end - first});
    }
    return slices;
}

std::int64_t Blocks(std::int64_t N, int block) {
    return (N + block - 1) / block;
}

} // namespace

std::vector<Population_Slice> Split_Equal(std::int64_t N, int block, int ranks) {
    block = std::max(1, block);
    const std::int64_t B = Blocks(N, block);
    std::vector<std::int64_t> edge;
    for (int r = 0; r <= ranks; ++r) {
        // With fewer blocks than ranks some neighbouring edges coincide, and those ranks get empty
        // slices.
        edge.push_back(B * r / ranks);
    }
    return From_Edges(N, block, edge);
}

std::vector<Population_Slice> Split_By_Weights(std::int64_t N, int block, const std::vector<double>& weights) {
    block = std::max(1, block);
    const int ranks = static_cast<int>(weights.size());
    const auto usable = [](double w) { return std::isfinite(w) && w > 0; };
    const auto counted = std::count_if(weights.begin(), weights.end(), usable);
    if (counted == 0) {
        return Split_Equal(N, block, ranks);
    }
    const double known = std::accumulate(weights.begin(), weights.end(), 0.0,
                                         [&](double sum, double w) { return usable(w) ? sum + w : sum; });
    std::vector<double> w(weights);
    // Weights 1, 0, 3 become 1, 2, 3 here; with 10 blocks the edges are then 0, 2, 5, 10.
    std::replace_if(w.begin(), w.end(), [&](double x) { return !usable(x); }, known / counted);
    // Rounded prefix sums: the edges never decrease, and the shares add up
    // to every block exactly.
    const double total = std::accumulate(w.begin(), w.end(), 0.0);
    const std::int64_t B = Blocks(N, block);
    std::vector<std::int64_t> edge{0};
    double prefix = 0;
    for (int r = 0; r + 1 < ranks; ++r) {
        prefix += w[r];
        edge.push_back(std::min(B, std::max(edge.back(), static_cast<std::int64_t>(std::llround(B * (prefix / total))))));
    }
    edge.push_back(B);
    return From_Edges(N, block, edge);
}

std::vector<Population_Slice> Split_Per_Rank(std::int64_t size, int ranks) {
    std::vector<Population_Slice> slices;
    for (int r = 0; r < ranks; ++r) {
        slices.push_back({size * ranks, size * r, size});
    }
    return slices;
}

int Common_Block(const std::vector<int>& blocks) {
    // Blocks of 4 and 6 give 12; a block below 1 counts as 1, which keeps a zero from making the
    // whole result zero.
    return std::accumulate(blocks.begin(), blocks.end(), 1,
                           [](int common, int b) { return std::lcm(common, std::max(1, b)); });
}

} // namespace follicle
