#include "driver/ceiling.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/sweep_runner.hpp"
#include "model/population.hpp"

namespace follicle {

Ceiling_Result Ceiling_Time(Stepper step, int block, int threads, std::int64_t N, int repeats, int steps) {
    using Clock = std::chrono::steady_clock;
    Ceiling_Result result;
    std::atomic<int> ready{0}, failed{0};
    std::atomic<bool> go{false}, abandon{false};
    std::vector<Clock::time_point> ends(static_cast<std::size_t>(threads));
    std::vector<std::thread> team;
    const auto work = [&](int t) {
        const std::int64_t n = N / threads + (t < N % threads ? 1 : 0);
        Population_Arrays a;
        if (!a.Allocate(n)) {
            failed.fetch_add(1);
            return;
        }
        // every page touched before the start
        Generate_Diam(a.Diam.get(), static_cast<int>(n));
        Init_State(a.Diam.get(), static_cast<int>(n), a.I.get(), a.Tg_Free.get(), a.Tg_Iod.get(), a.T4.get());
        Fill_Stim(a.Stim.get(), static_cast<int>(n));
        Step_In_Chunks(step, block, n, a, steps);
        ready.fetch_add(1);
        while (!go.load(std::memory_order_acquire)) {
            if (abandon.load(std::memory_order_acquire)) {
                return;
            }
            std::this_thread::yield();
        }
        for (int r = 0; r < repeats; ++r) {
            Fill_Stim(a.Stim.get(), static_cast<int>(n));
            Step_In_Chunks(step, block, n, a, steps);
        }
        ends[static_cast<std::size_t>(t)] = Clock::now();
    };
    const auto release_and_join = [&](const std::string& why) {
        abandon.store(true, std::memory_order_release);
        for (std::thread& t : team) {
            t.join();
        }
        result.failure = why;
        return result;
    };
    team.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        try {
            team.emplace_back(work, t);
        } catch (const std::system_error& e) {
            return release_and_join("cannot start thread " + std::to_string(t + 1) + " of " +
                                    std::to_string(threads) + " of the ceiling: " + e.what());
        }
    }
    while (ready.load() + failed.load() < threads) {
        std::this_thread::yield();
    }
    if (failed.load() > 0) {
        return release_and_join("cannot allocate the arrays of the ceiling's threads (" + std::to_string(N) +
                                " follicles over " + std::to_string(threads) + " threads)");
    }
    const Clock::time_point start = Clock::now();
    go.store(true, std::memory_order_release);
    for (std::thread& t : team) {
        t.join();
    }
    result.done = true;
    result.time = std::chrono::duration_cast<std::chrono::nanoseconds>(*std::max_element(ends.begin(), ends.end()) - start);
    return result;
}

} // namespace follicle
