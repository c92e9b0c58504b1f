// The real follicle-sweep-mpi under the launcher (mpiexec, as CMake found
// it): its digests against follicle-sweep's at 1, 2 and 4 ranks and 2 ranks
// of 2 threads, over shared memory and over TCP on the loopback (which
// stands in for separate hosts), oversubscribed where the machine has fewer
// cores; strong and weak splits with sizes that leave a remainder; and
// every failure reaching every rank: a bad option, a result file, a failed
// allocation on one rank, a rank killed by a signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "test_support.hpp"

namespace {

using follicle::test::Lines_Of;
using follicle::test::Read_File;

// the launcher, its flag for the number of processes and its preflags
const std::string Launcher = FOLLICLE_MPIEXEC;
const std::string Launcher_Numproc_Flag = FOLLICLE_MPIEXEC_NUMPROC_FLAG;
const std::string Launcher_Preflags = FOLLICLE_MPIEXEC_PREFLAGS;
const std::string Program = FOLLICLE_SWEEP_MPI_COMMAND;
const std::string Single = FOLLICLE_SWEEP_COMMAND;
const std::string Python = FOLLICLE_PYTHON;

// Open MPI's transports; the runtime's own channel stays on the loopback too.
const std::string Shared_Memory = "--mca btl self,vader --mca oob_tcp_if_include lo";
const std::string Tcp_Loopback = "--mca btl self,tcp --mca btl_tcp_if_include lo --mca oob_tcp_if_include lo";

// Each rank records its own exit status in rank-status.<rank>.
const std::string Status_Wrapper =
    "sh -c '\"$0\" \"$@\"; s=$?; echo $s > rank-status.$OMPI_COMM_WORLD_RANK; exit $s' ";

const std::string Every_Rank_Ends = "--mca orte_abort_on_non_zero_status 0";

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

class Mpi_Program : public testing::Test {
protected:
    // One application context of the launcher: its ranks, what runs and its arguments.
    static std::string Context(int ranks, const std::string& runs, const std::string& arguments) {
        return Launcher_Numproc_Flag + " " + std::to_string(ranks) + " " + Launcher_Preflags + " " + runs + " " +
               arguments;
    }
    // The launcher over a transport, with flags of its own, and its contexts.
    static std::string Launch(const std::string& transport, const std::string& flags, const std::string& contexts) {
        return Launcher + " --oversubscribe " + transport + " " + flags + " " + contexts;
    }
    int Shell(const std::string& command) {
        std::system(("cd '" + dir + "' && ( " + command + " > stdout 2> stderr; echo $? > status )").c_str());
        return std::stoi(Read_File(dir + "/status"));
    }
    // The program on `ranks` ranks over transport; the launcher's status.
    int Run(int ranks, const std::string& transport, const std::string& arguments, const std::string& flags = "") {
        std::system(("cd '" + dir + "' && rm -f rank-status.*").c_str());
        return Shell(Launch(transport, flags, Context(ranks, Status_Wrapper + Program, arguments)));
    }
    // The same, but the launcher lets every rank end by itself rather than
    // end the others at the first failure: each rank's own status.
    std::vector<int> Run_Until_Every_Rank_Ends(int ranks, const std::string& transport, const std::string& arguments) {
        Run(ranks, transport, arguments, Every_Rank_Ends);
        return Rank_Statuses(ranks);
    }
    // Every rank's own status.
    std::vector<int> Rank_Statuses(int ranks) const {
        std::vector<int> statuses;
        for (int r = 0; r < ranks; ++r) {
            const std::string text = Read_File(dir + "/rank-status." + std::to_string(r));
            statuses.push_back(text.empty() ? -1 : std::stoi(text));
        }
        return statuses;
    }
    // The lines of standard error that the program wrote (not the launcher's).
    std::vector<std::string> Program_Messages() const {
        std::vector<std::string> mine;
        for (const std::string& line : Lines_Of(follicle::test::Without_Load_Warnings(Read_File(dir + "/stderr")))) {
            if (line.rfind("follicle-sweep-mpi: ", 0) == 0) {
                mine.push_back(line);
            }
        }
        return mine;
    }
    // The program on 2 ranks over shared memory, the launcher bounded by a
    // generous timeout: `settle_s` seconds after the CSV holds `lines`
    // lines, rank 1 gets the signal. The launcher's status (137: the bound
    // ended it); no rank outlives the test.
    int Signal_Rank_1(const std::string& arguments, int lines, const std::string& signal, int settle_s = 0) {
        const std::string recorded = "sh -c 'echo $$ > pid.$OMPI_COMM_WORLD_RANK; exec \"$0\" \"$@\"' " + Program;
        const std::string command =
            "cd '" + dir + "' && { timeout -s KILL 150 " + Launch(Shared_Memory, "", Context(2, recorded, arguments)) +
            " > stdout 2> stderr & "
            "for i in $(seq 1200); do [ -s pid.1 ] && [ $(cat o.csv 2>/dev/null | wc -l) -ge " + std::to_string(lines) +
            " ] && break; sleep 0.05; done; sleep " + std::to_string(settle_s) + "; kill -" + signal +
            " $(cat pid.1); wait $!; echo $? > status; kill -KILL $(cat pid.0 pid.1) 2>/dev/null; }";
        std::system(command.c_str());
        return std::stoi(Read_File(dir + "/status"));
    }
    follicle::test::Scratch_Dir scratch;
    const std::string dir = scratch.path();
};

// The column named `name` of a CSV file, row by row.
std::vector<std::string> Column(const std::string& csv, const std::string& name) {
    const std::vector<std::string> lines = Lines_Of(Read_File(csv));
    std::vector<std::string> values;
    if (lines.empty()) {
        return values;
    }
    const auto fields = [](const std::string& line) {
        std::vector<std::string> f;
        std::string::size_type at = 0;
        for (auto comma = line.find(','); ; comma = line.find(',', at)) {
            f.push_back(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            if (comma == std::string::npos) {
                break;
            }
            at = comma + 1;
        }
        return f;
    };
    const std::vector<std::string> header = fields(lines[0]);
    std::size_t k = 0;
    while (k < header.size() && header[k] != name) {
        ++k;
    }
    for (std::size_t l = 1; l < lines.size(); ++l) {
        const std::vector<std::string> row = fields(lines[l]);
        values.push_back(k < row.size() ? row[k] : "(missing)");
    }
    return values;
}

struct Launch_Case {
    const char* label;
    int ranks;
    const std::string* transport;
    const char* launch;     // the launcher's own flags
    const char* arguments;  // the program's, beyond the common ones
    const char* threads;    // what the rows must report
};

TEST_F(Mpi_Program, DigestsAreTheSingleProcessOnesWhateverTheRanksThreadsTransportAndSplit) {
    const std::string common = "--seed 11 --sizes 1000:5001:2000 --repeats 2 --output rows.csv --json rows.json";
    ASSERT_EQ(0, Shell(Single + " --seed 11 --sizes 1000:5001:2000 --repeats 2 --output single.csv"))
        << Read_File(dir + "/stderr");
    const std::vector<std::string> expected = Column(dir + "/single.csv", "digest");
    ASSERT_EQ(3u, expected.size());
    const Launch_Case cases[] = {
        {"1 rank, shared memory", 1, &Shared_Memory, "", "", "1"},
        {"2 ranks, shared memory, equal split", 2, &Shared_Memory, "", "--balance equal", "1"},
        {"2 ranks, TCP on the loopback, split by rate", 2, &Tcp_Loopback, "", "", "1"},
        {"4 ranks, shared memory, split by rate", 4, &Shared_Memory, "", "--balance=rate", "1"},
        {"4 ranks, TCP on the loopback, equal split", 4, &Tcp_Loopback, "", "--balance equal", "1"},
        // a rank bound to one core would confine its threads to it; the equal
        // split gives each rank blocks enough for two threads (a calibration
        // on a busy machine may not)
        {"2 ranks of 2 threads, shared memory", 2, &Shared_Memory, "--bind-to none", "--threads 2 --balance equal", "2"},
        {"2 ranks of 2 threads, TCP on the loopback", 2, &Tcp_Loopback, "--bind-to none", "--threads 2 --balance equal",
         "2"},
    };
    for (const Launch_Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(0, Run(c.ranks, *c.transport, common + " " + c.arguments, c.launch)) << Read_File(dir + "/stderr");
        EXPECT_EQ(std::vector<int>(c.ranks, 0), Rank_Statuses(c.ranks));
        EXPECT_EQ(expected, Column(dir + "/rows.csv", "digest"));
        EXPECT_EQ((std::vector<std::string>{"1000", "3000", "5000"}), Column(dir + "/rows.csv", "N"));
        EXPECT_EQ(std::vector<std::string>(3, std::to_string(c.ranks)), Column(dir + "/rows.csv", "ranks"));
        EXPECT_EQ(std::vector<std::string>(3, c.threads), Column(dir + "/rows.csv", "threads"));
        EXPECT_EQ(std::vector<std::string>(3, "yes"), Column(dir + "/rows.csv", "valid"));
        // the context names the job and its split (by rate unless --balance
        // says otherwise); the slices cover each size in whole blocks
        std::cmatch given;
        const bool balanced = std::regex_search(c.arguments, given, std::regex("--balance[= ](\\w+)"));
        const std::string balance = balanced ? given[1].str() : "rate";
        const std::string check =
            Python + " -c 'import json,sys; d=json.load(open(sys.argv[1])); c=d[\"context\"]; P=int(sys.argv[2]); "
                     "assert c[\"ranks\"] == P and len(c[\"rank_details\"]) == P, c; "
                     "assert c[\"balance\"] == sys.argv[3], c; "
                     "assert c[\"mpi_library\"].startswith(\"Open MPI\"), c; "
                     "assert all(r[\"host\"] and r[\"peak_rss_end_kb\"] >= r[\"peak_rss_start_kb\"] > 0 for r in c[\"rank_details\"]), c; "
                     "b=c[\"block_follicles\"]\n"
                     "for r in d[\"rows\"]:\n"
                     "  s=r[\"slices\"]; assert len(s) == P and sum(s) == r[\"N\"], r\n"
                     "  assert all(sum(s[:k]) % b == 0 for k in range(P) if s[k]), r' rows.json " +
            std::to_string(c.ranks) + " " + balance;
        EXPECT_EQ(0, Shell(check)) << Read_File(dir + "/stderr");
    }
}

TEST_F(Mpi_Program, WeakScalingGivesTheSingleProcessDigestOfRanksTimesTheSize) {
    // calls enough for some Tg_Free to decay into subnormal numbers
    ASSERT_EQ(0, Shell(Single + " --seed 5 --sizes 2100:5100:3000 --repeats 150 --output single.csv --json single.json"))
        << Read_File(dir + "/stderr");
    for (const std::string* transport : {&Shared_Memory, &Tcp_Loopback}) {
        ASSERT_EQ(0, Run(3, *transport,
                         "--scale weak --bound --ceiling-window 0.05 --seed 5 --sizes 700:1700:1000 --repeats 150 "
                         "--output rows.csv --json rows.json"))
            << Read_File(dir + "/stderr");
        // the ranks' ceiling is the sum of every rank's part; every rank's own
        // sum of its calls is no more than the calls' slowest, and their mean
        // the mean rank's; each call's slowest rank adds up to the total; the
        // share of subnormal values is the single process's, and not 0
        EXPECT_EQ(0, Shell(Python + " -c 'import json,sys\n"
                                    "single = {r[\"N\"]: r[\"subnormal_share\"] for r in json.load(open(sys.argv[2]))[\"rows\"]}\n"
                                    "for r in json.load(open(sys.argv[1]))[\"rows\"]:\n"
                                    "    assert 0 < r[\"subnormal_share\"] == single[r[\"N\"]] < 1, (r, single)\n"
                                    "    calls = r[\"call_ms\"]\n"
                                    "    assert len(calls) == 150 and abs(sum(calls) - r[\"total_ms\"]) <= 1e-9 * r[\"total_ms\"], r\n"
                                    "    parts = r[\"ceiling_rank_follicle_steps_per_s\"]\n"
                                    "    assert len(parts) == 3 and min(parts) > 0, parts\n"
                                    "    assert abs(sum(parts) - r[\"ceiling_follicle_steps_per_s\"]) <= 1e-9 * sum(parts), r\n"
                                    "    own = r[\"rank_ms\"]\n"
                                    "    assert len(own) == 3 and max(own) <= r[\"total_ms\"] * (1 + 1e-9), r\n"
                                    "    assert r[\"rank_bound_ms\"] == max(own), r\n"
                                    "    assert abs(sum(own) / 3 - r[\"mean_rank_ms\"]) <= 1e-9 * r[\"total_ms\"], r\n"
                                    "' rows.json single.json"))
            << Read_File(dir + "/stderr");
        EXPECT_EQ(Column(dir + "/single.csv", "digest"), Column(dir + "/rows.csv", "digest"));
        EXPECT_EQ((std::vector<std::string>{"2100", "5100"}), Column(dir + "/rows.csv", "N"));
        EXPECT_EQ((std::vector<std::string>{"700", "1700"}), Column(dir + "/rows.csv", "largest_slice"));
        for (const char* figure : {"rank_bound_ms", "bound_ms", "ceiling_follicle_steps_per_s", "share_of_ceiling"}) {
            for (const std::string& value : Column(dir + "/rows.csv", figure)) {
                EXPECT_GT(std::stod(value), 0.0) << figure << ": " << value;
            }
        }
    }
}

TEST_F(Mpi_Program, HelpAndVersionComeFromRankZeroAlone) {
    ASSERT_EQ(0, Run(2, Shared_Memory, "--help"));
    const std::string help = Read_File(dir + "/stdout");
    EXPECT_EQ(0u, help.rfind("usage: mpirun -n RANKS follicle-sweep-mpi [options]\n", 0)) << help;
    EXPECT_EQ(help.find("usage:"), help.rfind("usage:")) << "one rank printed it";
    for (const char* text : {"--scale strong|weak", "--balance rate|equal", "--bound", "--seed S", "--threads N|all",
                             "(default rate)", "(default strong)"}) {
        EXPECT_NE(std::string::npos, help.find(text)) << text;
    }
    EXPECT_EQ(std::string::npos, help.find("--scaling"));
    ASSERT_EQ(0, Run(2, Shared_Memory, "--version"));
    const std::string version = Read_File(dir + "/stdout");
    EXPECT_EQ(0u, version.rfind("follicle-sweep-mpi (follicle-bench) ", 0)) << version;
    EXPECT_EQ(0u, version.rfind("follicle-sweep-mpi (follicle-bench) ")) << "one rank printed it";
}

TEST_F(Mpi_Program, ABadOptionIsOneMessageAndStatusTwoOnEveryRankBeforeAnythingIsWritten) {
    const std::pair<const char*, const char*> cases[] = {
        {"--frobnicate", "follicle-sweep-mpi: unknown option '--frobnicate'"},
        {"--scaling", "follicle-sweep-mpi: --scaling is not offered here: the launcher sets the ranks"},
        {"--scale medium", "follicle-sweep-mpi: bad value for --scale: 'medium' (strong or weak)"},
        {"--balance fair", "follicle-sweep-mpi: bad value for --balance: 'fair' (rate or equal)"},
        {"--balance dynamic", "follicle-sweep-mpi: bad value for --balance: 'dynamic' (rate or equal)"},
        {"--bound=yes", "follicle-sweep-mpi: --bound takes no value"},
        {"--scale weak --balance equal", "follicle-sweep-mpi: --balance applies to --scale strong"},
        {"--seed -1", "follicle-sweep-mpi: bad value for --seed: '-1'"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(arguments);
        const std::string all = std::string(arguments) + " --output rows.csv --json rows.json";
        EXPECT_EQ(2, Run(3, Shared_Memory, all));
        EXPECT_EQ(std::vector<int>(3, 2), Run_Until_Every_Rank_Ends(3, Shared_Memory, all));
        const std::vector<std::string> messages = Program_Messages();
        ASSERT_EQ(1u, messages.size()) << Read_File(dir + "/stderr");
        EXPECT_EQ(0u, messages[0].rfind(message, 0)) << messages[0];
        EXPECT_EQ("", Read_File(dir + "/stdout"));
        struct stat st;
        EXPECT_NE(0, stat((dir + "/rows.csv").c_str(), &st));
        EXPECT_NE(0, stat((dir + "/rows.json").c_str(), &st));
    }
}

// An option that one rank alone refuses (as a vector path that one rank's
// CPU lacks would be): that rank's message, and status 2 on every rank.
TEST_F(Mpi_Program, AnOptionThatOneRankRefusesStopsEveryRankWithThatRanksMessage) {
    const std::string good = "--sizes 1000:1000:1 --output rows.csv";
    const std::string contexts = Context(2, Status_Wrapper + Program, good) + " : " +
                                 Context(1, Status_Wrapper + Program, good + " --path avx9");
    EXPECT_EQ(2, Shell(Launch(Shared_Memory, "", contexts)));
    EXPECT_EQ(0, Shell(Launch(Shared_Memory, Every_Rank_Ends, contexts)));
    EXPECT_EQ(std::vector<int>(3, 2), Rank_Statuses(3));
    const std::vector<std::string> messages = Program_Messages();
    ASSERT_EQ(1u, messages.size()) << Read_File(dir + "/stderr");
    EXPECT_EQ(0u, messages[0].rfind("follicle-sweep-mpi: bad value for --path: 'avx9'", 0)) << messages[0];
    struct stat st;
    EXPECT_NE(0, stat((dir + "/rows.csv").c_str(), &st));
}

TEST_F(Mpi_Program, AResultFileThatCannotBeWrittenStopsEveryRankAndKeepsWhatWasWritten) {
    struct Case {
        const char* label;
        const char* arguments;
        const char* message;
        const char* check;  // a shell check of the directory afterwards
    };
    const Case cases[] = {
        {"a JSON file in a missing directory, before anything is timed", "--output o.csv --json no/r.json",
         "cannot create a temporary file beside the JSON file \"no/r.json\"", "[ \"$(cat o.csv)\" = keep ] && [ ! -s stdout ]"},
        {"a CSV file on a full device", "--output /dev/full", "cannot write to the CSV file \"/dev/full\"", "true"},
        {"a JSON file on a full device, written at the end", "--output o.csv --json /dev/full",
         "cannot write to the JSON file \"/dev/full\"", "[ $(wc -l < o.csv) = 3 ]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(0, std::system(("cd '" + dir + "' && echo keep > o.csv").c_str()));
        const std::string all = std::string("--sizes 1000:2000:1000 --repeats 2 ") + c.arguments;
        EXPECT_EQ(1, Run(2, Tcp_Loopback, all));
        ASSERT_EQ(0, std::system(("cd '" + dir + "' && echo keep > o.csv").c_str()));
        EXPECT_EQ(std::vector<int>(2, 1), Run_Until_Every_Rank_Ends(2, Tcp_Loopback, all));
        const std::vector<std::string> messages = Program_Messages();
        ASSERT_EQ(1u, messages.size()) << Read_File(dir + "/stderr");
        EXPECT_NE(std::string::npos, messages[0].find(c.message)) << messages[0];
        EXPECT_EQ(0, std::system(("cd '" + dir + "' && " + c.check).c_str())) << c.check;
    }
}

// Rank 1 under an address-space limit that its slice exceeds: it says so,
// naming itself, and every rank ends with status 1 after the header.
TEST_F(Mpi_Program, AnAllocationThatFailsOnOneRankStopsEveryRank) {
    if (Sanitized()) {
        GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
    }
    const std::string arguments = "--balance equal --sizes 200000000:200000000:1 --repeats 1 --output o.csv --json o.json";
    const std::string limited = "prlimit --as=" + std::to_string(std::int64_t{3} << 29) + " " + Status_Wrapper + Program;
    const std::string contexts = Context(1, Status_Wrapper + Program, arguments) + " : " + Context(1, limited, arguments);
    EXPECT_EQ(1, Shell(Launch(Shared_Memory, "", contexts)));
    EXPECT_EQ(0, Shell(Launch(Shared_Memory, Every_Rank_Ends, contexts)));
    EXPECT_EQ(std::vector<int>(2, 1), Rank_Statuses(2));
    const std::vector<std::string> messages = Program_Messages();
    ASSERT_EQ(1u, messages.size()) << Read_File(dir + "/stderr");
    // rank 1 holds the second half in whole blocks
    EXPECT_EQ(0u, messages[0].rfind("follicle-sweep-mpi: rank 1 of 2: cannot allocate the arrays of 1000000", 0))
        << messages[0];
    EXPECT_EQ(1u, Lines_Of(Read_File(dir + "/o.csv")).size()) << "the header alone";
    EXPECT_EQ(0, Shell(Python + " -c 'import json,sys; assert json.load(open(sys.argv[1]))[\"rows\"] == []' o.json"));
}

// The rows of a CSV file that a job cut short wrote: at least `at_least`,
// each whole, finished and valid, after the header.
void Expect_Whole_Rows(const std::string& csv_path, std::size_t at_least) {
    const std::string csv = Read_File(csv_path);
    ASSERT_FALSE(csv.empty());
    EXPECT_EQ('\n', csv.back()) << "no half line";
    const std::vector<std::string> rows = Lines_Of(csv);
    ASSERT_GE(rows.size(), at_least);
    const auto fields = [](const std::string& line) { return std::count(line.begin(), line.end(), ','); };
    for (const std::string& row : rows) {
        EXPECT_EQ(fields(rows[0]), fields(row)) << row;
        EXPECT_TRUE(row == rows[0] || row.substr(row.size() - 4) == ",yes") << row;
    }
}

// Rank 1 killed by SIGKILL in the middle of a long sweep: the job ends with
// a failure status, and the rows that rank 0 had finished are whole.
TEST_F(Mpi_Program, ARankKilledBySignalEndsTheJobAndTheFinishedRowsSurviveWhole) {
    EXPECT_NE(0, Signal_Rank_1("--sizes 20000:1073741824:20000 --repeats 2 --output o.csv --json o.json", 4, "KILL"));
    Expect_Whole_Rows(dir + "/o.csv", 4);
    // the JSON, if it was written, is a whole document of finished rows
    EXPECT_EQ(0, Shell(Python + " -c 'import json,os,sys\n"
                                "if os.path.exists(sys.argv[1]): assert len(json.load(open(sys.argv[1]))[\"rows\"]) <= "
                                "int(sys.argv[2])' o.json " + std::to_string(Lines_Of(Read_File(dir + "/o.csv")).size() - 1)));
}

// Rank 1 stopped (as a host cut off would be) during the long second size:
// rank 0's watchdog names the call and the size it waits in, and the job
// ends with the watchdog's status long before the launcher's bound, its
// finished rows whole.
TEST_F(Mpi_Program, ARankThatStopsIsNamedByTheOthersWatchdogAndTheJobEnds) {
    const int status = Signal_Rank_1("--balance equal --sizes 1000:1000000:999000 --repeats 3000 --call-timeout 2 "
                                     "--output o.csv --json o.json",
                                     2, "STOP", 1);
    EXPECT_EQ(4, status) << Read_File(dir + "/stderr");
    // rank 1 stopped a second after its first row: in a call, or at the
    // latest before its slice's. The launcher may resume it (SIGCONT) before
    // it ends it, and its own watchdog may then name the call it was stopped in.
    const std::regex watchdog("^follicle-sweep-mpi: rank ([01]) of 2: (call [0-9]+ of 3000|the allocation) at N = "
                              "1000000 has not finished within 2 s, ");
    std::vector<std::string> rank_0;
    for (const std::string& message : Program_Messages()) {
        std::smatch rank;
        EXPECT_TRUE(std::regex_search(message, rank, watchdog)) << message;
        if (rank[1] == "0") {
            rank_0.push_back(message);
        }
    }
    EXPECT_EQ(1u, rank_0.size()) << Read_File(dir + "/stderr");
    Expect_Whole_Rows(dir + "/o.csv", 2);
}

struct Disagreement_Case {
    const char* rank_0;  // the arguments of rank 0 and 1 beyond the common ones
    const char* rank_1;
    const char* message;  // rank 1's; empty: the ranks agree and run
};

// An MPMD launch whose two ranks differ in one option that changes the
// run: rank 1 names it, both end with status 2 before any collective that
// the options shape (no file is created), and nothing waits. Every option
// of --help that changes the run has its case.
TEST_F(Mpi_Program, RanksGivenDifferentRunsRefuseNamingTheFirstOptionThatDiffers) {
    const Disagreement_Case cases[] = {
        {"", "--stepper euler", "--stepper is euler here and rk4 on rank 0"},
        {"", "--threads 2", "--threads is 2 here and 1 on rank 0"},
        {"--path plain", "", "--path is auto here and plain on rank 0"},
        {"", "--sizes 2000:2000:1", "--sizes is 2000:2000:1 here and 1000:1000:1 on rank 0"},
        {"", "--repeats 2", "--repeats is 2 here and 1 on rank 0"},
        {"", "--steps 20", "--steps is 20 here and 10 on rank 0"},
        {"--seed 1", "--seed 2", "--seed is 2 here and 1 on rank 0"},
        {"", "--ceiling-window 0.5", "--ceiling-window is 0.5 here and 1 on rank 0"},
        {"", "--no-validate", "--no-validate is (given) here and (not given) on rank 0"},
        {"", "--scale weak", "--scale is weak here and (not given) on rank 0"},
        {"", "--balance equal", "--balance is equal here and (not given) on rank 0"},
        {"--bound", "", "--bound is (not given) here and (given) on rank 0"},
        {"--help", "", "the run is a sweep here and --help on rank 0"},
        // what rank 0 alone writes, and each rank's own limit, may differ
        {"--output rows.csv --call-timeout 30", "--json other.json", ""},
        {"--output rows.csv --json first.json --json-format gbench", "--json other.json", ""},
    };
    ASSERT_EQ(0, Run(1, Shared_Memory, "--help"));
    std::set<std::string> uncovered;
    for (const std::string& line : Lines_Of(Read_File(dir + "/stdout"))) {
        std::smatch option;
        if (std::regex_search(line, option, std::regex("^  (--[a-z-]+)"))) {
            uncovered.insert(option[1]);
        }
    }
    for (const char* own : {"--output", "--json", "--json-format", "--call-timeout", "--help", "--version"}) {
        uncovered.erase(own);
    }
    const std::string common = "--sizes 1000:1000:1 --repeats 1 ";
    for (const Disagreement_Case& c : cases) {
        SCOPED_TRACE(std::string(c.rank_0) + " : " + c.rank_1);
        for (const char* arguments : {c.rank_0, c.rank_1}) {
            uncovered.erase(std::string(arguments).substr(0, std::string(arguments).find(' ')));
        }
        ASSERT_EQ(0, std::system(("cd '" + dir + "' && rm -f rows.csv other.json first.json rank-status.*").c_str()));
        const std::string contexts = Context(1, Status_Wrapper + Program, common + c.rank_0) + " : " +
                                     Context(1, Status_Wrapper + Program, common + c.rank_1);
        Shell(Launch(Shared_Memory, Every_Rank_Ends, contexts));
        const std::vector<std::string> messages = Program_Messages();
        if (*c.message == '\0') {
            EXPECT_EQ(std::vector<int>(2, 0), Rank_Statuses(2)) << Read_File(dir + "/stderr");
            EXPECT_TRUE(messages.empty()) << Read_File(dir + "/stderr");
            EXPECT_EQ(2u, Lines_Of(Read_File(dir + "/rows.csv")).size());
            continue;
        }
        EXPECT_EQ(std::vector<int>(2, 2), Rank_Statuses(2));
        EXPECT_EQ(std::vector<std::string>{"follicle-sweep-mpi: rank 1 of 2: " + std::string(c.message) +
                                           "; every rank must run the same build with the same options"},
                  messages)
            << Read_File(dir + "/stderr");
        struct stat st;
        EXPECT_NE(0, stat((dir + "/rows.csv").c_str(), &st));
    }
    EXPECT_TRUE(uncovered.empty()) << "an option of --help without its case: " << *uncovered.begin();
}

} // namespace
