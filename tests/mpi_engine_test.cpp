// follicle-sweep-mpi's engine inside the ranks of a job (this program runs
// under mpiexec with two ranks or more): a fault injected on one rank (a
// stepper that differs from the plain one there alone) reaches every rank;
// the reduced digest is the single-process one; only rank 0 writes; each
// call's times are reduced over the ranks. The real program's failures are
// in mpi_sweep_executable_test.cpp.
#include <gtest/gtest.h>
#include <mpi.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "driver/sweep_tool.hpp"
#include "mpi/mpi_engine.hpp"
#include "mpi/rank_sync.hpp"
#include "test_support.hpp"

namespace follicle::test {
namespace {

int Rank() {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    return rank;
}

int Ranks() {
    int ranks = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    return ranks;
}

// The scratch directory of rank 0, known to every rank.
std::string Shared_Scratch(const Scratch_Dir& own) {
    char path[256] = {};
    if (Rank() == 0) {
        std::snprintf(path, sizeof path, "%s", own.path().c_str());
    }
    MPI_Bcast(path, sizeof path, MPI_CHAR, 0, MPI_COMM_WORLD);
    return path;
}

class Mpi_Run : public testing::Test {
protected:
    void SetUp() override {
        options = Three_Sizes(dir, 2);
        options.seeded = true;
        options.seed = 11;
    }
    // The same sweep in one process, run on rank 0: its options.
    Sweep_Options Single_Process() {
        Sweep_Options single = options;
        single.output = dir + "/single.csv";
        single.json.clear();
        if (Rank() == 0) {
            std::ostringstream single_out, single_err;
            EXPECT_EQ(0, Run_Sweep_Tool(single, single_out, single_err)) << single_err.str();
        }
        return single;
    }
    int Run(const Mpi_Options& m, Stepper replacement = nullptr) {
        const Stepper_Choice choice = Choose_Stepper(options, replacement);
        Mpi_Engine engine(MPI_COMM_WORLD, m, choice, Peak_Rss_Kb());
        out.str("");
        err.str("");
        return Run_Engine_Sweep(options, choice, engine, out, err);
    }
    Scratch_Dir scratch;
    const std::string dir = Shared_Scratch(scratch);
    Sweep_Options options;
    std::ostringstream out, err;
};

// On rank 0: the rows of the job against those of the single process, and
// the job's context. (Assertions end this function, never a rank's part in
// the collectives that follow.)
void Check_Job_Files(const Sweep_Options& job, const Sweep_Options& single, const std::string& balance) {
    const std::vector<std::string> rows = Lines_Of(Read_File(job.output));
    const std::vector<std::string> expected = Lines_Of(Read_File(single.output));
    ASSERT_EQ(4u, rows.size());
    ASSERT_EQ(4u, expected.size());
    for (std::size_t k = 1; k < rows.size(); ++k) {
        const std::string digest = expected[k].substr(expected[k].size() - 22, 18);
        EXPECT_NE(std::string::npos, rows[k].find("," + digest + ",yes")) << rows[k] << " against " << expected[k];
    }
    const auto json = nlohmann::json::parse(Read_File(job.json));
    EXPECT_EQ(Ranks(), json.at("context").at("ranks"));
    EXPECT_EQ(balance, json.at("context").at("balance"));
    ASSERT_EQ(static_cast<std::size_t>(Ranks()), json.at("context").at("rank_details").size());
    for (const auto& r : json.at("context").at("rank_details")) {
        EXPECT_FALSE(r.at("host").get<std::string>().empty());
        EXPECT_GE(r.at("peak_rss_end_kb").get<long>(), r.at("peak_rss_start_kb").get<long>());
    }
}

TEST_F(Mpi_Run, TheDigestIsTheSingleProcessOneAndOnlyRankZeroWrites) {
    const Sweep_Options single = Single_Process();
    for (const bool by_rate : {false, true}) {
        Mpi_Options m;
        m.balance = by_rate ? Balance::Rate : Balance::Equal;
        EXPECT_EQ(0, Run(m)) << err.str();
        if (Rank() == 0) {
            Check_Job_Files(options, single, by_rate ? "rate" : "equal");
        } else {
            EXPECT_EQ("", out.str());
        }
    }
}

TEST_F(Mpi_Run, AMismatchOnOneRankMarksTheSizeInvalidAndEveryRankEndsWithThree) {
    // the last rank's slice's last follicle wrong, on that rank alone
    const int wrong_rank = Ranks() - 1;
    wrong_here = Rank() == wrong_rank;
    Mpi_Options m;
    m.balance = Balance::Equal;
    EXPECT_EQ(3, Run(m, Wrong_Last_Follicle));
    if (Rank() == wrong_rank) {
        // rank r's slice of 1000 ends at follicle 999: the population's last
        const std::string expected = "follicle-sweep-mpi: N = 1000, rank " + std::to_string(wrong_rank) + " of " +
                                     std::to_string(Ranks()) + ", 1 thread: follicle 999 differs from the plain stepper: ";
        EXPECT_NE(std::string::npos, err.str().find(expected)) << err.str();
    } else if (Rank() != 0) {
        EXPECT_EQ(std::string::npos, err.str().find("differs")) << err.str();
    }
    if (Rank() == 0) {
        const std::vector<std::string> rows = Lines_Of(Read_File(options.output));
        EXPECT_EQ(4u, rows.size());
        for (std::size_t k = 1; k < rows.size(); ++k) {
            EXPECT_EQ(",NO", rows[k].substr(rows[k].size() - 3)) << rows[k];
        }
        EXPECT_NE(std::string::npos, err.str().find("some sizes failed their validation"));
    }
    wrong_here = true;
}

// Each call's times over the ranks, from times given to each rank: rank r
// took (r + 1) x (call + 1) ms of its own.
TEST(RankSync, ACallsTimesAreTheSlowestFastestAndMeanRanksAndEveryCallIsReducedOnce) {
    const int P = Ranks();
    Rank_Sync sync(MPI_COMM_WORLD);
    constexpr int Calls = 3;
    double own_ns = 0;
    for (int call = 0; call < Calls; ++call) {
        sync.Before_Call();
        const double ns = 1e6 * (Rank() + 1) * (call + 1);
        own_ns += ns;
        sync.After_Call(ns);
    }
    const std::vector<Call_Times> times = sync.Take_Times();
    ASSERT_EQ(static_cast<std::size_t>(Calls), times.size());
    for (int call = 0; call < Calls; ++call) {
        SCOPED_TRACE(call);
        EXPECT_EQ(1e6 * P * (call + 1), times[call].slowest_ns);
        EXPECT_EQ(1e6 * (call + 1), times[call].fastest_ns);
        EXPECT_DOUBLE_EQ(1e6 * (P + 1) / 2.0 * (call + 1), times[call].mean_ns);
    }
    EXPECT_EQ(own_ns, sync.Own_Ns());
    EXPECT_TRUE(sync.Take_Times().empty());
    EXPECT_GE(sync.Sync_Cost_Us(), 0.0);
    // one rank's refusal is every rank's
    EXPECT_TRUE(sync.All(true));
    EXPECT_FALSE(sync.All(Rank() != P - 1));
}

} // namespace
} // namespace follicle::test

namespace {

// The failures of a rank other than 0, which has no printer of its own.
class Rank_Failures : public testing::EmptyTestEventListener {
    void OnTestPartResult(const testing::TestPartResult& r) override {
        if (r.failed()) {
            std::fprintf(stderr, "rank %d: %s:%d: failure\n%s\n", follicle::test::Rank(),
                         r.file_name() != nullptr ? r.file_name() : "?", r.line_number(), r.message());
        }
    }
};

} // namespace

// Every rank runs every test; the job fails if a test fails on any rank.
int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    testing::InitGoogleTest(&argc, argv);
    if (follicle::test::Rank() != 0) {
        // one report, from rank 0; the others speak only of their failures
        testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
        delete listeners.Release(listeners.default_result_printer());
        listeners.Append(new Rank_Failures);
    }
    int failed = RUN_ALL_TESTS() != 0 ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &failed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    MPI_Finalize();
    return failed;
}
