// follicle-sweep's options, its validation sample, and whole runs on small
// sizes: the rows, the files, and a stepper that the validation must catch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver/sweep_tool.hpp"
#include "integrators/vector_paths.hpp"
#include "test_support.hpp"

namespace follicle::test {
namespace {

Parse_Result Parse(const std::vector<std::string>& args, Sweep_Options& o, std::string& error) {
    o = Sweep_Options{};
    error.clear();
    return Parse_Sweep_Options(args, o, error);
}

TEST(SweepOptions, DefaultsAndEveryOptionInBothForms) {
    Sweep_Options o;
    std::string error;
    ASSERT_EQ(Parse_Result::Run, Parse({}, o, error));
    EXPECT_FALSE(o.euler);
    EXPECT_EQ(1, o.threads);
    EXPECT_EQ("auto", o.path);
    EXPECT_EQ(100000, o.first);
    EXPECT_EQ(2000000, o.last);
    EXPECT_EQ(100000, o.increment);
    EXPECT_EQ(30, o.repeats);
    EXPECT_EQ(10, o.steps);
    EXPECT_TRUE(o.validate);
    EXPECT_FALSE(o.scaling);

    ASSERT_EQ(Parse_Result::Run, Parse({"--stepper", "euler", "--threads=all", "--path", "plain", "--sizes=5:50:5",
                                        "--repeats", "3", "--steps=2", "--output", "a.csv", "--json=a.json",
                                        "--scaling", "--no-validate"},
                                       o, error))
        << error;
    EXPECT_TRUE(o.euler);
    EXPECT_EQ(0, o.threads);
    EXPECT_EQ("plain", o.path);
    EXPECT_EQ(5, o.first);
    EXPECT_EQ(50, o.last);
    EXPECT_EQ(5, o.increment);
    EXPECT_EQ(3, o.repeats);
    EXPECT_EQ(2, o.steps);
    EXPECT_EQ("a.csv", o.output);
    EXPECT_EQ("a.json", o.json);
    EXPECT_TRUE(o.scaling);
    EXPECT_FALSE(o.validate);

    EXPECT_EQ(Parse_Result::Help, Parse({"--repeats", "2", "--help"}, o, error));
    ASSERT_EQ(Parse_Result::Run, Parse({"--path", Vector_Paths().back().name}, o, error)) << error;
}

TEST(SweepOptions, BadOptionsAndValuesAreOneLineNamingThem) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--bogus"}, "follicle-sweep: unknown option '--bogus'"},
        {{"extra"}, "follicle-sweep: unexpected argument 'extra'"},
        {{"--threads"}, "follicle-sweep: --threads needs a value"},
        {{"--threads", "0"}, "follicle-sweep: bad value for --threads: '0'"},
        {{"--threads", "-2"}, "follicle-sweep: bad value for --threads: '-2'"},
        {{"--threads=4x"}, "follicle-sweep: bad value for --threads: '4x'"},
        {{"--stepper", "rk5"}, "follicle-sweep: bad value for --stepper: 'rk5'"},
        {{"--path", "avx9"}, "follicle-sweep: bad value for --path: 'avx9'"},
        {{"--sizes", "10:5:1"}, "follicle-sweep: bad value for --sizes: '10:5:1'"},
        {{"--sizes", "1:5"}, "follicle-sweep: bad value for --sizes: '1:5'"},
        {{"--sizes", "0:5:1"}, "follicle-sweep: bad value for --sizes: '0:5:1'"},
        {{"--repeats", "0"}, "follicle-sweep: bad value for --repeats: '0'"},
        {{"--steps", "1"}, "follicle-sweep: bad value for --steps: '1'"},
        {{"--output="}, "follicle-sweep: bad value for --output: ''"},
        {{"--scaling=yes"}, "follicle-sweep: --scaling takes no value"},
        {{"--output", "x", "--json", "x"}, "follicle-sweep: --output and --json name the same file 'x'"},
    };
    for (const auto& [args, message] : cases) {
        Sweep_Options o;
        std::string error;
        EXPECT_EQ(Parse_Result::Bad, Parse(args, o, error)) << message;
        EXPECT_EQ(0u, error.rfind(message, 0)) << error;
        EXPECT_EQ(std::string::npos, error.find('\n')) << error;
    }
}

TEST(ValidationSample, SpreadsOverThePopulationWithItsEndsAndItsRemainder) {
    for (const auto& [N, block] : {std::pair<std::int64_t, int>{1, 48}, {7, 48}, {1000, 12}, {100003, 48},
                                   {2000000, 24}}) {
        SCOPED_TRACE(testing::Message() << "N = " << N);
        const std::vector<std::int64_t> s = Validation_Sample(N, block);
        ASSERT_FALSE(s.empty());
        EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
        EXPECT_EQ(s.end(), std::adjacent_find(s.begin(), s.end()));
        EXPECT_EQ(0, s.front());
        EXPECT_EQ(N - 1, s.back());
        EXPECT_LE(s.size(), 1000u + 2u * block);
        // every follicle after the last whole block is in it
        for (std::int64_t i = N - N % block; i < N; ++i) {
            EXPECT_TRUE(std::binary_search(s.begin(), s.end(), i)) << i;
        }
        if (N >= 1000) {
            EXPECT_GE(s.size(), 1000u);
        }
    }
}

// A fast stepper that gets one follicle wrong: the last of the population.
void Wrong_At_The_End(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                      const float* Stim) {
    Step_RK4(N, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim);
    Tg_Iod[static_cast<std::int64_t>(N) - 1] += 1.0f;
}

class Sweep_Run : public testing::Test {
protected:
    void SetUp() override {
        options.first = 1000;
        options.last = 3001;
        options.increment = 1000;
        options.repeats = 3;
        options.output = dir + "/rows.csv";
        options.json = dir + "/rows.json";
    }
    Scratch_Dir scratch;
    const std::string dir = scratch.path();
    Sweep_Options options;
};

TEST_F(Sweep_Run, OneLineAndOneRowPerSizeAndAJsonDocument) {
    for (int threads : {1, 3}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        options.threads = threads;
        std::ostringstream out, err;
        ASSERT_EQ(0, Run_Sweep_Tool(options, out, err)) << err.str();
        EXPECT_EQ("", err.str());
        EXPECT_NE(std::string::npos, out.str().find("validated: yes")) << out.str();
        const std::regex size_line(" +(1000|2000|3000) +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.e+]+ +yes\n");
        const std::string text = out.str();
        EXPECT_EQ(3, std::distance(std::sregex_iterator(text.begin(), text.end(), size_line), std::sregex_iterator()))
            << text;
        const std::vector<std::string> rows = Lines_Of(Read_File(options.output));
        ASSERT_EQ(4u, rows.size());
        EXPECT_EQ("N,threads,total_ms,min_call_ms,median_call_ms,ns_per_follicle_step,follicle_steps_per_s,valid",
                  rows[0]);
        EXPECT_EQ(0u, rows[3].rfind("3000," + std::to_string(threads) + ",", 0)) << rows[3];
        EXPECT_EQ(",yes", rows[3].substr(rows[3].size() - 4));
        const std::string json = Read_File(options.json);
        EXPECT_NE(std::string::npos, json.find("\"validated\": true"));
        EXPECT_NE(std::string::npos, json.find("{\"N\": 3000, \"threads\": " + std::to_string(threads)));
        EXPECT_EQ("}\n", json.substr(json.size() - 2));
        EXPECT_NE(0, access((options.json + ".partial").c_str(), F_OK)) << "no temporary file is left";
    }
}

TEST_F(Sweep_Run, AStepperThatDiffersFromThePlainOneFailsItsValidation) {
    std::ostringstream out, err;
    EXPECT_EQ(3, Run_Sweep_Tool(options, out, err, Wrong_At_The_End));
    EXPECT_NE(std::string::npos,
              err.str().find("follicle-sweep: N = 1000, 1 thread: follicle 999 differs from the plain stepper: "))
        << err.str();
    EXPECT_NE(std::string::npos, err.str().find("some sizes failed their validation"));
    const std::vector<std::string> rows = Lines_Of(Read_File(options.output));
    ASSERT_EQ(4u, rows.size());
    for (std::size_t k = 1; k < rows.size(); ++k) {
        EXPECT_EQ(",NO", rows[k].substr(rows[k].size() - 3)) << rows[k];
    }
    EXPECT_NE(std::string::npos, Read_File(options.json).find("\"valid\": false"));

    // without validation nothing is compared, and the header says so
    options.validate = false;
    std::ostringstream out2, err2;
    EXPECT_EQ(0, Run_Sweep_Tool(options, out2, err2, Wrong_At_The_End)) << err2.str();
    EXPECT_NE(std::string::npos, out2.str().find("validated: no (--no-validate)"));
}

TEST_F(Sweep_Run, ScalingRowsForEveryThreadCountUpToTheCpus) {
    options.scaling = true;
    options.json.clear();
    std::ostringstream out, err;
    ASSERT_EQ(0, Run_Sweep_Tool(options, out, err)) << err.str();
    const std::vector<std::string> rows = Lines_Of(Read_File(options.output));
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ("threads,N,total_ms,speedup,efficiency,ceiling_ms,ceiling_speedup,valid", rows[0]);
    EXPECT_EQ(0u, rows[1].rfind("1,3001,", 0)) << rows[1];
    int expected = 1;
    for (std::size_t k = 1; k + 1 < rows.size(); ++k, expected *= 2) {
        EXPECT_EQ(0u, rows[k].rfind(std::to_string(expected) + ",", 0)) << rows[k];
    }
}

} // namespace
} // namespace follicle::test
