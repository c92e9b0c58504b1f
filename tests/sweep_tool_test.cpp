// follicle-sweep's options, its validation sample, and whole runs on small
// sizes: the rows, the files, and a stepper that the validation must catch.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <malloc.h>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "driver/sweep_tool.hpp"
#include "integrators/parallel_steppers.hpp"
#include "integrators/vector_paths.hpp"
#include "seeded_goldens.hpp"
#include "test_support.hpp"

namespace follicle::test {
namespace {

// The fields of a line between separators (runs of spaces count as one).
std::vector<std::string> Split(const std::string& line, char separator) {
    // Keeps empty fields for a comma, so "a,,b" gives three fields and column positions hold. For
    // a space it drops them, so a padded console line such as "  1000   2" gives two. A separator
    // at the very end adds no field, because std::getline finds nothing after it.
    std::vector<std::string> fields;
    // Cuts at the first newline, so the last field compares equal to a bare cell such as "yes".
    // Without a newline find returns npos, and substr then takes the whole line.
    std::istringstream in(line.substr(0, line.find('\n')));
    for (std::string field; std::getline(in, field, separator);) {
        if (!field.empty() || separator != ' ') {
            fields.push_back(field);
        }
    }
    return fields;
}

// Puts the defaults back and empties the message before it parses, so a test can reuse one
// Sweep_Options and one string for many command lines without an option of the last one leaking
// into the next.
Parse_Result Parse(const std::vector<std::string>& args, Sweep_Options& o, std::string& error) {
    o = Sweep_Options{};
    error.clear();
    return Parse_Sweep_Options(args, o, error);
}

// Every field of the options, in the order of the struct, to compare at once.
auto Fields(const Sweep_Options& o) {
    // A tuple compares field by field in one EXPECT_EQ, so an option that changes a field it
    // should leave alone shows up too. A field added to the options has to be added here and to
    // both expected tuples, or these tests do not look at it.
    return std::make_tuple(o.euler, o.threads, o.path, o.first, o.last, o.increment, o.repeats, o.steps, o.output,
                           o.json, o.gbench_json, o.scaling, o.ceiling_window, o.rounds, o.validate, o.seeded, o.seed);
}

TEST(SweepOptions, DefaultsAndEveryOptionInBothForms) {
    Sweep_Options o;
    std::string error;
    ASSERT_EQ(Parse_Result::Run, Parse({}, o, error));
    EXPECT_EQ(Fields(o), std::make_tuple(false, 1, std::string("auto"), 100000, 2000000, 100000, 30, 10, std::string(),
                                         std::string(), false, false, 1.0, 1, true, false, std::uint64_t{0}));

    // Mixes "--name value" with "--name=value" in one command line. The seed is 2^64 - 1, the
    // largest that fits the field, so parsing it through a signed or floating type would show.
    ASSERT_EQ(Parse_Result::Run, Parse({"--stepper", "euler", "--threads=all", "--path", "plain", "--sizes=5:50:5",
                                        "--repeats", "3", "--steps=2", "--output", "a.csv", "--json=a.json",
                                        "--json-format", "gbench", "--scaling", "--no-validate", "--seed",
                                        "18446744073709551615"},
                                       o, error))
        << error;
    // "--threads=all" is stored as 0, a value that cannot be typed, since "--threads 0" is refused
    // in the test of bad values. Giving a seed sets both the seed and the seeded flag, and
    // "--no-validate" turns validate from its default true to false.
    EXPECT_EQ(Fields(o), std::make_tuple(true, 0, std::string("plain"), 5, 50, 5, 3, 2, std::string("a.csv"),
                                         std::string("a.json"), true, true, 1.0, 1, false, true, UINT64_MAX));
    ASSERT_EQ(Parse_Result::Run, Parse({"--json-format=sweep", "--json", "a.json"}, o, error)) << error;
    EXPECT_FALSE(o.gbench_json);
    // Seed 0 is a seed like another, and also the field's default. Only the seeded flag tells
    // "--seed=0" from no seed at all.
    ASSERT_EQ(Parse_Result::Run, Parse({"--seed=0"}, o, error)) << error;
    EXPECT_TRUE(o.seeded);
    EXPECT_EQ(0u, o.seed);
    // 0.25 is exact in binary, so the parsed value can be compared for equality. The next case,
    // 3600, is the upper end of the range: 3600.5 is refused below.
    ASSERT_EQ(Parse_Result::Run, Parse({"--ceiling-window=0.25"}, o, error)) << error;
    EXPECT_EQ(0.25, o.ceiling_window);
    ASSERT_EQ(Parse_Result::Run, Parse({"--ceiling-window", "3600"}, o, error)) << error;
    EXPECT_EQ(3600.0, o.ceiling_window);
    EXPECT_EQ(1, o.rounds);
    // Rounds need --scaling beside them, whichever of the two comes first. Without it the same
    // option is an error, as the case "--rounds 3" below expects.
    ASSERT_EQ(Parse_Result::Run, Parse({"--rounds=1000", "--scaling"}, o, error)) << error;
    EXPECT_EQ(1000, o.rounds);

    // Help is its own result, even after options that are good by themselves.
    EXPECT_EQ(Parse_Result::Help, Parse({"--repeats", "2", "--help"}, o, error));
    ASSERT_EQ(Parse_Result::Run, Parse({"--path", Vector_Paths().back().name}, o, error)) << error;
}

TEST(SweepOptions, BadOptionsAndValuesAreOneLineNamingThem) {
    // Each message is the start of the expected error, not its whole text. That is why some
    // entries stop at the quoted value while others go on into the hint about the allowed range.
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
        {{"--help=x"}, "follicle-sweep: --help takes no value"},
        {{"--version=3"}, "follicle-sweep: --version takes no value"},
        {{"--output", "x", "--json", "x"}, "follicle-sweep: --output and --json name the same file 'x'"},
        {{"--seed", "-1"}, "follicle-sweep: bad value for --seed: '-1' (a whole number from 0 to 2^64 - 1)"},
        {{"--seed=18446744073709551616"}, "follicle-sweep: bad value for --seed: '18446744073709551616'"},
        {{"--seed", "0x10"}, "follicle-sweep: bad value for --seed: '0x10'"},
        {{"--threads", "000000000000000000004"}, "follicle-sweep: bad value for --threads: '000000000000000000004'"},
        {{"--ceiling-window", "0"}, "follicle-sweep: bad value for --ceiling-window: '0' (seconds, a number above 0"},
        {{"--ceiling-window=3600.5"}, "follicle-sweep: bad value for --ceiling-window: '3600.5'"},
        {{"--ceiling-window", "1e-2"}, "follicle-sweep: bad value for --ceiling-window: '1e-2'"},
        {{"--ceiling-window", "-1"}, "follicle-sweep: bad value for --ceiling-window: '-1'"},
        {{"--rounds", "3"}, "follicle-sweep: --rounds applies to --scaling"},
        {{"--json-format", "gbench", "--output", "a.csv"}, "follicle-sweep: --json-format applies to --json"},
        {{"--json=a.json", "--json-format", "csv"},
         "follicle-sweep: bad value for --json-format: 'csv' (sweep or gbench)"},
        {{"--scaling", "--rounds", "0"}, "follicle-sweep: bad value for --rounds: '0' (a whole number from 1 to 1000)"},
        {{"--scaling", "--rounds=1001"}, "follicle-sweep: bad value for --rounds: '1001'"},
    };
    // Every command line here must give Bad. Run or Help would mean that a mistyped option is
    // silently taken.
    for (const auto& [args, message] : cases) {
        Sweep_Options o;
        std::string error;
        EXPECT_EQ(Parse_Result::Bad, Parse(args, o, error)) << message;
        // rfind with position 0 can match only at the very start, so this is a test for "begins
        // with". A message found further along gives npos, which is not 0.
        EXPECT_EQ(0u, error.rfind(message, 0)) << error;
        EXPECT_EQ(std::string::npos, error.find('\n')) << error;
    }
}

// Each whole number's range, at both of its ends and one beyond each.
TEST(SweepOptions, EveryRangeHoldsAtItsEndsAndNotOneBeyond) {
    // The argument is built as before + value + after, which lets one table cover plain options
    // and each of the three parts of --sizes. The other two parts are chosen so that only the part
    // under test can be at fault when the value is an end of the range.
    const struct {
        std::string before;
        std::uint64_t low, high;
        std::string after;
    } ranges[] = {
        {"--threads=", 1, 4096, ""}, {"--repeats=", 1, 1000000, ""}, {"--steps=", 2, 1000000, ""},
        {"--rounds=", 1, 1000, ""},  {"--sizes=", 1, 1u << 30, ":1073741824:1"}, {"--sizes=1:", 1, 1u << 30, ":1"},
        {"--sizes=1:1:", 1, 1u << 30, ""},
    };
    for (const auto& r : ranges) {
        // Four probes for each range: for --steps, 1 is bad, 2 and 1000000 are good, and 1000001
        // is bad. The bounds are unsigned, so low must be at least 1 or low - 1 would wrap round
        // to the largest number.
        for (const auto& [value, good] : {std::pair{r.low - 1, false}, {r.low, true}, {r.high, true}, {r.high + 1, false}}) {
            const std::string arg = r.before + std::to_string(value) + r.after;
            Sweep_Options o;
            std::string error;
            // --scaling goes with every argument because --rounds is refused without it, and then
            // its good values would fail for the wrong reason. The other options here accept its
            // company.
            EXPECT_EQ(good ? Parse_Result::Run : Parse_Result::Bad, Parse({arg, "--scaling"}, o, error)) << arg << ": " << error;
        }
    }
}

TEST(ValidationSample, SpreadsOverThePopulationWithItsEndsAndItsRemainder) {
    // The pairs are N and block. They take in populations smaller than a block (1 and 7 with 48)
    // and ones that leave a remainder: 100003 = 2083 * 48 + 19, so follicles 99984 to 100002 must
    // be in the sample.
    for (const auto& [N, block] : {std::pair<std::int64_t, int>{1, 48}, {7, 48}, {1000, 12}, {100003, 48},
                                   {2000000, 24}}) {
        SCOPED_TRACE(testing::Message() << "N = " << N);
        const std::vector<std::int64_t> s = Validation_Sample(N, block);
        ASSERT_FALSE(s.empty());
        EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
        // adjacent_find returns the end when no two neighbours are equal. Together with the sorted
        // order this means no follicle is sampled twice.
        EXPECT_EQ(s.end(), std::adjacent_find(s.begin(), s.end()));
        EXPECT_EQ(0, s.front());
        EXPECT_EQ(N - 1, s.back());
        // The size is bounded whatever N is: with blocks of 48 at most 1096 follicles, for a
        // population of 100003 as for a far larger one.
        EXPECT_LE(s.size(), 1000u + 2u * block);
        // every follicle after the last whole block is in it
        for (std::int64_t i = N - N % block; i < N; ++i) {
            EXPECT_TRUE(std::binary_search(s.begin(), s.end(), i)) << i;
        }
        // Below 1000 follicles there are too few to ask for that many. At N = 1000 exactly, 1000
        // different indices from 0 to 999 can only be the whole population.
        if (N >= 1000) {
            EXPECT_GE(s.size(), 1000u);
        }
    }
}

// The figures of a size from known call times: N = 1000, 9 steps per call.
TEST(SummariseCalls, TotalsMedianAndRatesFromTheCallTimes) {
    struct Case {
        const char* label;
        std::vector<double> slowest_ms;  // each call's, in the order the calls ran
        double min_ms, median_ms;
    };
    const Case cases[] = {
        {"one call", {2}, 2, 2},
        {"an odd count, out of order", {3, 1, 2}, 1, 2},
        {"an even count: the mean of the two middle calls", {4, 1, 3, 2}, 1, 2.5},
        {"an even count with a far outlier", {1, 100, 2, 3}, 1, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<Call_Times> calls;
        double total_ms = 0;
        for (double ms : c.slowest_ms) {
            // Call_Times are in nanoseconds and the row in milliseconds, hence the factor 1e6.
            // They stand in the order slowest, fastest, mean: a call of 2 ms becomes 2e6, 1e6 and
            // 1.5e6. Different values in the three places make a mix-up of the columns visible in
            // the totals.
            calls.push_back({ms * 1e6, ms * 1e6 / 2, ms * 1e6 * 3 / 4});  // the fastest rank's half, the mean's 3/4
            total_ms += ms;
        }
        const int repeats = static_cast<int>(calls.size());
        Size_Result row;
        // Set before the call to a number that Summarise_Calls is not given, so the last check can
        // tell whether it fills its own figures in or overwrites the whole row.
        row.threads = 7;
        Summarise_Calls(calls, 1000, repeats, 10, row);
        EXPECT_DOUBLE_EQ(total_ms, row.total_ms);
        EXPECT_DOUBLE_EQ(total_ms / 2, row.fastest_total_ms);
        EXPECT_DOUBLE_EQ(total_ms * 3 / 4, row.mean_total_ms);
        EXPECT_DOUBLE_EQ(c.min_ms, row.min_ms);
        EXPECT_DOUBLE_EQ(c.median_ms, row.median_ms);
        ASSERT_EQ(c.slowest_ms.size(), row.call_ms.size()) << "every call, the last one too";
        // A median needs the times in order of size, but call_ms must keep the order of the run.
        // For calls of 3, 1 and 2 ms the median is 2, and the list still reads 3, 1, 2.
        for (std::size_t k = 0; k < row.call_ms.size(); ++k) {
            EXPECT_DOUBLE_EQ(c.slowest_ms[k], row.call_ms[k]) << "call " << k << ", in the order they ran";
        }
        // For the calls 3, 1 and 2 ms this is 1000 * 3 * 9 = 27000 follicle-steps in 6 ms, so
        // about 222 ns for each and 4.5 million a second. A call with 10 as its steps argument
        // counts 9 steps.
        const double follicle_steps = 1000.0 * repeats * 9;
        EXPECT_DOUBLE_EQ(total_ms * 1e6 / follicle_steps, row.ns_per_follicle_step);
        EXPECT_DOUBLE_EQ(follicle_steps / (total_ms / 1e3), row.follicle_steps_per_s);
        EXPECT_EQ(7, row.threads) << "the rest of the row stays";
    }
}

// The derived figures of a row: the speed-up against the one-thread row
// (8 ms), the efficiency per thread that ran, and the ceilings against the
// one-thread row's rate (here 1e9 follicle-steps per second).
TEST(MakeReportRow, SpeedupEfficiencyAndCeilingsFromTheRowsFigures) {
    struct Case {
        const char* label;
        int asked, ran;
        double total_ms;
        double ceiling, pinned_ceiling;  // follicle-steps per second; 0: not measured
        double speedup, efficiency, ceiling_speedup, pinned_speedup, share;
    };
    // The second case worked through: 4 ms against 8 ms is a speed-up of 2, over 4 threads an
    // efficiency of 0.5. Its rate is 2e9, so a ceiling of 8e9 gives a ceiling speed-up of 8
    // against 1e9 and a share of 2e9 / 8e9 = 0.25. In the third case the same speed-up is divided
    // by the 2 threads that ran, not the 4 asked for, and gives 1.
    const Case cases[] = {
        {"the one-thread row", 1, 1, 8, 2e9, 3e9, 1, 1, 2, 3, 0.5},
        {"four threads as asked", 4, 4, 4, 8e9, 0, 2, 0.5, 8, 0, 0.25},
        {"a team smaller than asked: per thread that ran", 4, 2, 4, 4e9, 4e9, 2, 1, 4, 4, 0.5},
        {"no ceiling measured", 2, 2, 2, 0, 0, 4, 2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Size_Result r;
        r.threads_requested = c.asked;
        r.threads = c.ran;
        r.total_ms = c.total_ms;
        // The rate goes with the time, so that a row of 8 ms has 1e9 and one of 4 ms has 2e9. The
        // figures must fit together like this, because a ceiling speed-up is measured against the
        // one-thread rate while the share uses this row's own.
        r.follicle_steps_per_s = 1e9 * 8 / c.total_ms;
        Ceiling_Figures ceiling;
        ceiling.rate = c.ceiling;
        ceiling.pinned_rate = c.pinned_ceiling;
        // The second argument is the one-thread row's total in milliseconds. A ceiling of 0 must
        // come out as figures of 0 rather than be divided by, as the last case checks.
        const Report_Row row = Make_Report_Row(r, 8, ceiling);
        EXPECT_DOUBLE_EQ(c.speedup, row.speedup);
        EXPECT_DOUBLE_EQ(c.efficiency, row.efficiency);
        EXPECT_DOUBLE_EQ(c.ceiling_speedup, row.ceiling_speedup);
        EXPECT_DOUBLE_EQ(c.pinned_speedup, row.pinned_ceiling_speedup);
        EXPECT_DOUBLE_EQ(c.share, row.share_of_ceiling);
    }
}

// Every column of the CSV is in the JSON rows under the same name, "-"
// exactly where the JSON has null, and the same number where both have one.
TEST(Reporters, TheCsvAndTheJsonAgreeOnEveryColumnAndOnWhatIsUnknown) {
    Size_Result r;
    r.N = 5000;
    r.threads = 2;
    r.total_ms = 1.5;
    r.validated = true;
    r.valid = false;
    r.slices = {2000, 3000};
    r.ceiling_steal = 0.25;  // the ranks' ceiling unknown (0), its steal known
    r.rank_total_ms = {1.25, 1.5};
    Ceiling_Figures unknown;  // steal and load unknown, no pinned ceiling
    unknown.rate = 1e9;
    Ceiling_Figures known{1e9, 2e9, {5e8, 5e8}, 0.5, 1.75, {}};
    // The copy still has valid = false but was not validated. Its column must then read "-", not
    // "NO", which would claim a failed comparison that was not made.
    Size_Result unvalidated = r;
    unvalidated.validated = false;
    struct Case {
        const char* label;
        bool scaling, mpi;
        Report_Row row;
        std::vector<std::string> unknown;  // the CSV columns that must be "-"
    };
    // The table's columns depend on the scaling and mpi flags, so each kind of run has its own
    // case. The list at the end of a case must name its unknown columns in the order the table
    // prints them, since the two lists are compared as vectors.
    const Case cases[] = {
        {"sizes", false, false, Make_Report_Row(unvalidated, 0), {"valid"}},
        {"scaling, unknowns", true, false, Make_Report_Row(r, 3, unknown),
         {"pinned_ceiling_speedup", "steal_percent", "load"}},
        {"scaling, all known", true, false, Make_Report_Row(r, 3, known), {}},
        {"ranks", false, true, Make_Report_Row(r, 0), {"bound_ms", "ceiling_follicle_steps_per_s", "share_of_ceiling"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Run_Context context;
        context.options.scaling = c.scaling;
        context.job.mpi = c.mpi;
        const Table table = Table_Of(context);
        Json_Report report(context);
        report.Add(c.row);
        // auto copies the row out of the parsed document. The document is a temporary that ends
        // with this statement, so a reference into it would dangle.
        const auto json = nlohmann::json::parse(report.Dump()).at("rows").at(0);
        const std::vector<std::string> names = Split(Csv_Header(table), ',');
        const std::vector<std::string> cells = Split(Csv_Line(c.row, table), ',');
        ASSERT_EQ(names.size(), cells.size());
        std::vector<std::string> unknown;
        for (std::size_t k = 0; k < names.size(); ++k) {
            SCOPED_TRACE(names[k]);
            // The column largest_slice is not looked up in the JSON row but compared with 3000,
            // the larger of the two slices set above. Any other column without a key of its name
            // makes at() throw, and the test fails.
            const auto& value = names[k] == "largest_slice" ? nlohmann::json(3000) : json.at(names[k]);
            // Both directions are covered. A "-" must meet a null here, and a null beside any
            // other cell falls through to the last branch, where get<std::string>() throws.
            if (cells[k] == "-") {
                unknown.push_back(names[k]);
                EXPECT_TRUE(value.is_null());
            } else if (value.is_number()) {
                // The cells are rounded for reading, the JSON is not. The relative 1e-4 allows for
                // large figures with few digits, and the 0.006 for small ones cut to two decimals,
                // which are off by up to 0.005. For a total of 1.5 ms the two together allow
                // 0.00615.
                EXPECT_NEAR(value.get<double>(), std::stod(cells[k]), 1e-4 * std::abs(value.get<double>()) + 0.006);
            } else {
                // A boolean is written "yes" or "NO" in the CSV, with the failure in capitals.
                // Text must match to the letter.
                EXPECT_EQ(value.is_boolean() ? (value.get<bool>() ? "yes" : "NO") : value.get<std::string>(), cells[k]);
            }
        }
        EXPECT_EQ(c.unknown, unknown);
        EXPECT_FALSE(json.contains("share_of_ceiling_rounds")) << "left out, not null, without rounds";
        // the console has the same columns (with digits of its own), unknown in the same places
        const std::vector<std::string> shown = Split(Console_Line(c.row, table), ' ');
        // Counting by spaces works only while no console cell is empty or has a space inside it.
        // Either would shift the columns after it, and this assertion stops the loop before it
        // compares the wrong pairs.
        ASSERT_EQ(cells.size(), shown.size());
        for (std::size_t k = 0; k < cells.size(); ++k) {
            EXPECT_EQ(cells[k] == "-", shown[k] == "-") << names[k];
        }
    }
}

// Subnormal values among I, Tg_Free, Tg_Iod and T4, and nowhere else: one
// follicle's value of each kind in turn, the rest of its state normal.
TEST(SubnormalShare, CountsTheSubnormalValuesOfTheFinalState) {
    // denorm_min is the smallest step between floats near zero, so least - tiny is exactly the
    // largest subnormal. least / 2 is exact as well and falls in the subnormal range.
    const float tiny = std::numeric_limits<float>::denorm_min(), least = std::numeric_limits<float>::min();
    const struct {
        const char* label;
        int array;  // 0 I, 1 Tg_Free, 2 Tg_Iod, 3 T4, 4 Diam, 5 Stim
        float value;
        std::int64_t subnormal;
    } cases[] = {
        {"the least subnormal", 1, tiny, 1},
        {"a negative subnormal", 0, -tiny, 1},
        {"the largest subnormal", 3, least - tiny, 1},
        {"half the least normal", 2, least / 2, 1},
        {"the least normal", 1, least, 0},
        {"zero", 1, 0.0f, 0},
        {"negative zero", 2, -0.0f, 0},
        {"NaN", 3, std::numeric_limits<float>::quiet_NaN(), 0},
        {"infinity", 0, std::numeric_limits<float>::infinity(), 0},
        {"a subnormal diameter is no state of the count", 4, tiny, 0},
        {"nor is a subnormal Stim", 5, tiny, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Population_Arrays a;
        ASSERT_TRUE(a.Allocate(5));
        // All six arrays start at 1, a normal value, so that nothing but the two values planted
        // below can be counted.
        for (int k = 0; k < 6; ++k) {
            std::fill(a.array(k), a.array(k) + a.N, 1.0f);
        }
        a.array(c.array)[3] = c.value;
        // Written at follicle 4 after the case's own value at follicle 3, so neither overwrites
        // the other, even in the cases that also use array 1. It makes the expected count at least
        // 1, so a function that returned 0 would fail the cases of zero, NaN and infinity too.
        a.array(1)[4] = tiny;  // one subnormal in every case
        Size_Result r;
        r.N = a.N;
        r.subnormal_values = Subnormal_Values(a);
        EXPECT_EQ(c.subnormal + 1, r.subnormal_values);
        // The share is taken over 20 values, four counted arrays of 5 follicles. A case with a
        // subnormal of its own gives 2 / 20 = 0.1, the others 1 / 20 = 0.05.
        EXPECT_DOUBLE_EQ(static_cast<double>(c.subnormal + 1) / 20, Subnormal_Share(r));
    }
    // With N = 0 the share would be 0 / 0, which is NaN, so an empty row needs an answer of its
    // own.
    EXPECT_EQ(0.0, Subnormal_Share(Size_Result{})) << "no follicles, no share";
}

// A row of known calls in Google Benchmark's shape: one repetition per
// call, in order, then (of more than one call) the mean, median and sample
// standard deviation; in an MPI job's, the ranks in the name.
TEST(Reporters, GoogleBenchmarksShapeHasEachCallAsARepetition) {
    // The median is given by hand, as the report takes it from the row: the calls 1, 4, 2, 1 sort
    // to 1, 1, 2, 4 and give 1.5. All rows are set to 3 ranks, but the name shows them only in the
    // MPI case.
    const struct {
        const char* label;
        bool mpi;
        std::vector<double> calls;
        double median;
        const char* name;
    } cases[] = {
        {"three calls", false, {3, 1, 2}, 2, "rk4/N:5000/threads:2"},
        {"one call: no aggregates", false, {4}, 4, "rk4/N:5000/threads:2"},
        {"an MPI job", true, {1, 4, 2, 1}, 1.5, "rk4/N:5000/ranks:3/threads:2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Run_Context context;
        context.options.gbench_json = true;
        context.job.mpi = c.mpi;
        Size_Result r;
        r.N = 5000;
        r.threads = 2;
        r.ranks = 3;
        r.call_ms = c.calls;
        r.median_ms = c.median;
        Json_Report report(context);
        report.Add(Make_Report_Row(r, 0));
        // A second size from the same row shows where the first one's entries end. Its family
        // index must go up to 1 and its name must carry the new N.
        r.N = 6000;
        report.Add(Make_Report_Row(r, 0));
        const auto json = nlohmann::json::parse(report.Dump());
        EXPECT_EQ(Schema_Version, json.at("context").at("schema_version")) << "the program's own keys stay";
        for (const char* key : {"date", "host_name", "executable", "num_cpus", "mhz_per_cpu", "cpu_scaling_enabled",
                                "caches", "load_avg", "library_build_type"}) {
            EXPECT_TRUE(json.at("context").contains(key)) << key;
        }
        // Three calls give three repetitions and three aggregates, 6 entries a size and 12 in the
        // report. One call gives a single entry.
        const std::size_t K = c.calls.size(), per_row = K + (K > 1 ? 3 : 0);
        const auto& entries = json.at("benchmarks");
        ASSERT_EQ(2 * per_row, entries.size());
        for (std::size_t i = 0; i < K; ++i) {
            const auto& e = entries[i];
            EXPECT_EQ(c.name, e.at("name"));
            EXPECT_EQ(c.name, e.at("run_name"));
            EXPECT_EQ("iteration", e.at("run_type"));
            EXPECT_EQ(i, e.at("repetition_index"));
            EXPECT_EQ(K, e.at("repetitions"));
            // One iteration per repetition, so real_time is the time of one whole call and needs
            // no division by the reader.
            EXPECT_EQ(1, e.at("iterations"));
            EXPECT_EQ(2, e.at("threads"));
            EXPECT_EQ(c.calls[i], e.at("real_time"));
            EXPECT_EQ(c.calls[i], e.at("cpu_time"));
            EXPECT_EQ("ms", e.at("time_unit"));
            EXPECT_EQ(0, e.at("family_index"));
        }
        EXPECT_EQ(1, entries[per_row].at("family_index")) << "the next size, a benchmark of its own";
        // In "rk4/N:5000" the character at index 6 is the 5, so replacing it gives the name for N
        // = 6000. This holds only while the stepper's name has three letters.
        EXPECT_EQ(std::string(c.name).replace(6, 1, "6"), entries[per_row].at("name"));
        if (K > 1) {
            // For the calls 3, 1 and 2 the mean is 2 and the squares add up to 2, so the deviation
            // is sqrt(2 / 2) = 1. The divisor is K - 1, which for one call would be 0; that is why
            // this part needs more than one.
            double mean = 0, squares = 0;
            for (double ms : c.calls) {
                mean += ms / static_cast<double>(K);
            }
            for (double ms : c.calls) {
                squares += (ms - mean) * (ms - mean);
            }
            const std::pair<const char*, double> aggregates[] = {
                {"mean", mean}, {"median", c.median}, {"stddev", std::sqrt(squares / static_cast<double>(K - 1))}};
            for (std::size_t k = 0; k < 3; ++k) {
                const auto& e = entries[K + k];
                EXPECT_EQ("aggregate", e.at("run_type"));
                EXPECT_EQ(aggregates[k].first, e.at("aggregate_name"));
                EXPECT_EQ(std::string(c.name) + "_" + aggregates[k].first, e.at("name"));
                EXPECT_EQ(c.name, e.at("run_name"));
                EXPECT_DOUBLE_EQ(aggregates[k].second, e.at("real_time").get<double>());
            }
        }
    }
}

// A JSON row's calls: `repeats` of them, summing to its total (to the
// rounding of each), their median and least its median and quickest call;
// and its share of subnormal values a share.
void Expect_Calls_Agree_With_The_Row(const nlohmann::json& row, std::size_t repeats) {
    std::vector<double> calls = row.at("call_ms").get<std::vector<double>>();
    ASSERT_EQ(repeats, calls.size());
    double sum = 0;
    for (double ms : calls) {
        sum += ms;
    }
    // Adding up rounded times gives small differences, so the sum is compared with a tolerance
    // that grows with it. The 1 in it keeps the tolerance above zero for very short runs.
    EXPECT_NEAR(row.at("total_ms").get<double>(), sum, 1e-9 * (1 + sum));
    std::sort(calls.begin(), calls.end());
    const std::size_t n = calls.size();
    // Needs the sort just above. With the 3 calls used in this file it is calls[1]; an even count
    // takes the mean of the middle two, the same rule as in the SummariseCalls cases.
    EXPECT_DOUBLE_EQ(n % 2 ? calls[n / 2] : (calls[n / 2 - 1] + calls[n / 2]) / 2,
                     row.at("median_call_ms").get<double>());
    EXPECT_DOUBLE_EQ(calls.front(), row.at("min_call_ms").get<double>());
    const double share = row.at("subnormal_share").get<double>();
    EXPECT_TRUE(share >= 0 && share <= 1) << share;
}

// GoogleTest builds a new fixture for every test, so changes a test makes to the options do not
// reach the next. The members are initialised in the order they stand: dir takes its path from
// scratch, and options are made from dir, so that order has to stay. The tests count on sizes
// 1000, 2000 and 3000 with 3 timed calls.
class Sweep_Run : public testing::Test {
protected:
    Scratch_Dir scratch;
    const std::string dir = scratch.path();
    Sweep_Options options = Three_Sizes(dir, 3);
};

// The entries of dir whose names start with prefix.
std::vector<std::string> Entries_Starting(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) {
            found.push_back(name);
        }
    }
    return found;
}

TEST_F(Sweep_Run, OneLineAndOneRowPerSizeAndAJsonDocumentWithWhatRan) {
    // A team of several threads that this machine can run in full (the
    // library caps a team at the usable CPUs, and warns when it does).
    const int several = std::min(3, Usable_Cpus());
    // On a machine with one usable CPU both rounds run with one thread, which repeats the test but
    // does not break it. Both rounds write to the same paths, so the second also shows that
    // existing files are replaced.
    for (int threads : {1, several}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        options.threads = threads;
        std::ostringstream out, err;
        ASSERT_EQ(0, Run_Sweep_Tool(options, out, err)) << err.str();
        EXPECT_EQ(std::string::npos, err.str().find("thread")) << "no warning about the team: " << err.str();
        EXPECT_NE(std::string::npos, out.str().find("validated: yes")) << out.str();
        // One console line: the size, the threads, four times, the rate, a digest of exactly 16
        // hex digits and the verdict. The thread count is part of the pattern, so a line from a
        // team of another size does not match.
        const std::regex size_line(" +(1000|2000|3000) +" + std::to_string(threads) +
                                   " +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.e+]+ +0x[0-9a-f]{16} +yes\n");
        const std::string text = out.str();
        EXPECT_EQ(3, std::distance(std::sregex_iterator(text.begin(), text.end(), size_line), std::sregex_iterator()))
            << text;
        const std::vector<std::string> rows = Lines_Of(Read_File(options.output));
        ASSERT_EQ(4u, rows.size());
        EXPECT_EQ("N,threads,total_ms,min_call_ms,median_call_ms,ns_per_follicle_step,follicle_steps_per_s,digest,valid",
                  rows[0]);
        EXPECT_EQ(0u, rows[3].rfind("3000," + std::to_string(threads) + ",", 0)) << rows[3];
        EXPECT_EQ(",yes", rows[3].substr(rows[3].size() - 4));

        const auto json = nlohmann::json::parse(Read_File(options.json));
        const auto& context = json.at("context");
        EXPECT_EQ(true, context.at("validated"));
        EXPECT_EQ(3, context.at("repeats"));
        EXPECT_EQ(1, context.at("warm_up_calls"));
        EXPECT_EQ(10, context.at("steps"));
        // The context gives the range as it was asked for. 3001 is not itself a size: from 1000 in
        // steps of 1000 the last one not above it is 3000.
        EXPECT_EQ(nlohmann::json({{"first", 1000}, {"last", 3001}, {"step", 1000}}), context.at("sizes"));
        EXPECT_EQ(threads, context.at("threads_requested"));
        EXPECT_EQ(std::string(Automatic_Vector_Path().name), context.at("vector_path"));
        EXPECT_FALSE(context.at("version").get<std::string>().empty());
        EXPECT_TRUE(context.at("load_average_start").is_object() || context.at("load_average_start").is_null());
        ASSERT_EQ(3u, json.at("rows").size());
        // Without --seed the field is null rather than 0, because 0 is a seed that can be asked
        // for.
        EXPECT_TRUE(context.at("seed").is_null());
        for (const auto& row : json.at("rows")) {
            EXPECT_EQ(threads, row.at("threads"));
            EXPECT_EQ(threads, row.at("threads_requested"));
            EXPECT_EQ(true, row.at("valid"));
            EXPECT_TRUE(std::regex_match(row.at("digest").get<std::string>(), std::regex("0x[0-9a-f]{16}")));
            Expect_Calls_Agree_With_The_Row(row, 3);
        }
        EXPECT_EQ(Schema_Version, context.at("schema_version"));
        EXPECT_EQ(3000, json.at("rows")[2].at("N"));
        EXPECT_TRUE(Entries_Starting(dir, ".rows.json").empty()) << "no temporary file is left";
    }
}

// Counts its calls; advances nothing.
int calls_seen = 0;
// A stepper is passed as a plain function and can carry no state, so the count lives outside it. A
// test that reads the count must set it to 0 before its run.
void Counting_Stepper(float, float*, float*, float*, float*, float*, int, const float*) {
    ++calls_seen;
}

TEST_F(Sweep_Run, EverySizeGetsOneUntimedWarmUpCallBeforeItsTimedCalls) {
    // A stepper that advances nothing would differ from the plain one and fail the validation, and
    // the run would not return 0.
    options.validate = false;
    calls_seen = 0;
    std::ostringstream out, err;
    ASSERT_EQ(0, Run_Sweep_Tool(options, out, err, Counting_Stepper)) << err.str();
    // 3 sizes with 3 timed calls and one warm-up each make 12.
    EXPECT_EQ(3 * (options.repeats + 1), calls_seen);
}

// The digest column of the CSV, row by row.
std::vector<std::string> Digests(const std::string& csv) {
    std::vector<std::string> digests;
    const std::vector<std::string> rows = Lines_Of(Read_File(csv));
    // Starts at 1 to pass over the header line.
    for (std::size_t k = 1; k < rows.size(); ++k) {
        // Counts from the end of the row: the last comma stands before the verdict and the one
        // before it opens the digest. In "...,0x12ab,yes" this picks 0x12ab. It relies on digest
        // and valid being the last two columns, which holds for the tables by size and by thread
        // count alike.
        const auto end = rows[k].rfind(',');
        const auto begin = rows[k].rfind(',', end - 1) + 1;
        digests.push_back(rows[k].substr(begin, end - begin));
    }
    return digests;
}

TEST_F(Sweep_Run, ASeededPopulationHasTheIndependentScriptsDigestOnEveryPathAndThreadCount) {
    for (const Sweep_Digest_Golden& g : Sweep_Digest_Goldens) {
        SCOPED_TRACE(g.label);
        options.seeded = true;
        options.seed = g.seed;
        // Equal ends give a single size whatever the increment is, and so a single digest.
        options.first = options.last = g.N;
        options.euler = g.euler;
        options.steps = g.steps;
        // The golden counts all the calls that advance the population. The untimed warm-up call is
        // one of them, so the timed ones are one fewer.
        options.repeats = g.calls - 1;
        std::vector<std::string> paths = {"auto", "plain"};
        for (const Vector_Path& path : Vector_Paths()) {
            // A path this machine cannot run is left out. The names "auto" and "plain" are tried
            // in any case.
            if (path.supported) {
                paths.push_back(path.name);
            }
        }
        for (const std::string& path : paths) {
            // The digest must be the same to the last bit however the work is divided, so one
            // golden serves both counts. The team may be smaller than 3 here; the digest does not
            // depend on that.
            for (const int threads : {1, 3}) {
                SCOPED_TRACE(testing::Message() << path << ", " << threads << " threads");
                options.path = path;
                options.threads = threads;
                std::ostringstream out, err;
                ASSERT_EQ(0, Run_Sweep_Tool(options, out, err)) << err.str();
                EXPECT_EQ(std::vector<std::string>{Digest_Text(g.digest)}, Digests(options.output));
                EXPECT_EQ(g.seed, nlohmann::json::parse(Read_File(options.json)).at("context").at("seed"));
            }
        }
    }
    // another seed is another population; without one, every run is
    options.seed += 1;
    std::ostringstream out, err;
    ASSERT_EQ(0, Run_Sweep_Tool(options, out, err)) << err.str();
    const std::vector<std::string> seeded = Digests(options.output);
    EXPECT_NE(std::vector<std::string>{Digest_Text(Sweep_Digest_Goldens[1].digest)}, seeded);
    // The seed's value stays in the options, but with the flag off it must have no effect. The
    // last check below, that the digest differs from the seeded one, depends on that.
    options.seeded = false;
    ASSERT_EQ(0, Run_Sweep_Tool(options, out, err)) << err.str();
    // Read before the next run, which writes its own digest to the same file. The two runs have
    // the same options, so only a population drawn anew can make their digests differ.
    const std::vector<std::string> first = Digests(options.output);
    ASSERT_EQ(0, Run_Sweep_Tool(options, out, err)) << err.str();
    EXPECT_NE(first, Digests(options.output));
    EXPECT_NE(seeded, first);
}

TEST_F(Sweep_Run, TheRowsReportTheTeamThatRanNotTheThreadsAskedFor) {
    // N = 1 is one chunk: one thread runs it, however many are asked for
    options.first = options.last = 1;
    options.threads = 3;
    std::ostringstream out, err;
    ASSERT_EQ(0, Run_Sweep_Tool(options, out, err)) << err.str();
    EXPECT_NE(std::string::npos, err.str().find("warning: 3 threads asked for, 1 ran (N = 1")) << err.str();
    const std::vector<std::string> rows = Lines_Of(Read_File(options.output));
    ASSERT_EQ(2u, rows.size());
    // The CSV has the team that ran in its second column. The JSON below keeps both figures, so
    // the smaller team stays visible after the run.
    EXPECT_EQ(0u, rows[1].rfind("1,1,", 0)) << rows[1];
    const auto json = nlohmann::json::parse(Read_File(options.json));
    EXPECT_EQ(1, json.at("rows")[0].at("threads"));
    EXPECT_EQ(3, json.at("rows")[0].at("threads_requested"));
}

// Notes the heap in use when each size begins, and runs the size as it is.
class Heap_Watching_Engine : public Sweep_Engine {
public:
    std::vector<std::size_t> in_use;
    std::vector<std::int64_t> sizes;
    // The heap is read before the size is run, so entry k shows what the k sizes before it have
    // left behind. The work itself is the base class's, and its result is passed on unchanged.
    bool Time(const Size_Plan& plan, Size_Result& result, std::ostream& err) override {
        in_use.push_back(mallinfo2().uordblks);
        sizes.push_back(plan.slice.N);
        return Sweep_Engine::Time(plan, result, err);
    }
};

// Discards what is written to it, and says it succeeded.
class Discarding_Buffer : public std::streambuf {
protected:
    // Returning eof would mark the stream as failed. not_eof turns even an eof argument into some
    // other value, so the writer sees success.
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

TEST_F(Sweep_Run, ASweepWithoutAJsonFileHoldsNoMemoryForTheSizesItHasDone) {
    options.output.clear();
    options.json.clear();
    options.validate = false;
    // 4000 sizes, one follicle apart, with a stepper that does no work: many rows for little time,
    // so that memory kept for each would add up.
    options.first = 1;
    options.last = 4000;
    options.increment = 1;
    options.repeats = 1;
    // An ostringstream would keep the text of every row on the heap and so grow with the sizes by
    // itself. This buffer holds nothing.
    Discarding_Buffer discard;
    std::ostream out(&discard);
    std::ostringstream err;
    Heap_Watching_Engine engine;
    ASSERT_EQ(0, Run_Engine_Sweep(options, Choose_Stepper(options, Counting_Stepper), engine, out, err)) << err.str();
    ASSERT_EQ(4000u, engine.in_use.size());
    // mallinfo2 speaks for the C library's own allocator. With another one in its place the figure
    // stays 0, and the comparison below would pass without showing anything.
    if (engine.in_use.front() == 0) {
        GTEST_SKIP() << "this allocator does not tell the heap in use";
    }
    // a row kept per size would be about a kilobyte each, 4 MB in all
    EXPECT_LT(engine.in_use.back(), engine.in_use[10] + 256 * 1024)
        << engine.in_use[10] << " bytes in use at the 11th size, " << engine.in_use.back() << " at the last";
}

TEST_F(Sweep_Run, AScalingRunTimesTheLargestSizeOnTheGridNotTheLastAskedFor) {
    options.validate = false;
    options.scaling = true;
    // The grid is 1000 and 4000, as the next step, 7000, lies beyond 5000. The run must therefore
    // use 4000, and the context must report that size and not the 5000 asked for.
    options.first = 1000;
    options.last = 5000;
    options.increment = 3000;
    options.ceiling_window = 0.01;
    std::ostringstream err;
    Discarding_Buffer discard;
    std::ostream out(&discard);
    Heap_Watching_Engine engine;
    ASSERT_EQ(0, Run_Engine_Sweep(options, Choose_Stepper(options, Counting_Stepper), engine, out, err)) << err.str();
    ASSERT_FALSE(engine.sizes.empty());
    for (const std::int64_t N : engine.sizes) {
        EXPECT_EQ(4000, N);
    }
    EXPECT_EQ(4000, nlohmann::json::parse(Read_File(options.json)).at("context").at("sizes").at("first"));
}

// The fault sits in the last follicle, the one a sample is most likely to miss. Validation_Sample
// includes N - 1, and that is how this stepper is caught at every size.
TEST_F(Sweep_Run, AStepperThatDiffersFromThePlainOneFailsItsValidation) {
    std::ostringstream out, err;
    // A failed validation has an exit status of its own, 3. The rows are still written for all
    // three sizes, marked NO, so the sweep goes on after the first failure.
    EXPECT_EQ(3, Run_Sweep_Tool(options, out, err, Wrong_Last_Follicle));
    EXPECT_NE(std::string::npos,
              err.str().find("follicle-sweep: N = 1000, 1 thread: follicle 999 differs from the plain stepper: "))
        << err.str();
    EXPECT_NE(std::string::npos, err.str().find("some sizes failed their validation"));
    const std::vector<std::string> rows = Lines_Of(Read_File(options.output));
    ASSERT_EQ(4u, rows.size());
    for (std::size_t k = 1; k < rows.size(); ++k) {
        EXPECT_EQ(",NO", rows[k].substr(rows[k].size() - 3)) << rows[k];
    }
    EXPECT_EQ(false, nlohmann::json::parse(Read_File(options.json)).at("rows")[0].at("valid"));

    // without validation nothing is compared, and the header says so
    options.validate = false;
    // New streams, so that the text of the failed run cannot satisfy or spoil the checks of this
    // one.
    std::ostringstream out2, err2;
    EXPECT_EQ(0, Run_Sweep_Tool(options, out2, err2, Wrong_Last_Follicle)) << err2.str();
    EXPECT_NE(std::string::npos, out2.str().find("validated: no (--no-validate)"));
}

TEST_F(Sweep_Run, ScalingRowsForEveryThreadCountUpToTheCpus) {
    options.scaling = true;
    options.ceiling_window = 0.01;
    std::ostringstream out, err;
    ASSERT_EQ(0, Run_Sweep_Tool(options, out, err)) << err.str();
    const std::vector<std::string> rows = Lines_Of(Read_File(options.output));
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ("threads,N,total_ms,speedup,efficiency,ceiling_follicle_steps_per_s,ceiling_speedup,share_of_ceiling,"
              "pinned_ceiling_speedup,steal_percent,load,digest,valid",
              rows[0]);
    EXPECT_EQ(0u, rows[1].rfind("1,3000,", 0)) << rows[1];  // the largest size on the grid
    int expected = 1;
    // Thread counts double from 1, but the last row is left out of the loop, since the run ends at
    // the number of usable CPUs. With 6 of them the rows are 1, 2, 4 and 6, and 6 is no power of
    // two.
    for (std::size_t k = 1; k + 1 < rows.size(); ++k, expected *= 2) {
        EXPECT_EQ(0u, rows[k].rfind(std::to_string(expected) + ",", 0)) << rows[k];
    }
    // the JSON names every thread count of the run, and each row the team that ran it
    const auto json = nlohmann::json::parse(Read_File(options.json));
    std::vector<int> counts, ran;
    for (const auto& row : json.at("rows")) {
        counts.push_back(row.at("threads_requested"));
        ran.push_back(row.at("threads"));
        // the limit is the sum of its threads' rates, one per thread of the row
        const auto thread_rates = row.at("ceiling_thread_follicle_steps_per_s").get<std::vector<double>>();
        EXPECT_EQ(row.at("threads").get<std::size_t>(), thread_rates.size());
        double sum = 0;
        for (double r : thread_rates) {
            EXPECT_GT(r, 0.0);
            sum += r;
        }
        EXPECT_NEAR(sum, row.at("ceiling_follicle_steps_per_s").get<double>(), 1e-9 * sum);
        // Recomputes the share from the row's rate and the sum of the thread rates, so the row's
        // own figures are held against each other and not against a fixed number, which no timing
        // could meet.
        EXPECT_NEAR(row.at("follicle_steps_per_s").get<double>() / sum, row.at("share_of_ceiling").get<double>(), 1e-9);
        // Where threads cannot be pinned the pinned ceiling is not measured, and the field is null
        // instead of a number.
        EXPECT_EQ(Can_Pin_Threads(), row.at("pinned_ceiling_speedup").is_number());
    }
    EXPECT_EQ(0.01, json.at("context").at("ceiling").at("window_s").get<double>());
    EXPECT_EQ(json.at("context").at("thread_counts").get<std::vector<int>>(), counts);
    EXPECT_EQ(counts, ran) << "3001 follicles give every thread count chunks of its own";
    EXPECT_EQ(Usable_Cpus(), json.at("context").at("threads_requested"));
}

// With rounds, each thread count is one row: the round of the median share
// of the ceiling, every round's share beside it in the JSON.
TEST_F(Sweep_Run, ScalingRoundsGiveTheRoundOfTheMedianShare) {
    options.scaling = true;
    options.ceiling_window = 0.01;
    options.rounds = 3;
    std::ostringstream out, err;
    ASSERT_EQ(0, Run_Sweep_Tool(options, out, err)) << err.str();
    const auto json = nlohmann::json::parse(Read_File(options.json));
    EXPECT_EQ(3, json.at("context").at("ceiling").at("rounds"));
    // One CSV line per JSON row and one for the header. If each round had a row of its own, the
    // file would have three times as many.
    EXPECT_EQ(json.at("rows").size() + 1, Lines_Of(Read_File(options.output)).size());
    EXPECT_NE(std::string::npos, out.str().find("rounds:    3 at each thread count"));
    for (const auto& row : json.at("rows")) {
        std::vector<double> shares = row.at("share_of_ceiling_rounds").get<std::vector<double>>();
        ASSERT_EQ(3u, shares.size());
        std::sort(shares.begin(), shares.end());
        // The median of three shares is one of them and not an average, so it must equal the row's
        // share exactly.
        EXPECT_EQ(shares[1], row.at("share_of_ceiling").get<double>());
        // Shows that the row is taken whole from that one round. A rate from one round and a
        // ceiling from another would give a quotient that matches none of the shares.
        EXPECT_NEAR(row.at("follicle_steps_per_s").get<double>() / row.at("ceiling_follicle_steps_per_s").get<double>(),
                    shares[1], 1e-9);
    }
}

} // namespace
} // namespace follicle::test
