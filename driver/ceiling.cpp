/*
 * Measures the summed rate of threads that each step a private slice at the same time. The calling
 * thread starts the workers, waits until each has warmed up or failed, opens the window through go
 * and closes it by publishing a time in stop_ns. Until then the workers loop over timed calls and
 * publish their counts, which decide how long the window stays open. A failure before the window
 * sets abandon instead, so that waiting workers return and can be joined.
 */
#include "driver/ceiling.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <numeric>
#include <system_error>
#include <thread>

#include "driver/sweep_runner.hpp"
#include "integrators/parallel_steppers.hpp"

namespace follicle {

namespace {

using Clock = std::chrono::steady_clock;

// Binds a thread to one CPU: 0, or the error.
int Pin_To(pthread_t thread, int cpu) {
    // A set needs cpu + 1 bits to hold CPU number cpu: CPU 1500 asks for 1501, more than the 1024
    // of a plain cpu_set_t.
    const int bits = std::max(1024, cpu + 1);
    cpu_set_t* set = CPU_ALLOC(bits);
    if (set == nullptr) {
        return ENOMEM;
    }
    const std::size_t size = CPU_ALLOC_SIZE(bits);
    // CPU_ALLOC does not clear the memory; a stray bit would allow a second CPU.
    CPU_ZERO_S(size, set);
    CPU_SET_S(cpu, size, set);
    const int result = pthread_setaffinity_np(thread, size, set);
    CPU_FREE(set);
    return result;
}

// One steady clock serves all threads, so a worker's end time can be compared with the caller's
// stop time.
std::int64_t Now_Ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

} // namespace

bool Can_Pin_Threads() {
    const std::vector<int> cpus = Usable_Cpu_List();
    if (cpus.empty()) {
        return false;
    }
    // tried on a thread of its own, so that the caller's binding stays as it is
    bool can = true;
    try {
        std::thread probe([&] {
            // Stops at the first CPU that is refused. The caller reads can only after the join, so
            // the two threads do not race on it.
            can = std::all_of(cpus.begin(), cpus.end(), [](int cpu) { return Pin_To(pthread_self(), cpu) == 0; });
        });
        probe.join();
    } catch (const std::system_error&) {
        return false;
    }
    return can;
}

Ceiling_Result Ceiling_Throughput(Stepper step, int block, int threads, std::int64_t N, int steps,
                                  const Ceiling_Options& options) {
    Ceiling_Result result;
    const std::vector<int> cpus = options.pinned ? Usable_Cpu_List() : std::vector<int>{};
    if (options.pinned && cpus.empty()) {
        result.failure = "cannot pin the ceiling's threads: the CPUs this process may run on are unknown";
        return result;
    }
    // threads must be at least 1: it divides N, and counted[0] seeds the minimum in fewest_calls.
    const std::size_t T = static_cast<std::size_t>(threads);
    std::atomic<int> ready{0}, failed{0};
    std::atomic<bool> go{false}, abandon{false};
    // 0 means that the window is still open.
    std::atomic<std::int64_t> stop_ns{0};
    // per thread: the calls completed in the window (read while it runs) and, at its end, the rate
    std::vector<std::atomic<std::int64_t>> counted(T);
    std::vector<double> rates(T, 0.0);
    std::vector<std::string> pin_failures(T);
    const auto fewest_calls = [&] {
        return std::accumulate(counted.begin(), counted.end(), counted[0].load(),
                               [](std::int64_t fewest, const auto& calls) { return std::min(fewest, calls.load()); });
    };

    const auto work = [&](std::size_t t) {
        if (options.pinned) {
            // Wraps when there are more threads than CPUs: with 4 CPUs, t = 4 shares the first one
            // with t = 0.
            const int cpu = cpus[t % cpus.size()];
            const int error = Pin_To(pthread_self(), cpu);
            if (error != 0) {
                pin_failures[t] = "cannot pin thread " + std::to_string(t + 1) + " of the ceiling to CPU " +
                                  std::to_string(cpu) + ": " + std::strerror(error);
                failed.fetch_add(1);
                return;
            }
        }
        // every page touched, by the thread that uses it, before the window
        const std::int64_t length = N / threads + (static_cast<std::int64_t>(t) < N % threads ? 1 : 0);
        // The first N % threads slices take one follicle more: N = 10 over 4 threads gives 3, 3, 2
        // and 2.
        Restartable_Population slice;
        if (!slice.Allocate(length)) {
            failed.fetch_add(1);
            return;
        }
        Step_In_Chunks(step, block, slice.arrays, steps);
        slice.Restart();
        // Counted only after the warm-up and the restart, so neither can fall into the window.
        ready.fetch_add(1);
        while (!go.load(std::memory_order_acquire)) {
            if (abandon.load(std::memory_order_acquire)) {
                return;
            }
            // Sleeping instead of spinning leaves the CPU to threads that are still warming up.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::int64_t calls = 0, inside = 0;
        for (std::int64_t stop = 0; stop == 0;) {
            slice.Before_Call();
            const std::int64_t begin = Now_Ns();
            Step_In_Chunks(step, block, slice.arrays, steps);
            const std::int64_t end = Now_Ns();
            // Read after end is taken, so a call that finished in time still counts when the
            // window has closed meanwhile: with stop at 5000, an end at 4900 is counted and ends
            // the loop, while 5100 is dropped.
            stop = stop_ns.load(std::memory_order_acquire);
            // a call that ends after the window closed ran while others may
            // already have stopped, with less competition: not counted
            if (stop != 0 && end > stop) {
                break;
            }
            inside += end - begin;
            // Relaxed is enough, as the caller draws nothing from the count but progress.
            counted[t].store(++calls, std::memory_order_relaxed);
        }
        const double seconds = static_cast<double>(inside) / 1e9;
        // 10 calls on 250 follicles in 0.5 s inside the stepper give 5000 per second.
        rates[t] = seconds > 0 ? static_cast<double>(calls) * static_cast<double>(length) / seconds : 0.0;
    };

    std::vector<std::thread> team;
    // For use before go is set. Every started thread must be joined, since destroying a joinable
    // std::thread terminates the program.
    const auto release_and_join = [&](const std::string& why) {
        abandon.store(true, std::memory_order_release);
        for (std::thread& thread : team) {
            thread.join();
        }
        result.failure = why;
        return result;
    };
    team.reserve(T);
    for (std::size_t t = 0; t < T; ++t) {
        try {
            team.emplace_back(work, t);
        } catch (const std::system_error& e) {
            return release_and_join("cannot start thread " + std::to_string(t + 1) + " of " +
                                    std::to_string(threads) + " of the ceiling: " + e.what());
        }
    }
    // Each worker adds to exactly one of the two counters, so once the sum reaches threads none is
    // still writing its pin_failures entry.
    while (ready.load() + failed.load() < threads) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (failed.load() > 0) {
        const auto pin = std::find_if(pin_failures.begin(), pin_failures.end(), [](auto& why) { return !why.empty(); });
        if (pin != pin_failures.end()) {
            return release_and_join(*pin);
        }
        return release_and_join("cannot allocate the arrays of the ceiling's threads (" + std::to_string(N) +
                                " follicles over " + std::to_string(threads) + " threads)");
    }

    // The caller sleeps through the window, so that it takes no CPU from the team.
    const int min_calls = std::max(1, options.min_calls);
    const Cpu_Time cpu_before = Read_Cpu_Time();
    // Taken before go is set, so no timed call begins ahead of the window.
    const std::int64_t start = Now_Ns();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, options.window_s)));
    // Extends the window for slow threads: at 0.4 s a call and min_calls = 5, a window of 1 s
    // grows to about 2 s.
    while (fewest_calls() < min_calls) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::int64_t stop = Now_Ns();
    stop_ns.store(stop, std::memory_order_release);
    for (std::thread& thread : team) {
        thread.join();
    }
    // Read after the joins, so the CPU share also covers calls that outlast the window, whereas
    // window_s ends at stop.
    result.cpu = Share_Between(cpu_before, Read_Cpu_Time());
    result.window_s = static_cast<double>(stop - start) / 1e9;
    // Counted afresh, as threads may have completed more calls since the loop above.
    result.fewest_calls = fewest_calls();
    result.thread_rates = rates;
    result.follicle_calls_per_s = std::accumulate(rates.begin(), rates.end(), 0.0);
    result.done = true;
    return result;
}

} // namespace follicle
