// The threads of the whole machine. The team of a parallel call: however
// many threads are asked for, never more than the usable CPUs (a request of
// thousands must not end the calling program), every follicle still
// advanced exactly once, in pieces that start on block boundaries, and the
// arrays those of the single-threaded stepper whatever the team, the calls
// around it and the threads that call at once. The ceiling: its threads,
// their slices, their CPUs and the calls they count.
#include <gtest/gtest.h>

#include <cstdlib>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <map>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "driver/ceiling.hpp"
#include "driver/cpu_time.hpp"
#include "integrators/follicle_loop.hpp"
#include "integrators/parallel_steppers.hpp"
#include "integrators/thread_team.hpp"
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

        // the team: the calling thread and the pool's threads it was handed to
        const std::int64_t blocks = (count + c.block - 1) / c.block;
        const int asked = c.threads < 1 ? cpus : std::min(c.threads, cpus);
        EXPECT_EQ(std::min<std::int64_t>(asked, blocks), Last_Parallel_Team());
        EXPECT_LE(recorded.threads.size(), static_cast<std::size_t>(Last_Parallel_Team()));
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
            ASSERT_LE(length, Largest_Stepper_Piece(c.block)) << "a piece beyond the largest";
            next = at + length;
        }
        EXPECT_EQ(count, next);
    }
}

// What the pieces of a call of Run_In_Pieces were, and which threads ran them.
struct Pieces_Seen {
    std::mutex mutex;
    std::vector<std::pair<std::int64_t, std::int64_t>> pieces;
    std::set<std::thread::id> threads;
    std::size_t wait_for = 0;  // a piece waits until this many threads have taken pieces
    bool waited_too_long = false;
};
Pieces_Seen pieces_seen;

void Record_Piece(const void*, std::int64_t begin, std::int64_t end) {
    std::unique_lock<std::mutex> lock(pieces_seen.mutex);
    pieces_seen.pieces.emplace_back(begin, end);
    pieces_seen.threads.insert(std::this_thread::get_id());
    if (pieces_seen.wait_for == 0) {
        return;
    }
    // every thread of the team takes a piece before the call goes on, so
    // that the team shows whole; a thread that should not have joined then
    // still finds pieces left
    for (int k = 0; pieces_seen.threads.size() < pieces_seen.wait_for; ++k) {
        if (k == 100000) {
            pieces_seen.waited_too_long = true;
            return;
        }
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        lock.lock();
    }
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
}

Pieces_Seen& Run_Recorded(int threads, std::int64_t count, std::int64_t largest, std::size_t wait_for, int& team) {
    {
        std::lock_guard<std::mutex> lock(pieces_seen.mutex);
        pieces_seen.pieces.clear();
        pieces_seen.threads.clear();
        pieces_seen.wait_for = wait_for;
        pieces_seen.waited_too_long = false;
    }
    team = Run_In_Pieces(threads, count, 1, largest, Record_Piece, nullptr);
    return pieces_seen;
}

// A pool that has grown for a larger team hands a smaller call to exactly
// as many threads as it asks for: the calling thread and the first of the
// pool's, each of which takes a piece, and no other.
TEST(Thread_Team, ASmallerTeamAfterALargerOneRunsOnExactlyItsThreads) {
    for (const int threads : {4, 2, 3, 2, 4, 3}) {
        SCOPED_TRACE(testing::Message() << "a team of " << threads);
        int team = 0;
        const Pieces_Seen& seen = Run_Recorded(threads, 400, 1, static_cast<std::size_t>(threads), team);
        ASSERT_EQ(threads, team) << "the system refused threads";
        EXPECT_FALSE(seen.waited_too_long) << "a thread of the team took no piece";
        EXPECT_EQ(static_cast<std::size_t>(threads), seen.threads.size());
        EXPECT_EQ(400u, seen.pieces.size());
    }
}

// The pieces shrink with the range left and the team: each at most the
// team's share of what was left when it was taken, over Piece_Divisor (2),
// and never beyond the largest, together every unit once.
TEST(Thread_Team, PiecesAreWithinTheTeamsShareOfWhatIsLeft) {
    const struct {
        int threads;
        std::int64_t count, largest;
    } cases[] = {{2, 100000, 100000}, {4, 100000, 100000}, {3, 250007, 5000}, {8, 4000, 4000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.count << " units, at most " << c.largest);
        int team = 0;
        Pieces_Seen& seen = Run_Recorded(c.threads, c.count, c.largest, 0, team);
        ASSERT_EQ(c.threads, team) << "the system refused threads";
        std::sort(seen.pieces.begin(), seen.pieces.end());
        std::int64_t next = 0;
        for (const auto& [begin, end] : seen.pieces) {
            ASSERT_EQ(next, begin) << "the pieces leave a gap or overlap";
            const std::int64_t share = std::max<std::int64_t>(1, (c.count - begin) / (2 * team));
            ASSERT_LE(end - begin, std::min(share, c.largest)) << "the piece at " << begin;
            next = end;
        }
        EXPECT_EQ(c.count, next);
    }
}

// A call run on the calling thread alone, one thread asked for or the pool
// held by the call around it, is in pieces within the largest too: a
// stepper's float N would otherwise count a long one inexactly.
int alone_team = 0;
void Run_Inner_Call(const void*, std::int64_t begin, std::int64_t) {
    if (begin == 0) {
        Run_Recorded(2, 1000, 64, 0, alone_team);
    }
}

TEST(Thread_Team, ACallOnTheCallingThreadAloneKeepsItsPiecesWithinTheLargest) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "the pool held by the call around it" : "one thread asked for");
        if (held) {
            Run_In_Pieces(2, 2, 1, 1, Run_Inner_Call, nullptr);
        } else {
            Run_Recorded(1, 1000, 64, 0, alone_team);
        }
        std::vector<std::pair<std::int64_t, std::int64_t>> pieces = pieces_seen.pieces;
        std::sort(pieces.begin(), pieces.end());
        std::int64_t next = 0;
        for (const auto& [begin, end] : pieces) {
            ASSERT_EQ(next, begin) << "the pieces leave a gap or overlap";
            ASSERT_LE(end - begin, 64) << "the piece at " << begin;
            next = end;
        }
        EXPECT_EQ(1000, next);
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

// Calls in quick succession on populations of every size and teams of
// every size, so that threads that wake late for one call meet the next
// (every thread count alone: differential_test.cpp): the single-threaded
// arrays.
TEST(Parallel_Team, ARunOfCallsOfEverySizeAndTeamGivesTheSingleThreadedArrays) {
    const int cpus = Usable_Cpus();
    // 2000 calls, each on 1 to 4000 follicles and a team of 2 to all CPUs
    Guarded_Population a(4000), b(4000);
    a.Fill_Random(7);
    b.Fill_Random(7);
    std::uint32_t x = 12345;
    for (int k = 0; k < 2000; ++k) {
        x = x * 1664525u + 1013904223u;
        const float n = static_cast<float>(1 + (x >> 8) % 4000);
        const int threads = 2 + static_cast<int>((x >> 4) % static_cast<std::uint32_t>(cpus));
        a.Advance(Step_Euler, n, 3);
        Step_Euler_Parallel(threads, n, b.I(), b.Tg_Free(), b.Tg_Iod(), b.T4(), b.Diam(), 3, b.Stim());
    }
    EXPECT_TRUE(Same_Arrays(a, b));
}

// Two threads that call at the same time, a call from inside a piece of
// another, and a call in a child of fork(), which has none of its parent's
// threads: each completes, with the single-threaded arrays.
TEST(Parallel_Team, CallsAtOnceFromInsideAPieceAndAfterForkComplete) {
    constexpr int N = 20011;
    const int block = Automatic_Vector_Path().lanes * Automatic_Vector_Path().block_vectors;
    Guarded_Population expected(N);
    expected.Fill_Random(3);
    for (int r = 0; r < 20; ++r) {
        expected.Advance(Step_RK4, N, 4);
    }
    {
        Guarded_Population p1(N), p2(N);
        p1.Fill_Random(3);
        p2.Fill_Random(3);
        const auto calls = [](Guarded_Population* p) {
            for (int r = 0; r < 20; ++r) {
                Step_RK4_Parallel(0, N, p->I(), p->Tg_Free(), p->Tg_Iod(), p->T4(), p->Diam(), 4, p->Stim());
            }
        };
        std::thread other(calls, &p2);
        calls(&p1);
        other.join();
        EXPECT_TRUE(Same_Arrays(expected, p1));
        EXPECT_TRUE(Same_Arrays(expected, p2));
    }
    {
        // each piece is advanced by a parallel call of its own
        static Guarded_Population* nested_population;
        Guarded_Population p(N);
        p.Fill_Random(3);
        nested_population = &p;
        const auto nested = [](float n, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                               const float* Stim) { Step_RK4_Parallel(0, n, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim); };
        for (int r = 0; r < 20; ++r) {
            Step_In_Parallel(nested, block, 0, N, p.I(), p.Tg_Free(), p.Tg_Iod(), p.T4(), p.Diam(), 4, p.Stim());
        }
        EXPECT_TRUE(Same_Arrays(expected, *nested_population));
    }
    // qemu-user itself fails on threads made in a child forked by a process
    // with threads (an assertion in its own code), so the emulated runs stop here
    const char* emulator = std::getenv("FOLLICLE_EMULATOR");
    if (emulator != nullptr && *emulator != '\0') {
        return;
    }
    {
        Guarded_Population p(N);
        p.Fill_Random(3);
        Step_RK4_Parallel(0, N, p.I(), p.Tg_Free(), p.Tg_Iod(), p.T4(), p.Diam(), 4, p.Stim());  // the pool exists
        const pid_t child = fork();
        ASSERT_NE(-1, child);
        if (child == 0) {
            for (int r = 1; r < 20; ++r) {
                Step_RK4_Parallel(0, N, p.I(), p.Tg_Free(), p.Tg_Iod(), p.T4(), p.Diam(), 4, p.Stim());
            }
            _exit(Same_Arrays(expected, p) && Last_Parallel_Team() == std::min(Usable_Cpus(), (N + block - 1) / block) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the child's arrays or team differ, or it ended by a signal";
    }
}

// What the ceiling's threads saw: each its own slice, its calls, its CPU.
struct Ceiling_Thread {
    float slice = 0;
    int calls = 0;
    int most_calls_from_start = 0;  // calls since fresh start values, at the most
    std::set<int> cpus;
};
std::mutex ceiling_mutex;
std::map<std::thread::id, Ceiling_Thread> ceiling_threads;

// Adds 1 to the first I of its slice at every call, so that I shows the
// calls since the last fresh start values (which are below 1).
void Counting_Stepper(float N, float* I, float*, float*, float*, float*, int, const float*) {
    const int calls = static_cast<int>(I[0]);
    I[0] += 1.0f;
    std::lock_guard<std::mutex> lock(ceiling_mutex);
    Ceiling_Thread& t = ceiling_threads[std::this_thread::get_id()];
    t.slice = N;
    ++t.calls;
    t.most_calls_from_start = std::max(t.most_calls_from_start, calls);
    t.cpus.insert(sched_getcpu());
}

TEST(Ceiling, EachThreadStepsItsSliceFromFreshStartsAndCountsItsCalls) {
    const std::vector<int> cpus = Usable_Cpu_List();
    ASSERT_EQ(static_cast<std::size_t>(Usable_Cpus()), cpus.size());
    for (bool pinned : {false, true}) {
        SCOPED_TRACE(pinned ? "pinned" : "not pinned");
        if (pinned && !Can_Pin_Threads()) {
            GTEST_SKIP() << "this process may not pin threads";
        }
        const int threads = std::min(3, static_cast<int>(cpus.size()));
        ceiling_threads.clear();
        Ceiling_Options options;
        options.window_s = 0.001;
        options.min_calls = 40;
        options.pinned = pinned;
        const Ceiling_Result r = Ceiling_Throughput(Counting_Stepper, 1, threads, 1000, 10, options);
        ASSERT_TRUE(r.done) << r.failure;
        ASSERT_EQ(static_cast<std::size_t>(threads), ceiling_threads.size());
        ASSERT_EQ(static_cast<std::size_t>(threads), r.thread_rates.size());
        std::multiset<float> slices;
        std::set<int> used;
        double sum = 0;
        for (const auto& [id, t] : ceiling_threads) {
            slices.insert(t.slice);
            // a warm-up call, then at least min_calls, restarted every 30
            EXPECT_GE(t.calls, options.min_calls + 1);
            EXPECT_EQ(29, t.most_calls_from_start);
            if (pinned) {
                EXPECT_EQ(1u, t.cpus.size()) << "a pinned thread moved";
                used.insert(t.cpus.begin(), t.cpus.end());
            }
        }
        for (double rate : r.thread_rates) {
            EXPECT_GT(rate, 0.0);
            sum += rate;
        }
        std::multiset<float> expected;
        for (int t = 0; t < threads; ++t) {
            expected.insert(static_cast<float>(1000 / threads + (t < 1000 % threads ? 1 : 0)));
        }
        EXPECT_EQ(expected, slices);
        EXPECT_GE(r.fewest_calls, options.min_calls);
        EXPECT_GE(r.window_s, options.window_s);
        EXPECT_NEAR(sum, r.follicle_calls_per_s, 1e-9 * sum);
        if (pinned) {
            EXPECT_EQ(std::set<int>(cpus.begin(), cpus.begin() + threads), used);
        }
    }
}

TEST(Ceiling, ThreadsThatCannotAllocateTheirSlicesEndItWithAReasonNotACrash) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer ends the program on an allocation beyond its limit";
#endif
    // 2^40 follicles: 12 TiB for each of the two slices, which no system grants
    const Vector_Path& path = Automatic_Vector_Path();
    Ceiling_Options options;
    options.window_s = 0.001;
    const Ceiling_Result r =
        Ceiling_Throughput(path.rk4, path.lanes * path.block_vectors, 2, std::int64_t{1} << 40, 10, options);
    EXPECT_FALSE(r.done);
    EXPECT_EQ("cannot allocate the arrays of the ceiling's threads (1099511627776 follicles over 2 threads)",
              r.failure);
}

TEST(Ceiling, StealIsAShareOfAllCpuTimeBetweenTwoReadings) {
    struct Case {
        Cpu_Time before, after;
        bool known;
        double steal, busy;
    };
    const Case cases[] = {
        {{true, 1000, 500, 10}, {true, 2000, 900, 60}, true, 0.05, 0.55},
        {{true, 1000, 500, 10}, {true, 1000, 500, 10}, false, 0, 0},  // no time passed
        {{true, 1000, 500, 10}, {true, 2000, 400, 60}, false, 0, 0},  // counters that went back
        {{false, 0, 0, 0}, {true, 2000, 900, 60}, false, 0, 0},
    };
    for (const Case& c : cases) {
        const Cpu_Share s = Share_Between(c.before, c.after);
        EXPECT_EQ(c.known, s.known);
        EXPECT_DOUBLE_EQ(c.steal, s.steal);
        EXPECT_DOUBLE_EQ(c.busy, s.busy);
    }
    const Cpu_Time now = Read_Cpu_Time();
    EXPECT_TRUE(now.known) << "/proc/stat";
    EXPECT_GE(now.total, now.idle + now.steal);
}

} // namespace
} // namespace follicle::test
