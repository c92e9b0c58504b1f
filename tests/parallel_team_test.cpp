// The team of a parallel call: however many threads are asked for, never
// more than the usable CPUs (a request of thousands once had OpenMP end the
// calling program), and every follicle still advanced exactly once, in
// chunks that start on block boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "integrators/follicle_loop.hpp"
#include "integrators/parallel_steppers.hpp"
#include "test_support.hpp"

namespace follicle::test {
namespace {

// What a recording stepper saw, from every thread of the team.
struct Recorded_Calls {
    std::mutex mutex;
    const float* arrays[6] = {};  // the six arrays the parallel call was given
    std::vector<std::pair<std::int64_t, float>> chunks;  // first follicle, N of the call
    std::set<std::thread::id> threads;
    bool consistent = true;  // every call had the same offset into all six arrays, and the steps
    int steps = 0;
};
Recorded_Calls recorded;

void Record(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
            const float* Stim) {
    std::lock_guard<std::mutex> lock(recorded.mutex);
    const std::int64_t at = I - recorded.arrays[0];
    const float* given[6] = {I, Tg_Free, Tg_Iod, T4, Diam, Stim};
    for (int k = 0; k < 6; ++k) {
        recorded.consistent = recorded.consistent && given[k] - recorded.arrays[k] == at;
    }
    recorded.consistent = recorded.consistent && steps == recorded.steps;
    recorded.chunks.emplace_back(at, N);
    recorded.threads.insert(std::this_thread::get_id());
}

TEST(Parallel_Team, NeverLargerThanTheUsableCpusAndEveryFollicleOnce) {
    const int cpus = Usable_Cpus();
    ASSERT_GE(cpus, 1);
    struct Case {
        int threads;
        float N;
        int block;
    };
    // Far more threads than CPUs, chunks or follicles; one block per chunk
    // is what such a request used to produce, one thread per chunk.
    const Case cases[] = {{100000, 200000.0f, 1}, {INT_MAX, 150001.0f, 48}, {cpus + 1, 100003.0f, 12},
                          {100000, 47.0f, 48},    {0, 99999.5f, 24},        {-7, 5000.0f, 16},
                          {1, 3001.0f, 12},       {1 << 20, 4194305.0f, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "threads = " << c.threads << ", N = " << c.N << ", block = " << c.block);
        const std::int64_t count = Follicle_Count(c.N);
        std::vector<std::vector<float>> storage(6, std::vector<float>(count));
        for (int k = 0; k < 6; ++k) {
            recorded.arrays[k] = storage[k].data();
        }
        recorded.chunks.clear();
        recorded.threads.clear();
        recorded.consistent = true;
        recorded.steps = 10;
        Step_In_Parallel(Record, c.block, c.threads, c.N, storage[0].data(), storage[1].data(), storage[2].data(),
                         storage[3].data(), storage[4].data(), 10, storage[5].data());

        EXPECT_LE(recorded.threads.size(), static_cast<std::size_t>(cpus));
        if (c.threads >= 1) {
            EXPECT_LE(recorded.threads.size(), static_cast<std::size_t>(c.threads));
        }
        EXPECT_TRUE(recorded.consistent);
        std::sort(recorded.chunks.begin(), recorded.chunks.end());
        std::int64_t next = 0;
        for (const auto& [at, N] : recorded.chunks) {
            ASSERT_EQ(next, at) << "the chunks leave a gap or overlap";
            ASSERT_EQ(0, at % c.block) << "a chunk starts inside a block";
            const std::int64_t length = Follicle_Count(N);
            ASSERT_EQ(static_cast<float>(length), N) << "a chunk's length is not exact as a float";
            ASSERT_GE(length, 1);
            next = at + length;
        }
        EXPECT_EQ(count, next);
    }
}

// The real steppers asked for absurd teams: the call completes and every
// array is what the single-threaded stepper gives.
TEST(Parallel_Team, HugeRequestsCompleteWithTheSingleThreadedArrays) {
    struct Case {
        const char* name;
        Stepper single;
        void (*parallel)(int, float, float*, float*, float*, float*, float*, int, const float*);
        int threads;
        int N;
    };
    const Case cases[] = {{"Step_Euler_Parallel", Step_Euler, Step_Euler_Parallel, 100000, 2000000},
                          {"Step_RK4_Parallel", Step_RK4, Step_RK4_Parallel, 100000, 100003},
                          {"Step_RK4_Parallel", Step_RK4, Step_RK4_Parallel, INT_MAX, 30011}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", threads = " << c.threads << ", N = " << c.N);
        Guarded_Population parallel(c.N), single(c.N);
        parallel.Fill_Random(c.N);
        single.Fill_Random(c.N);
        c.parallel(c.threads, static_cast<float>(c.N), parallel.I(), parallel.Tg_Free(), parallel.Tg_Iod(),
                   parallel.T4(), parallel.Diam(), 10, parallel.Stim());
        single.Advance(c.single, static_cast<float>(c.N), 10);
        EXPECT_TRUE(Same_Arrays(single, parallel));
    }
}

} // namespace
} // namespace follicle::test
