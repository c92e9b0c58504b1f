// The sweep on small sizes: console text, result lines, the sizes and calls,
// and what happens when a stream, the result file or an allocation fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "test_support.hpp"

#include "driver/result_file.hpp"
#include "driver/sweep.hpp"

namespace follicle::test {
namespace {

// A stream buffer that takes `capacity` characters, then fails every write.
class Filling_Buffer : public std::streambuf {
public:
    explicit Filling_Buffer(std::size_t capacity) : capacity_(capacity) {}
    std::string text;

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        if (text.size() >= capacity_) {
            errno = ENOSPC;
            return traits_type::eof();
        }
        text.push_back(traits_type::to_char_type(c));
        return c;
    }

private:
    std::size_t capacity_;
};

// One size's console text: "Start values took <ms> milliseconds\n" then
// "all Eiler time is <total>" without a line break.
const std::regex Console_Shape(
    "(Start values took -?[0-9]+ milliseconds\nall Eiler time is -?[0-9]+(\\.[0-9]+)?(e\\+[0-9]+)?)*");

std::vector<std::string> Totals_On_Console(const std::string& console) {
    std::vector<std::string> totals;
    const std::regex total("all Eiler time is ([^S]*)");
    for (std::sregex_iterator it(console.begin(), console.end(), total), end; it != end; ++it) {
        totals.push_back((*it)[1]);
    }
    return totals;
}

// A stepper that records its calls and marks the state so that a reset
// between calls would show.
struct Call {
    float N;
    int steps;
    float Stim0;
    float I0;
};
std::vector<Call> calls;
void Recording_Stepper(float N, float* I, float*, float*, float*, float*, int steps, const float* Stim) {
    calls.push_back({N, steps, Stim[0], I[0]});
    I[0] = -static_cast<float>(calls.size());  // the next call of this size must see it
}

const Sweep_Plan Small_Plan{1000, 3000, 1000, 4, Step_RK4};

// A clock that advances 1.5 ms at every reading, whatever the real time:
// each timed interval lasts 1.5 ms and counts as 1 whole millisecond.
std::chrono::steady_clock::time_point Ticking_Clock() {
    static std::chrono::steady_clock::time_point t{};
    t += std::chrono::microseconds(1500);
    return t;
}

TEST(WriteTotal, DefaultFormatOfTheStream) {
    const std::pair<float, const char*> cases[] = {
        {0.0f, "0"}, {37.0f, "37"}, {999999.0f, "999999"}, {1000000.0f, "1e+06"}, {1234567.0f, "1.23457e+06"},
    };
    for (const auto& [total, text] : cases) {
        std::ostringstream out;
        Write_Total(out, total);
        EXPECT_EQ(text, out.str());
    }
}

TEST(Sweep, ConsoleTextAndResultLinesHaveTheirExactShape) {
    std::ostringstream console, outTime, diagnostics;
    ASSERT_EQ(0, Run_Sweep(Small_Plan, console, outTime, diagnostics));
    EXPECT_TRUE(std::regex_match(console.str(), Console_Shape)) << console.str();
    EXPECT_EQ("", diagnostics.str());
    // three sizes; the file holds the same totals as the console, one per line
    const std::vector<std::string> lines = Lines_Of(outTime.str());
    EXPECT_EQ(Totals_On_Console(console.str()), lines);
    EXPECT_EQ(3u, lines.size());
    EXPECT_EQ('\n', outTime.str().back());
}

TEST(Sweep, VisitsEverySizeUpToTheLastAndContinuesTheStateAcrossCalls) {
    calls.clear();
    std::ostringstream console, outTime, diagnostics;
    const Sweep_Plan plan{10, 30, 10, 5, Recording_Stepper};
    ASSERT_EQ(0, Run_Sweep(plan, console, outTime, diagnostics, Allocate_Array, Ticking_Clock));
    ASSERT_EQ(15u, calls.size());
    for (std::size_t c = 0; c < calls.size(); ++c) {
        EXPECT_EQ(10.0f * (1 + c / 5), calls[c].N);
        EXPECT_EQ(10, calls[c].steps);
        EXPECT_EQ(0.96f, calls[c].Stim0);
        // within a size every call sees the mark of the one before; a new size starts afresh
        if (c % 5 == 0) {
            EXPECT_GT(calls[c].I0, 0.0f);
        } else {
            EXPECT_EQ(-static_cast<float>(c), calls[c].I0);
        }
    }
    // every interval is 1.5 ms, truncated to 1 before it is added: 5 calls give 5
    EXPECT_EQ("5\n5\n5\n", outTime.str());
    EXPECT_EQ(3u, Totals_On_Console(console.str()).size());
    EXPECT_NE(std::string::npos, console.str().find("Start values took 1 milliseconds\nall Eiler time is 5"))
        << console.str();
}

TEST(Sweep, FailedConsoleStopsTheSweepAndKeepsFinishedSizes) {
    // room for nothing of the first line, or for the first line and part of its summary
    for (const auto& [capacity, lines] : {std::pair<std::size_t, std::size_t>{10, 0}, {40, 1}}) {
        Filling_Buffer buffer(capacity);
        std::ostream console(&buffer);
        std::ostringstream outTime, diagnostics;
        EXPECT_EQ(1, Run_Sweep(Small_Plan, console, outTime, diagnostics));
        EXPECT_EQ(lines, Lines_Of(outTime.str()).size());
        EXPECT_EQ("follicle-bench: cannot write to standard output: No space left on device\n", diagnostics.str());
    }
}

TEST(Sweep, FailedResultFileStopsTheSweep) {
    Filling_Buffer file(3);  // room for about one line
    std::ostream outTime(&file);
    std::ostringstream console, diagnostics;
    EXPECT_EQ(1, Run_Sweep(Small_Plan, console, outTime, diagnostics));
    EXPECT_LE(Totals_On_Console(console.str()).size(), 2u);
    EXPECT_NE(std::string::npos, diagnostics.str().find("cannot write to the result file: No space left on device"))
        << diagnostics.str();
}

int allocations_left;
float* Failing_Allocator(std::size_t count) noexcept {
    return allocations_left-- > 0 ? Allocate_Array(count) : nullptr;
}

TEST(Sweep, FailedAllocationStopsAndKeepsTheFinishedSizes) {
    for (int allowed : {6, 7, 11}) {  // the second size fails at its first, second and last array
        allocations_left = allowed;
        std::ostringstream console, outTime, diagnostics;
        EXPECT_EQ(1, Run_Sweep(Small_Plan, console, outTime, diagnostics, Failing_Allocator));
        EXPECT_EQ(1u, Lines_Of(outTime.str()).size());
        EXPECT_EQ(1u, Totals_On_Console(console.str()).size());
        EXPECT_EQ("follicle-bench: cannot allocate the arrays of 2000 follicles (48000 bytes)\n", diagnostics.str());
    }
}

// A file-size limit that a write reaches part of the way: the file is cut
// back to the end of the last whole line that reached it, wherever the
// limit falls, in the first line or beyond it, between flushes or inside a
// flush of several lines. SIGXFSZ is ignored, as the programs ignore it.
TEST(ResultFile, AWriteCutShortKeepsEveryWholeLineBeforeIt) {
    struct Case {
        const char* label;
        std::vector<std::string> flushes;  // each written and flushed by one Write
        rlim_t limit;                      // bytes the file may hold
        std::string kept;
    };
    const Case cases[] = {
        {"inside the first line", {"60\n", "133\n"}, 1, ""},
        {"inside the second line", {"60\n", "133\n", "210\n"}, 5, "60\n"},
        {"inside the third line", {"60\n", "133\n", "210\n"}, 9, "60\n133\n"},
        {"inside the second line of one flush", {"60\n133\n210\n"}, 5, "60\n"},
        {"inside the last line of a flush after another", {"60\n", "133\n210\n"}, 9, "60\n133\n"},
        {"at the end of a line", {"60\n", "133\n210\n"}, 7, "60\n133\n"},
    };
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch_Dir dir;
        Result_File file;
        std::ostringstream err;
        ASSERT_TRUE(file.Open(dir / "Time.txt", "test: ", err)) << err.str();
        struct rlimit limit = saved;
        limit.rlim_cur = c.limit;
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
        bool failed = false;
        for (const std::string& text : c.flushes) {
            if (!file.Write(text, "test: ", err)) {
                failed = true;
                break;
            }
        }
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &saved));
        EXPECT_TRUE(failed);
        EXPECT_EQ("test: cannot write to the result file \"" + (dir / "Time.txt") + "\": File too large\n", err.str());
        EXPECT_EQ(c.kept, Read_File(dir / "Time.txt"));
    }
    signal(SIGXFSZ, previous);
}

// A full file system (a tmpfs of 8 KiB) that a write fills part of the
// way: the file is cut back to the end of the last whole line in it, as at
// a file-size limit. Each case writes lines of 10 bytes; 819 whole ones fit.
TEST(ResultFile, AWriteOntoAFullDiskKeepsEveryWholeLineBeforeIt) {
    Scratch_Dir dir;
    const std::string disk = dir / "disk";
    ASSERT_EQ(0, mkdir(disk.c_str(), 0755));
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=8k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    const std::string line = "123456789\n";
    const auto lines = [&](int n) {
        std::string text;
        for (int k = 0; k < n; ++k) {
            text += line;
        }
        return text;
    };
    struct Case {
        const char* label;
        std::vector<int> flushes;  // the lines of each flush
    };
    const Case cases[] = {
        {"one flush of more than fits", {1000}},
        {"the disk full inside the second flush", {500, 500}},
        {"the disk full at the first line of a flush", {819, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = disk + "/Time.txt";
        std::ostringstream err;
        {
            Result_File file;
            ASSERT_TRUE(file.Open(path, "test: ", err)) << err.str();
            bool failed = false;
            for (int n : c.flushes) {
                if (!file.Write(lines(n), "test: ", err)) {
                    failed = true;
                    break;
                }
            }
            EXPECT_TRUE(failed);
            EXPECT_EQ(ENOSPC, file.error());
        }
        EXPECT_EQ("test: cannot write to the result file \"" + path + "\": No space left on device\n", err.str());
        EXPECT_EQ(lines(819), Read_File(path));
        ASSERT_EQ(0, unlink(path.c_str()));
    }
}

TEST(Benchmark, TruncatesAnExistingResultFile) {
    Scratch_Dir dir;
    {
        std::ofstream old(dir / "Time.txt");
        old << "1\n2\n3\n4\n5\n6\nold content\n";
    }
    std::ostringstream console, diagnostics;
    ASSERT_EQ(0, Run_Benchmark(dir / "Time.txt", Small_Plan, console, diagnostics));
    EXPECT_EQ(Totals_On_Console(console.str()), Lines_Of(Read_File(dir / "Time.txt")));
}

TEST(Benchmark, UnopenableResultFileIsReportedAndNothingRuns) {
    Scratch_Dir dir;
    ASSERT_EQ(0, mkdir((dir / "Time.txt").c_str(), 0755));  // a directory cannot be opened for writing
    std::ostringstream console, diagnostics;
    EXPECT_EQ(1, Run_Benchmark(dir / "Time.txt", Small_Plan, console, diagnostics));
    EXPECT_EQ("", console.str());
    EXPECT_EQ("follicle-bench: cannot open the result file \"" + (dir / "Time.txt") + "\": Is a directory\n",
              diagnostics.str());
}

} // namespace
} // namespace follicle::test
