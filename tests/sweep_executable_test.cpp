// The real follicle-sweep: its help, its refusal of bad options before
// anything is written, a small run whose JSON a JSON parser accepts, and
// every output under hostile conditions: the same file under other names,
// FIFOs, devices, symbolic links, full and closed streams, signals, fewer
// CPUs or threads than asked for.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "seeded_goldens.hpp"
#include "test_support.hpp"

namespace {

using follicle::test::Lines_Of;
using follicle::test::Read_File;

// Behind the emulator that runs the tests, as for follicle-bench.
const std::string Program = FOLLICLE_SWEEP_COMMAND;
const std::string Python = FOLLICLE_PYTHON;

class Sweep_Program : public testing::Test {
protected:
    int Run(const std::string& arguments, const std::string& before = "") {
        return Run_Tool(before + " " + Program + " " + arguments);
    }
    // A command line in dir (a tool's: not behind the emulator); its status.
    int Run_Tool(const std::string& command) {
        std::system(("cd '" + dir + "' && ( " + command + " > stdout 2> stderr; echo $? > status )").c_str());
        return std::stoi(Read_File(dir + "/status"));
    }
    // Why this run cannot put the program under an address-space limit, or
    // "" when it can.
    static std::string Why_No_Address_Space_Limit() {
#if defined(__SANITIZE_ADDRESS__)
        return "the sanitizer's shadow memory does not fit an address-space limit";
#else
        const char* emulator = std::getenv("FOLLICLE_EMULATOR");
        if ((emulator != nullptr && *emulator != '\0') || Program.find("qemu") != std::string::npos) {
            return "an emulator's own address space does not fit the limit";
        }
        return "";
#endif
    }
    // Run with thread stacks of 256 MiB in an address space of `space_mib`
    // MiB; standard error, without the load warnings, into err.
    int Run_Limited(const std::string& arguments, int space_mib, std::string& err) {
        const int status = Run(arguments, "prlimit --stack=" + std::to_string(256 << 20) +
                                              " --as=" + std::to_string(std::int64_t{space_mib} << 20));
        err = follicle::test::Without_Load_Warnings(Read_File(dir + "/stderr"));
        return status;
    }
    follicle::test::Scratch_Dir scratch;
    const std::string dir = scratch.path();
};

TEST_F(Sweep_Program, HelpListsTheOptionsWithTheirDefaults) {
    EXPECT_EQ(0, Run("--help"));
    const std::string help = Read_File(dir + "/stdout");
    for (const char* text : {"--stepper rk4|euler", "(default rk4)", "--threads N|all", "--path", "--sizes",
                             "(default 100000:2000000:100000)", "--repeats R", "(default 30)", "--steps S",
                             "(default 10)", "--output FILE", "--json FILE", "--scaling", "--no-validate"}) {
        EXPECT_NE(std::string::npos, help.find(text)) << text;
    }
    EXPECT_EQ("", Read_File(dir + "/stderr"));
}

TEST_F(Sweep_Program, BadOptionIsOneLineAndStatusTwoBeforeAnythingIsWritten) {
    for (const char* arguments : {"--threads 0 --output rows.csv", "--output rows.csv --frobnicate",
                                  "--sizes 5:1:1 --json rows.json"}) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(2, Run(arguments));
        EXPECT_EQ(1u, Lines_Of(Read_File(dir + "/stderr")).size()) << Read_File(dir + "/stderr");
        EXPECT_EQ("", Read_File(dir + "/stdout"));
        struct stat st;
        EXPECT_NE(0, stat((dir + "/rows.csv").c_str(), &st));
        EXPECT_NE(0, stat((dir + "/rows.json").c_str(), &st));
    }
}

TEST_F(Sweep_Program, SmallRunWritesRowsAndAValidJsonDocument) {
    ASSERT_EQ(0, Run("--stepper euler --threads 2 --sizes 1000:2000:1000 --repeats 2 --output rows.csv "
                     "--json rows.json"))
        << Read_File(dir + "/stderr");
    EXPECT_EQ(3u, Lines_Of(Read_File(dir + "/rows.csv")).size());
    const std::string check = Python + " -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                                       "assert [r[\"N\"] for r in d[\"rows\"]] == [1000, 2000], d; "
                                       "assert d[\"context\"][\"stepper\"] == \"euler\"' '" +
                              dir + "/rows.json'";
    EXPECT_EQ(0, std::system(check.c_str()));
}

// What each JSON format must hold: one row per size whose calls add up to
// its total, or one benchmark entry per call, named by the size and in the
// order of the calls, then the aggregates.
const char* const Sweep_Document = R"(
import json, sys
d = json.load(open(sys.argv[1]))
assert d["context"]["schema_version"] == 2, d["context"]
assert [r["N"] for r in d["rows"]] == [1000, 2000], d
for r in d["rows"]:
    assert len(r["call_ms"]) == 5 and abs(sum(r["call_ms"]) - r["total_ms"]) <= 1e-9 * r["total_ms"], r
    assert 0 <= r["subnormal_share"] <= 1, r
)";
const char* const Gbench_Document = R"(
import json, sys
d = json.load(open(sys.argv[1]))
assert d["context"]["num_cpus"] >= 1 and d["context"]["schema_version"] == 2, d["context"]
for N, size in zip((1000, 2000), (d["benchmarks"][:8], d["benchmarks"][8:])):
    name = "rk4/N:%d/threads:1" % N
    assert [b["name"] for b in size] == [name] * 5 + [name + "_mean", name + "_median", name + "_stddev"], size
    assert [b["repetition_index"] for b in size[:5]] == list(range(5)), size
    assert all(b["run_type"] == "iteration" and b["repetitions"] == 5 and b["time_unit"] == "ms" for b in size[:5])
)";

// Two runs in each JSON format: the documents hold what they must, and
// tools/compare_runs.py (and Google Benchmark's compare.py, where Debian's
// libbenchmark-tools installed it) compare them; a verdict of slower is
// status 1, never 2.
TEST_F(Sweep_Program, BothJsonFormatsAreReadByTheComparisonTools) {
    const std::string gbench_compare = "/usr/share/benchmark/compare.py";
    const struct {
        const char* format;
        const char* document;
        bool by_compare_py;
    } cases[] = {{"sweep", Sweep_Document, false}, {"gbench", Gbench_Document, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        for (const char* side : {"a", "b"}) {
            ASSERT_EQ(0, Run(std::string("--seed 3 --sizes 1000:2000:1000 --repeats 5 --json-format ") + c.format +
                             " --json " + side + ".json"))
                << Read_File(dir + "/stderr");
        }
        EXPECT_EQ(0, std::system((Python + " -c '" + c.document + "' '" + dir + "/a.json'").c_str()));
        const int compared = Run_Tool(Python + " '" FOLLICLE_TOOLS_DIR "/compare_runs.py' a.json b.json");
        EXPECT_TRUE(compared == 0 || compared == 1) << compared << ": " << Read_File(dir + "/stderr");
        // both sizes matched, each with its five calls as samples
        const std::string text = Read_File(dir + "/stdout");
        EXPECT_NE(std::string::npos, text.find("2 rows compared")) << text;
        EXPECT_NE(std::string::npos, text.find(" 5/5 ")) << text;
        if (c.by_compare_py && access(gbench_compare.c_str(), R_OK) == 0) {
            EXPECT_EQ(0, Run_Tool(Python + " " + gbench_compare + " benchmarks a.json b.json"))
                << Read_File(dir + "/stderr");
            EXPECT_NE(std::string::npos, Read_File(dir + "/stdout").find("rk4/N:2000/threads:1_pvalue"))
                << Read_File(dir + "/stdout");
        }
    }
}

// The digest of a seeded run is the independent script's on this machine
// (or the emulated one), whatever the path and the threads.
TEST_F(Sweep_Program, ASeededRunHasTheGoldenDigestOnEveryPathAndThreadCount) {
    const follicle::test::Sweep_Digest_Golden& g = follicle::test::Sweep_Digest_Goldens[0];
    char digest[24];
    std::snprintf(digest, sizeof digest, ",0x%016llx,", static_cast<unsigned long long>(g.digest));
    for (const char* variant : {"--path auto", "--path plain", "--threads 2"}) {
        SCOPED_TRACE(variant);
        ASSERT_EQ(0, Run(std::string(variant) + " --seed " + std::to_string(g.seed) + " --sizes " +
                         std::to_string(g.N) + ":" + std::to_string(g.N) + ":1 --steps " + std::to_string(g.steps) +
                         " --repeats " + std::to_string(g.calls - 1) + " --output o.csv"))
            << Read_File(dir + "/stderr");
        const std::vector<std::string> rows = Lines_Of(Read_File(dir + "/o.csv"));
        ASSERT_EQ(2u, rows.size());
        EXPECT_NE(std::string::npos, rows[1].find(digest)) << rows[1];
        EXPECT_NE(std::string::npos, Read_File(dir + "/stdout").find(digest + 1, 0, 18)) << "on the console too";
    }
}

// A hostile case: a shell setup in the scratch directory, the arguments and
// redirections, the status, a text that standard error must hold (empty:
// nothing at all), and a shell check of the directory afterwards.
struct Hostile_Case {
    const char* label;
    const char* setup;
    const char* environment;  // assignments before the command
    const char* arguments;
    int status;
    const char* message;
    const char* check;
};

void PrintTo(const Hostile_Case& c, std::ostream* os) {
    *os << c.label;
}

class Sweep_Outputs : public Sweep_Program, public testing::WithParamInterface<Hostile_Case> {};

TEST_P(Sweep_Outputs, AreRefusedOrWrittenSoundlyAndNothingWrittenIsLost) {
    const Hostile_Case& c = GetParam();
    ASSERT_EQ(0, std::system(("cd '" + dir + "' && " + c.setup).c_str())) << c.setup;
    const std::string command = "cd '" + dir + "' && ( " + c.environment + " " + Program +
                                " --sizes 1000:2000:1000 --repeats 2 " +
                                c.arguments + "; echo $? > status )";
    std::system(command.c_str());
    EXPECT_EQ(c.status, std::stoi(Read_File(dir + "/status")));
    const std::string err = follicle::test::Without_Load_Warnings(Read_File(dir + "/stderr"));
    if (*c.message == '\0') {
        EXPECT_EQ("", err);
    } else {
        EXPECT_NE(std::string::npos, err.find(c.message)) << err;
        // every line is the program's own
        for (const std::string& line : Lines_Of(err)) {
            EXPECT_EQ(0u, line.rfind("follicle-sweep: ", 0)) << err;
        }
    }
    EXPECT_EQ(0, std::system(("cd '" + dir + "' && " + c.check).c_str())) << c.check;
}

// A check that a file is a JSON document with two rows.
#define TWO_ROWS(file) "/usr/bin/python3 -c 'import json,sys; assert len(json.load(open(sys.argv[1]))[\"rows\"]) == 2' " file
// No temporary file is left beside the JSON.
#define NO_TEMPORARY "! ls -A | grep -q '^[.].*json[.]'"

const Hostile_Case Hostile_Cases[] = {
    {"CsvAndJsonTheSameFileUnderAnotherSpelling", "echo keep > o.csv", "", "--output o.csv --json ./o.csv 2> stderr", 1,
     "the JSON file \"./o.csv\" is the same file as the CSV file \"o.csv\"", "[ \"$(cat o.csv)\" = keep ]"},
    {"CsvAndJsonTheSameFileThroughAHardLink", "echo keep > o.csv && ln o.csv h.json", "",
     "--output o.csv --json h.json 2> stderr", 1, "is the same file as the CSV file", "[ \"$(cat o.csv)\" = keep ]"},
    {"CsvNamedLikeAnOldTemporaryOfTheJson", "true", "", "--output r.json.partial --json r.json > /dev/null 2> stderr", 0,
     "", "[ $(wc -l < r.json.partial) = 3 ] && " TWO_ROWS("r.json")},
    {"JsonIsStandardOutput", "echo keep > r.json", "", "--json r.json >> r.json 2> stderr", 1,
     "the JSON file \"r.json\" is the same file as standard output", "[ \"$(cat r.json)\" = keep ]"},
    {"CsvIsStandardError", "echo keep > o.csv", "", "--output o.csv > /dev/null 2>> o.csv", 1, "",
     "head -1 o.csv | grep -qx keep && grep -q 'the CSV file \"o.csv\" is the same file as standard error' o.csv"},
    {"JsonOnTheNullDevice", "true", "", "--json /dev/null > /dev/null 2> stderr", 0, "", "[ -c /dev/null ]"},
    {"JsonOnAFifoWithAReader", "mkfifo f.json && { cat f.json > got & }", "", "--json f.json > /dev/null 2> stderr", 0, "",
     "for i in $(seq 200); do grep -q '^}' got && break; sleep 0.05; done; [ -p f.json ] && " TWO_ROWS("got")},
    {"JsonThroughASymbolicLink", "mkdir sub && echo old > sub/t.json && ln -s sub/t.json r.json", "",
     "--json r.json > /dev/null 2> stderr", 0, "", "[ -L r.json ] && " TWO_ROWS("sub/t.json") " && " NO_TEMPORARY},
    {"StaleTemporaryThatIsASymbolicLink", "echo precious > p && ln -s p r.json.partial", "",
     "--json r.json > /dev/null 2> stderr", 0, "",
     "[ \"$(cat p)\" = precious ] && [ -L r.json.partial ] && " TWO_ROWS("r.json")},
    {"JsonInAMissingDirectoryBeforeAnythingIsTimed", "echo keep > o.csv", "",
     "--output o.csv --json no/r.json > stdout 2> stderr", 1,
     "cannot create a temporary file beside the JSON file \"no/r.json\" in \"no\": No such file or directory",
     "[ \"$(cat o.csv)\" = keep ] && [ ! -s stdout ]"},
    {"RefusedRunLeavesNoNewEmptyCsv", "true", "", "--output new.csv --json no/r.json > stdout 2> stderr", 1,
     "No such file or directory", "[ ! -e new.csv ] && [ ! -s stdout ]"},
    {"CsvOnAFullDevice", "true", "", "--output /dev/full > /dev/null 2> stderr", 1,
     "cannot write to the CSV file \"/dev/full\": No space left on device", "true"},
    {"JsonOnAFullDeviceKeepsTheCsv", "true", "", "--output o.csv --json /dev/full > /dev/null 2> stderr", 1,
     "cannot write to the JSON file \"/dev/full\": No space left on device", "[ $(wc -l < o.csv) = 3 ]"},
    {"HelpIntoAFullStandardOutput", "true", "", "--help > /dev/full 2> stderr", 1,
     "cannot write to standard output: No space left on device", "true"},
    {"HelpIntoAClosedStandardOutput", "true", "", "--help >&- 2> stderr", 1,
     "cannot write to standard output: Bad file descriptor", "true"},
    {"VersionFollowsGnuConventions", "true", "", "--version > stdout 2> stderr", 0, "",
     "head -1 stdout | grep -Eqx 'follicle-sweep \\(follicle-bench\\) [0-9]+[.][0-9]+[.][0-9]+'"},
    {"FewerUsableCpusThanThreadsAreReported", "true", "taskset -c 0", "--threads 3 --output o.csv > /dev/null 2> stderr",
     0, "warning: 3 threads asked for, 1 ran", "grep -q '^2000,1,' o.csv"},
};

std::string Hostile_Name(const testing::TestParamInfo<Hostile_Case>& info) {
    return info.param.label;
}
INSTANTIATE_TEST_SUITE_P(Cases, Sweep_Outputs, testing::ValuesIn(Hostile_Cases), Hostile_Name);

// SIGTERM during the timed calls: the temporary file beside the JSON is
// removed, and the program ends by the signal, as it would have without the
// clean-up.
TEST_F(Sweep_Program, TerminatedRunRemovesItsTemporaryFileAndDiesOfTheSignal) {
    // tiny sizes without end, so that the JSON is rewritten every second;
    // the signal comes once the first rewrite is out
    const std::string command =
        "cd '" + dir + "' && { " + Program +
        " --sizes 1:1073741824:1 --repeats 1 --no-validate --json r.json > /dev/null 2> stderr & "
        "for i in $(seq 600); do [ -s r.json ] && break; sleep 0.05; done; "
        "kill -TERM $!; wait $!; echo $? > status; }";
    std::system(command.c_str());
    EXPECT_EQ(128 + SIGTERM, std::stoi(Read_File(dir + "/status")));
    EXPECT_EQ(0, std::system(("cd '" + dir + "' && ! ls -A | grep -q '^[.]r[.]json[.]'").c_str()))
        << "the temporary file is left";
    const std::string check = Python + " -c 'import json,sys; assert json.load(open(sys.argv[1]))[\"rows\"]' '" +
                              dir + "/r.json'";
    EXPECT_EQ(0, std::system(check.c_str())) << "the destination holds a whole document with rows";
}

// A sweep of 2^30 sizes runs size by size without a list of them; here its
// standard output goes away after the first rows.
TEST_F(Sweep_Program, AHugeNumberOfSizesStartsAtOnce) {
    const std::string command = "cd '" + dir + "' && ( " + Program +
                                " --sizes 1:1073741824:1 --repeats 1 --output o.csv 2> stderr; echo $? > status ) "
                                "| head -n 14 > /dev/null";
    std::system(command.c_str());
    EXPECT_EQ(1, std::stoi(Read_File(dir + "/status")));
    EXPECT_EQ("follicle-sweep: cannot write to standard output: Broken pipe\n",
              follicle::test::Without_Load_Warnings(Read_File(dir + "/stderr")));
    const std::vector<std::string> rows = Lines_Of(Read_File(dir + "/o.csv"));
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(0u, rows[1].rfind("1,1,", 0)) << rows[1];
}

// Thread stacks of 256 MiB in an address space of 448 MiB: the one-thread
// row and the two-thread stepper fit, the two-thread ceiling does not. A
// message naming the thread, status 1, and the finished row in every file.
TEST_F(Sweep_Program, AScalingRunWhoseCeilingCannotStartAThreadKeepsItsFinishedRow) {
    if (const std::string why = Why_No_Address_Space_Limit(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    std::string err;
    EXPECT_EQ(1, Run_Limited("--scaling --sizes 1000:1000:1 --repeats 1 --ceiling-window 0.01 --output s.csv "
                             "--json s.json", 448, err));
    // the stepper's own thread takes the room of one of the two
    EXPECT_TRUE(std::regex_search(err, std::regex("^follicle-sweep: cannot start thread [12] of 2 of the ceiling: ")))
        << err;
    const std::vector<std::string> rows = Lines_Of(Read_File(dir + "/s.csv"));
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(0u, rows[1].rfind("1,1000,", 0)) << rows[1];
    const std::string check = Python + " -c 'import json,sys; assert len(json.load(open(sys.argv[1]))[\"rows\"]) == 1' '" +
                              dir + "/s.json'";
    EXPECT_EQ(0, std::system(check.c_str()));
}

// Thread stacks of 256 MiB in an address space of as much: the system
// refuses the stepper's threads, the calls run on the calling thread alone,
// and the rows and a warning say so.
TEST_F(Sweep_Program, ThreadsTheSystemRefusesAreReported) {
    if (const std::string why = Why_No_Address_Space_Limit(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    std::string err;
    EXPECT_EQ(0, Run_Limited("--threads 3 --sizes 1000:2000:1000 --repeats 2 --output o.csv", 256, err));
    EXPECT_NE(std::string::npos, err.find("follicle-sweep: warning: 3 threads asked for, 1 ran (N = 1000; ")) << err;
    const std::vector<std::string> rows = Lines_Of(Read_File(dir + "/o.csv"));
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ(0u, rows[1].rfind("1000,1,", 0)) << rows[1];
    EXPECT_EQ(0u, rows[2].rfind("2000,1,", 0)) << rows[2];
}

// One follicle beyond what a float counts exactly: advanced in whole chunks,
// validated, and rated by the follicles that were advanced.
TEST_F(Sweep_Program, LongSizeBeyondTheLargestExactCallIsAdvancedWhole) {
    for (const char* threads : {"1", "2"}) {
        SCOPED_TRACE(std::string(threads) + " threads");
        ASSERT_EQ(0, Run(std::string("--sizes 16777217:16777217:1 --repeats 1 --output o.csv --threads ") + threads))
            << Read_File(dir + "/stderr");
        const std::vector<std::string> rows = Lines_Of(Read_File(dir + "/o.csv"));
        ASSERT_EQ(2u, rows.size());
        EXPECT_EQ(0u, rows[1].rfind(std::string("16777217,") + threads + ",", 0)) << rows[1];
        EXPECT_EQ(",yes", rows[1].substr(rows[1].size() - 4));
    }
}

} // namespace
