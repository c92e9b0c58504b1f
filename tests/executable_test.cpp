// The real program, run in a scratch directory. The full sweep is labelled
// "long"; the failure cases stop early and run with the quick tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "test_support.hpp"

namespace {

using follicle::test::Lines_Of;
using follicle::test::Read_File;

// The program, behind the emulator that runs the tests (if any), as a shell
// command: a child process would otherwise escape the emulation.
const std::string Program = FOLLICLE_BENCH_COMMAND;

struct Run_Result {
    int status;
    std::string out, err, time_txt;
};

class Program_Run : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/follicle-run-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // Runs the program in dir with its standard output sent to `stdout_to`
    // (a file in dir unless a path is given).
    Run_Result Run(const std::string& stdout_to = "") {
        const std::string out = stdout_to.empty() ? dir + "/stdout" : stdout_to;
        const std::string command = "cd '" + dir + "' && " + Program + " ignored arguments > '" + out +
                                    "' 2> '" + dir + "/stderr'";
        const int raw = std::system(command.c_str());
        Run_Result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = stdout_to.empty() ? Read_File(out) : "";
        r.err = Read_File(dir + "/stderr");
        r.time_txt = Read_File(dir + "/Time.txt");
        return r;
    }
    std::string dir;
};

TEST_F(Program_Run, ResultFileThatCannotBeCreatedFailsBeforeAnySize) {
    ASSERT_EQ(0, mkdir((dir + "/Time.txt").c_str(), 0755));
    const Run_Result r = Run();
    EXPECT_NE(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("follicle-bench: cannot open the result file \"Time.txt\": Is a directory\n", r.err);
}

TEST_F(Program_Run, FullStandardOutputFailsAfterRecordingTheFirstSize) {
    const Run_Result r = Run("/dev/full");
    EXPECT_NE(0, r.status);
    EXPECT_EQ("follicle-bench: cannot write to standard output: No space left on device\n", r.err);
    EXPECT_EQ(1u, Lines_Of(r.time_txt).size()) << r.time_txt;
}

TEST_F(Program_Run, LongFullSweepWritesTwentyLinesAndTheConsoleText) {
    {
        std::ofstream old(dir + "/Time.txt");
        for (int i = 0; i < 30; ++i) {
            old << "stale line\n";
        }
    }
    const Run_Result r = Run();
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    const std::regex size_text("Start values took [0-9]+ milliseconds\nall Eiler time is ([0-9]+(e\\+[0-9]+)?)");
    std::vector<std::string> console_totals;
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), size_text), end; it != end; ++it) {
        console_totals.push_back((*it)[1]);
    }
    EXPECT_TRUE(std::regex_match(r.out, std::regex("(Start values took [0-9]+ milliseconds\nall Eiler time is "
                                                   "[0-9]+(\\.[0-9]+)?(e\\+[0-9]+)?){20}")))
        << r.out;
    EXPECT_EQ(20u, console_totals.size());
    EXPECT_EQ(console_totals, Lines_Of(r.time_txt));
    std::cout << "Time.txt of this run:\n" << r.time_txt;
}

} // namespace
