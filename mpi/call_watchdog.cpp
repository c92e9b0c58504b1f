/*
 * Bounds how long a rank waits: Arm records what is watched and its deadline, Disarm withdraws it,
 * and the thread in Watch sleeps until the deadline and calls the handler if still armed. The
 * durations of finished calls can lengthen later limits.
 */
#include "mpi/call_watchdog.hpp"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace follicle {

// The returned option's parser keeps a reference, so seconds must outlive it.
Option Call_Timeout_Option(double& seconds) {
    return {Call_Timeout_Name, "S", "", "seconds, a number from 0.1 to 86400",
            {"the limit of each call and collective of a rank, in",
             "seconds, 0.1 <= S <= 86400: a rank still waiting after it",
             "names what it waits in and ends the job (default: 60 s",
             "until a call is known, then 60 s or 20 times the slowest",
             "call, the larger)"},
            [&seconds](const std::string& v) {
                return Decimal_Into(v, seconds) && seconds >= 0.1 && seconds <= 86400;
            }};
}

std::string Watched::Text() const {
    std::string text = what;
    if (call > 0) {
        text += " " + std::to_string(call) + " of " + std::to_string(of);
    }
    return N >= 0 ? text + " at N = " + std::to_string(N) : text;
}

// Without a fixed limit, a slowest call of 5 s gives 100 s for one call, while 2 s gives only 40 s
// and is raised to 60 s.
double Watch_Limit_S(double fixed_s, double slowest_s, int calls) {
    constexpr double Floor_S = 60, Factor = 20;
    if (fixed_s > 0) {
        return fixed_s * calls;
    }
    return slowest_s < 0 ? Floor_S : std::max(Floor_S, Factor * slowest_s * calls);
}

Call_Watchdog::Call_Watchdog(std::string place, double fixed_s, Handler fire)
    : place_(std::move(place)), fixed_s_(fixed_s), fire_(std::move(fire)), thread_([this] { Watch(); }) {}

// The flag is set under the mutex so that the thread cannot test it, then miss the notification;
// join waits out a running handler.
Call_Watchdog::~Call_Watchdog() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void Call_Watchdog::Arm(const Watched& what, int calls, double extra_s) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        what_ = what;
        limit_s_ = Watch_Limit_S(fixed_s_, slowest_s_, calls) + extra_s;
        const Clock::time_point before = deadline_;
        deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit_s_));
        armed_ = true;
        // A thread asleep until an earlier deadline wakes by itself and sleeps
        // on until this one; an idle one, or one asleep until a later deadline
        // (a long guard's, released since), must be woken.
        wake = std::exchange(idle_, false) || deadline_ < before;
    }
    if (wake) {
        wake_.notify_one();
    }
}

// Nothing is woken: the thread sleeps on to the old deadline, finds armed_ false and goes idle.
// The default of -1 never raises the slowest time.
void Call_Watchdog::Disarm(double call_s) {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
    slowest_s_ = std::max(slowest_s_, call_s);
}

void Call_Watchdog::Call_Done(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    slowest_s_ = std::max(slowest_s_, seconds);
}

double Call_Watchdog::Slowest_S() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slowest_s_;
}

void Call_Watchdog::Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (!armed_) {
            idle_ = true;
            // The predicate tests idle_, which Arm clears, not armed_, so an Arm followed at once
            // by Disarm still ends this wait.
            wake_.wait(lock, [this] { return stop_ || !idle_; });
        } else if (Clock::now() < deadline_) {
            // Arm may move the deadline during the sleep, so each wake goes back through the
            // loop's tests.
            wake_.wait_until(lock, deadline_);
        } else {
            std::ostringstream message;
            message << place_ << ": " << what_.Text() << " has not finished within " << limit_s_
                    << " s, the watchdog's limit (the rank it waits for is not known here); ending the job";
            armed_ = false;  // once: a handler that returns (a test's) leaves the watchdog idle
            // The lock is still held here, so the handler must not call this watchdog's methods.
            fire_(message.str());
        }
    }
}

} // namespace follicle
