// The watchdog of follicle-sweep-mpi's calls and collectives, without MPI:
// its limit, a pure function of the slowest call so far; a guard held past
// its limit hands the handler a message that names what it waited in; one
// released in time never does; --call-timeout's values.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mpi/call_watchdog.hpp"

namespace follicle {
namespace {

TEST(Watch_Limit, IsTheFixedLimitPerCallElseSixtySecondsOrTwentySlowestCalls) {
    struct Case {
        double fixed_s, slowest_s;
        int calls;
        double limit_s;
    };
    const Case cases[] = {
        {0, -1, 1, 60},      // no call done yet
        {0, -1, 5, 60},
        {0, 0.001, 1, 60},   // fast calls: the floor
        {0, 3, 1, 60},       // 20 x 3 s is the floor itself
        {0, 4, 1, 80},
        {0, 4, 3, 240},      // a span of three calls with no collective between
        {0, 0.5, 10, 100},
        {2, -1, 1, 2},       // --call-timeout, whatever the calls took
        {2, 100, 1, 2},
        {0.5, 1, 5, 2.5},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(c.limit_s, Watch_Limit_S(c.fixed_s, c.slowest_s, c.calls))
            << c.fixed_s << ", " << c.slowest_s << ", " << c.calls;
    }
}

// The messages of a watchdog's handler, and a wait for the first, bounded
// generously: no test here depends on how soon a deadline is noticed.
class Fired {
public:
    Call_Watchdog::Handler Handler() {
        return [this](const std::string& message) {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back(message);
            changed_.notify_all();
        };
    }
    std::vector<std::string> Wait_For_One() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(60), [this] { return !messages_.empty(); });
        return messages_;
    }
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> messages_;
};

TEST(Call_Watchdog, AGuardHeldPastItsLimitFiresOnceNamingWhatItWaitsIn) {
    const std::string tail = " has not finished within 0.05 s, the watchdog's limit (the rank it waits for is not "
                             "known here); ending the job";
    struct Case {
        Watched what;
        std::string text;
    };
    const Case cases[] = {
        {{"call", 1000000, 3, 30}, "call 3 of 30 at N = 1000000"},
        {{"the ceiling's gather", 5000}, "the ceiling's gather at N = 5000"},
        {{"the start-up agreement"}, "the start-up agreement"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Fired fired;
        {
            Call_Watchdog watchdog("follicle-sweep-mpi: rank 1 of 4", 0.05, fired.Handler());
            watchdog.Arm(c.what);
            EXPECT_EQ(std::vector<std::string>{"follicle-sweep-mpi: rank 1 of 4: " + c.text + tail},
                      fired.Wait_For_One());
            watchdog.Disarm();
        }
        EXPECT_EQ(1u, fired.Messages().size()) << "once";
    }
}

TEST(Call_Watchdog, GuardsReleasedInTimeNeverFireAndTheNextOneHeldStillDoes) {
    Fired fired;
    Call_Watchdog watchdog("follicle-sweep-mpi: rank 0 of 2", 1, fired.Handler());
    for (int k = 0; k < 1000; ++k) {
        Watch watch(&watchdog, "the gathers of the row", k);
    }
    // past every deadline those guards had
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(fired.Messages().empty());
    Watch held(&watchdog, "the bound", 7, 2);
    const std::vector<std::string> messages = fired.Wait_For_One();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(0u, messages[0].find("follicle-sweep-mpi: rank 0 of 2: the bound at N = 7 has not finished within 2 s"))
        << messages[0];
}

TEST(Call_Watchdog, AShortGuardAfterALongOneReleasedFiresAtItsOwnDeadline) {
    Fired fired;
    Call_Watchdog watchdog("follicle-sweep-mpi: rank 0 of 2", 0.2, fired.Handler());
    {
        Watch long_one(&watchdog, "the bound", 7, 600);  // 120 s
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the watchdog asleep until then
    }
    Watch held(&watchdog, "call", 7);
    const std::vector<std::string> messages = fired.Wait_For_One();  // within 60 s, not after 120
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(0u, messages[0].find("follicle-sweep-mpi: rank 0 of 2: call at N = 7 has not finished within 0.2 s"))
        << messages[0];
}

TEST(Call_Watchdog, TheAdaptiveLimitFollowsTheSlowestCallSoFar) {
    Call_Watchdog watchdog("place", 0, [](const std::string&) {});
    EXPECT_LT(watchdog.Slowest_S(), 0) << "none yet";
    const double calls_s[] = {0.5, 4, 1, 0.25};
    for (double s : calls_s) {
        watchdog.Arm({"call"});
        watchdog.Disarm(s);
    }
    EXPECT_EQ(4, watchdog.Slowest_S());
    watchdog.Call_Done(6);
    watchdog.Disarm();  // not a call: changes nothing
    EXPECT_EQ(6, watchdog.Slowest_S());
}

TEST(Call_Timeout_Option, TakesSecondsFromATenthToADay) {
    const std::pair<const char*, bool> cases[] = {
        {"2", true},    {"0.1", true}, {"86400", true}, {"1.5", true}, {"0.09", false}, {"86401", false},
        {"0", false},   {"", false},   {"-1", false},   {"1e3", false}, {"inf", false}, {"1.2.3", false},
        {".", false},   {"2s", false},
    };
    for (const auto& [text, ok] : cases) {
        double seconds = -1;
        EXPECT_EQ(ok, Call_Timeout_Option(seconds).set(text)) << text;
    }
    double seconds = 0;
    ASSERT_TRUE(Call_Timeout_Option(seconds).set("2.5"));
    EXPECT_EQ(2.5, seconds);
}

} // namespace
} // namespace follicle
