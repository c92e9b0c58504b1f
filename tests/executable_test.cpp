// The real program, run in a scratch directory. The full sweep is labelled
// "long"; the failure cases stop early and run with the quick tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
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
    // Runs the program in dir with its standard output sent to `stdout_to`
    // (a file in dir unless a path is given).
    Run_Result Run(const std::string& stdout_to = "") {
        const std::string out = stdout_to.empty() ? dir + "/stdout" : stdout_to;
        Run_Result r = Run_With("> '" + out + "' 2> stderr");
        r.out = stdout_to.empty() ? Read_File(out) : "";
        return r;
    }

    // Runs the program in dir with the given redirections (a shell's, with
    // dir as the working directory), optionally behind a command such as
    // prlimit and with redirections or a pipe after the group that runs it.
    // The status is -1 if a signal ended the program.
    Run_Result Run_With(const std::string& redirections, const std::string& before = "",
                        const std::string& after = "") {
        const std::string command = "cd '" + dir + "' && ( " + before + " " + Program + " " + arguments + " " +
                                    redirections + "; echo $? > status ) " + after;
        std::system(command.c_str());
        Run_Result r;
        const std::string status = Read_File(dir + "/status");
        const int code = status.empty() ? -2 : std::stoi(status);
        r.status = code > 128 ? -1 : code;  // the shell reports death by signal s as 128 + s
        r.err = Read_File(dir + "/stderr");
        struct stat st;
        if (stat((dir + "/Time.txt").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {  // not a device's endless bytes
            r.time_txt = Read_File(dir + "/Time.txt");
        }
        return r;
    }

    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name) << text;
    }
    follicle::test::Scratch_Dir scratch;
    const std::string dir = scratch.path();
    std::string arguments;  // the program's command line after its name
};

// What the program says, first, when it is given arguments, which it ignores.
const std::string Arguments_Note =
    "follicle-bench: takes no options and ignores its arguments: running the fixed benchmark into \"Time.txt\"; "
    "follicle-sweep is the configurable program (follicle-sweep --help)\n";

// Arguments, a newcomer's --help among them, change nothing but that note:
// the run goes on as without them, to the same failure here.
TEST_F(Program_Run, ArgumentsAreNotedAndIgnored) {
    ASSERT_EQ(0, mkdir((dir + "/Time.txt").c_str(), 0755));
    for (const char* given : {"--help", "ignored arguments", "-"}) {
        SCOPED_TRACE(given);
        arguments = given;
        const Run_Result r = Run();
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(Arguments_Note + "follicle-bench: cannot open the result file \"Time.txt\": Is a directory\n", r.err);
    }
}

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

// A result file of whole lines, each a total of the console's format.
testing::AssertionResult Whole_Total_Lines(const std::string& text, std::size_t lines) {
    if (!std::regex_match(text, std::regex("([0-9]+(e\\+[0-9]+)?\n)*")) || Lines_Of(text).size() != lines) {
        return testing::AssertionFailure() << "expected " << lines << " whole lines of totals, got \"" << text << '"';
    }
    return testing::AssertionSuccess();
}

struct Stream_Case {
    const char* label;
    const char* redirections;
    const char* message;  // the whole of standard error; nullptr when it is closed
    bool without_dev_null = false;  // run where /dev/null does not exist
};

// The program in a mount namespace of its own whose /dev is an empty tmpfs.
const std::string Without_Dev_Null = "unshare -m --propagation private sh -c 'mount -t tmpfs tmpfs /dev && exec \"$@\"' sh";

// A closed standard stream never lends its descriptor to the result file,
// also where there is no /dev/null to fill it with: the console text and
// the messages stay out of Time.txt, and a write to a closed stream fails
// and is reported.
TEST_F(Program_Run, ClosedStandardStreamsKeepTheResultFileApart) {
    const Stream_Case cases[] = {
        {"standard output closed", ">&- 2> stderr",
         "follicle-bench: cannot write to standard output: Bad file descriptor\n"},
        {"standard error closed, standard output full", "> /dev/full 2>&-", nullptr},
        {"standard input closed, standard output full", "<&- > /dev/full 2> stderr",
         "follicle-bench: cannot write to standard output: No space left on device\n"},
        {"standard output closed, no /dev/null", ">&- 2> stderr",
         "follicle-bench: cannot write to standard output: Bad file descriptor\n", true},
        {"every standard stream closed, no /dev/null", "<&- >&- 2>&-", nullptr, true},
    };
    const bool namespaces = std::system((Without_Dev_Null + " test ! -e /dev/null 2> /dev/null").c_str()) == 0;
    for (const Stream_Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.without_dev_null && !namespaces) {
            std::cout << "skipped: no mount namespace of its own for the run (unshare -m, as root)\n";
            continue;
        }
        std::remove((dir + "/stderr").c_str());
        std::remove((dir + "/Time.txt").c_str());
        const Run_Result r = Run_With(c.redirections, c.without_dev_null ? Without_Dev_Null : "");
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(c.message ? c.message : "", r.err);
        // the first size's total is recorded although its console text failed
        EXPECT_TRUE(Whole_Total_Lines(r.time_txt, 1));
    }
}

// Standard output or standard error is Time.txt itself (appended to, so
// that the shell leaves its content): refused before anything changes.
TEST_F(Program_Run, ResultFileThatIsAConsoleStreamIsRefusedAndLeftAsItWas) {
    const Stream_Case cases[] = {
        {"standard output", ">> Time.txt 2> stderr",
         "follicle-bench: the result file \"Time.txt\" is the same file as standard output; not writing the "
         "results into it\n"},
        {"standard output through a second name", ">> other-name 2> stderr",
         "follicle-bench: the result file \"Time.txt\" is the same file as standard output; not writing the "
         "results into it\n"},
        {"standard error", "> stdout 2>> Time.txt", nullptr},
    };
    for (const Stream_Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::remove((dir + "/stderr").c_str());
        std::remove((dir + "/other-name").c_str());
        Write("Time.txt", "old line\n");
        ASSERT_EQ(0, link((dir + "/Time.txt").c_str(), (dir + "/other-name").c_str()));
        const Run_Result r = Run_With(c.redirections);
        EXPECT_EQ(1, r.status);
        if (c.message) {
            EXPECT_EQ(c.message, r.err);
            EXPECT_EQ("old line\n", r.time_txt);
        } else {
            // the message went where standard error goes: after the old content, which stays
            EXPECT_EQ("old line\nfollicle-bench: the result file \"Time.txt\" is the same file as standard error; "
                      "not writing the results into it\n",
                      r.time_txt);
        }
    }
}

TEST_F(Program_Run, ResultFileLockedByAnotherRunIsLeftToIt) {
    Write("Time.txt", "1\n2\n");
    const int fd = open((dir + "/Time.txt").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, flock(fd, LOCK_EX | LOCK_NB));
    const Run_Result r = Run();
    close(fd);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("follicle-bench: another run is writing the result file \"Time.txt\"\n", r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("1\n2\n", r.time_txt);
}

// A file-size limit of one byte: the first line is written in part, and the
// program cuts it away, says why and does not die of SIGXFSZ. The messages
// go through a pipe, which the limit does not bite.
TEST_F(Program_Run, ShortWriteLeavesOnlyWholeLines) {
    const Run_Result r = Run_With("> /dev/null 2>&3", "prlimit --fsize=1", "3>&1 | cat > stderr");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("follicle-bench: cannot write to the result file \"Time.txt\": File too large\n", r.err);
    EXPECT_EQ("", r.time_txt);
}

// A device is a result file as it is: not truncated (which would fail), and
// its failed write is reported under the result file's name.
TEST_F(Program_Run, ResultFileOnADeviceIsWrittenWithoutTruncation) {
    ASSERT_EQ(0, symlink("/dev/full", (dir + "/Time.txt").c_str()));
    const Run_Result r = Run_With("> /dev/null 2> stderr");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("follicle-bench: cannot write to the result file \"Time.txt\": No space left on device\n", r.err);
}

// Standard output is a pipe whose reader has gone: the write fails with
// EPIPE instead of SIGPIPE ending the program, and the size's total stays.
TEST_F(Program_Run, BrokenPipeIsReportedAndTheSizeIsRecorded) {
    int pipe_ends[2];
    ASSERT_EQ(0, pipe(pipe_ends));
    close(pipe_ends[0]);
    const Run_Result r = Run_With(">&" + std::to_string(pipe_ends[1]) + " 2> stderr");
    close(pipe_ends[1]);
    EXPECT_EQ(1, r.status) << "-1: ended by a signal";
    EXPECT_EQ("follicle-bench: cannot write to standard output: Broken pipe\n", r.err);
    EXPECT_TRUE(Whole_Total_Lines(r.time_txt, 1));
}

// Time.txt is a FIFO whose reader takes the first line and goes away: the
// second size's write fails with EPIPE and is reported (two sizes: the
// reader must have gone before the write, whatever the timing).
TEST_F(Program_Run, FifoResultFileWhoseReaderGoesAwayIsReported) {
    const std::string fifo = dir + "/Time.txt";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets the open through
    ASSERT_GE(reader, 0);
    Run_Result r;
    std::thread program([&] { r = Run_With("> /dev/null 2> stderr"); });
    std::string first_line;
    while (first_line.empty() || first_line.back() != '\n') {
        pollfd p{reader, POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, -1));
        char c;
        const ssize_t n = read(reader, &c, 1);
        if (n == 1) {
            first_line.push_back(c);
        } else if (n == 0) {
            break;  // the program closed its end
        }
    }
    close(reader);
    program.join();
    EXPECT_TRUE(Whole_Total_Lines(first_line, 1));
    EXPECT_EQ(1, r.status) << "-1: ended by a signal";
    EXPECT_EQ("follicle-bench: cannot write to the result file \"Time.txt\": Broken pipe\n", r.err);
}

TEST_F(Program_Run, LongFullSweepWritesTwentyLinesAndTheConsoleText) {
    {
        std::ofstream old(dir + "/Time.txt");
        for (int i = 0; i < 30; ++i) {
            old << "stale line\n";
        }
    }
    arguments = "--help";  // ignored: the whole benchmark runs as without it
    const Run_Result r = Run();
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(Arguments_Note, r.err);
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
