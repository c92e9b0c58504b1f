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
        edge.push_back(B * r / ranks);
    }
    return From_Edges(N, block, edge);
}

std::vector<Population_Slice> Split_By_Weights(std::int64_t N, int block, const std::vector<double>& weights) {
    block = std::max(1, block);
    const int ranks = static_cast<int>(weights.size());
    double known = 0;
    int counted = 0;
    for (const double w : weights) {
        if (std::isfinite(w) && w > 0) {
            known += w;
            ++counted;
        }
    }
    if (counted == 0) {
        return Split_Equal(N, block, ranks);
    }
    std::vector<double> w(weights);
    for (double& x : w) {
        if (!(std::isfinite(x) && x > 0)) {
            x = known / counted;
        }
    }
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

double Moving_Tolerance(int ranks) {
    return ranks < 2 ? 0.0 : 0.075 * std::sqrt(2 * std::log(static_cast<double>(ranks)));
}

Moving_Bounds Bounds_Of(std::int64_t home, int block) {
    const std::int64_t b = std::max(1, block);
    const std::int64_t most = Whole_Blocks_Within(b, Largest_Exact_Count);
    const std::int64_t given = std::min(most, (home - home / 8) / b * b);
    const std::int64_t taken = std::min(most, home / 2 / b * b);
    return {home - given, home + taken};
}

namespace {

// Whether a call was uneven enough to move for: every rank's time known,
// the slowest not too short, and above the tolerance over the even time.
bool Uneven(const Moving_Split& split, const Call_Pace& call) {
    const std::size_t ranks = split.least.size();
    if (ranks < 2 || split.most.size() != ranks || call.counts.size() != ranks || call.step_ns.size() != ranks) {
        return false;
    }
    double total_rate = 0, slowest_ns = 0;
    std::int64_t N = 0;
    for (std::size_t r = 0; r < ranks; ++r) {
        if (!(std::isfinite(call.step_ns[r]) && call.step_ns[r] > 0)) {
            return false;
        }
        // a rank with no follicles left still shows its pace through its time
        total_rate += static_cast<double>(std::max<std::int64_t>(call.counts[r], 1)) / call.step_ns[r];
        slowest_ns = std::max(slowest_ns, call.step_ns[r]);
        N += call.counts[r];
    }
    return slowest_ns >= split.shortest_ns && slowest_ns > (1 + split.tolerance) * static_cast<double>(N) / total_rate;
}

} // namespace

std::vector<Follicle_Move> Plan_Moves(const Moving_Split& split, const Call_Pace& last) {
    std::vector<Follicle_Move> moves;
    if (!Uneven(split, last)) {
        return moves;
    }
    // each rank's rate, within half and twice the median rank's: a rank
    // that the host held back for part of the call is slow only that long
    const std::size_t ranks = last.counts.size();
    std::vector<double> rate(ranks);
    std::int64_t N = 0;
    for (std::size_t r = 0; r < ranks; ++r) {
        rate[r] = static_cast<double>(std::max<std::int64_t>(last.counts[r], 1)) / last.step_ns[r];
        N += last.counts[r];
    }
    std::vector<double> sorted = rate;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(ranks / 2), sorted.end());
    const double median = sorted[ranks / 2];
    double total_rate = 0;
    for (double& x : rate) {
        x = std::clamp(x, median / 2, 2 * median);
        total_rate += x;
    }
    // what each rank holds above (positive) or below its rate's share,
    // within its bounds
    const std::int64_t block = std::max(1, split.block);
    std::vector<std::int64_t> excess(ranks);
    for (std::size_t r = 0; r < ranks; ++r) {
        const double share = static_cast<double>(N) * rate[r] / total_rate;
        const double bounded =
            std::clamp(share, static_cast<double>(split.least[r]), static_cast<double>(split.most[r]));
        excess[r] = last.counts[r] - static_cast<std::int64_t>(std::llround(bounded));
    }
    std::size_t to = 0;
    for (std::size_t from = 0; from < ranks; ++from) {
        while (excess[from] >= block) {
            while (to < ranks && excess[to] > -block) {
                ++to;
            }
            if (to == ranks) {
                return moves;
            }
            const std::int64_t count = std::min(excess[from], -excess[to]) / block * block;
            moves.push_back({static_cast<int>(from), static_cast<int>(to), count});
            excess[from] -= count;
            excess[to] += count;
        }
    }
    return moves;
}

int Common_Block(const std::vector<int>& blocks) {
    int common = 1;
    for (const int b : blocks) {
        common = std::lcm(common, std::max(1, b));
    }
    return common;
}

} // namespace follicle
