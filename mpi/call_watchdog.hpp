// A watchdog over the calls and collectives of one rank: a collective that
// another rank never reaches (a host cut off, a rank stopped) would wait
// forever, and a job that hangs burns its whole allocation. A guard arms it
// around each call or collective; one thread sleeps until the deadline and,
// if the guard is still held then, hands a one-line message to a handler
// (in follicle-sweep-mpi: standard error, then MPI_Abort). Arming and
// disarming take an uncontended mutex and read the clock, nothing more: the
// thread is woken only when it has gone idle, at most once per limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "driver/sweep_options.hpp"

namespace follicle {

// --call-timeout S: the limit of every call and collective, in seconds.
inline constexpr const char* Call_Timeout_Name = "--call-timeout";
Option Call_Timeout_Option(double& seconds);

// What a rank waits in, as its message names it: "call 3 of 30 at N =
// 1000000", "the ceiling's gather at N = 5000", "the start-up agreement".
// Plain numbers and a constant text, so that arming formats nothing.
struct Watched {
    const char* what = "";
    std::int64_t N = -1;  // the size, if any
    int call = 0, of = 0; // the call of a size's calls, if any
    std::string Text() const;
};

// The limit of a span of `calls` calls (or a collective that waits for as
// many of another rank's), in seconds. fixed_s > 0 (--call-timeout): fixed_s
// per call. Otherwise generous for a slow cluster: 60 s while no call is
// known (slowest_s < 0), then the larger of 60 s and 20 times the slowest
// call so far times `calls`.
double Watch_Limit_S(double fixed_s, double slowest_s, int calls = 1);

class Call_Watchdog {
public:
    // Called on the watchdog's thread, the watchdog's lock held (so that the
    // watched thread cannot leave its guard and go on meanwhile), with the
    // message; in a job it does not return.
    using Handler = std::function<void(const std::string& message)>;

    // place: who speaks, as "follicle-sweep-mpi: rank 1 of 4"; fixed_s as
    // Watch_Limit_S takes it.
    Call_Watchdog(std::string place, double fixed_s, Handler fire);
    ~Call_Watchdog();
    Call_Watchdog(const Call_Watchdog&) = delete;
    Call_Watchdog& operator=(const Call_Watchdog&) = delete;

    // From now, what has its limit for `calls` calls, and extra_s more (a
    // span of known length); a second Arm replaces the first.
    void Arm(const Watched& what, int calls = 1, double extra_s = 0);
    // call_s >= 0: what was watched was a call, finished in call_s seconds.
    void Disarm(double call_s = -1);
    // A call finished in `seconds`: the adaptive limit follows the slowest.
    void Call_Done(double seconds);
    double Slowest_S() const;

private:
    void Watch();

    using Clock = std::chrono::steady_clock;
    const std::string place_;
    const double fixed_s_;
    const Handler fire_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool armed_ = false, idle_ = false, stop_ = false;
    Watched what_;
    double limit_s_ = 0;
    Clock::time_point deadline_{};
    double slowest_s_ = -1;
    std::thread thread_;  // last: started once the rest is set
};

// Arms a watchdog (none: nothing) for its scope.
class Watch {
public:
    Watch(Call_Watchdog* watchdog, const char* what, std::int64_t N = -1, int calls = 1, double extra_s = 0)
        : watchdog_(watchdog) {
        if (watchdog_ != nullptr) {
            watchdog_->Arm({what, N}, calls, extra_s);
        }
    }
    ~Watch() {
        if (watchdog_ != nullptr) {
            watchdog_->Disarm();
        }
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    Call_Watchdog* watchdog_;
};

// f() under a Watch of one call's limit.
template <class F>
auto Watching(Call_Watchdog* watchdog, const char* what, std::int64_t N, F&& f) {
    Watch watch(watchdog, what, N);
    return f();
}

} // namespace follicle
