// The text that the ranks of a job compare before they run, without MPI:
// what it holds for a command line, and where two of them first differ.
// The comparison over the ranks is in mpi_sweep_executable_test.cpp.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver/build_info.hpp"
#include "mpi/option_agreement.hpp"

namespace follicle {
namespace {

// The text of a command line parsed by follicle-sweep's table, --output exempt.
std::string Text_Of(const std::vector<std::string>& args, const std::string& mode = "a sweep") {
    Sweep_Options o;
    std::map<std::string, std::string> given;
    const std::vector<Option> table = Recording_Values(Sweep_Option_Table(o), given);
    std::string error;
    EXPECT_EQ(Parse_Result::Run, Parse_Sweep_Options(args, o, error, "follicle-sweep", table)) << error;
    return Run_Text(table, given, mode, [](const Option& option) { return option.name == "--output"; });
}

bool Has_Line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(Run_Text, NamesTheBuildThenEveryOptionWithItsValueOrDefault) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{}, {"--repeats=30", "--steps=10", "--stepper=rk4", "--seed=(not given)", "--no-validate=(not given)",
              "--json=(not given)"}},
        {{"--repeats", "5", "--seed=7", "--no-validate"}, {"--repeats=5", "--seed=7", "--no-validate=(given)"}},
        {{"--repeats", "5", "--repeats", "8"}, {"--repeats=8"}},  // the last one counts, as in the parse
        {{"--json", "a\nb"}, {"--json=a\\nb"}},                     // one line whatever a value holds
    };
    for (const Case& c : cases) {
        const std::string text = Text_Of(c.args);
        EXPECT_EQ(0u, text.rfind(std::string("the build's version=") + Project_Version() + "\nthe build's commit=" +
                                     Project_Commit() + "\nthe build's vector paths=",
                                 0))
            << text;
        EXPECT_TRUE(Has_Line(text, "the run=a sweep")) << text;
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(Has_Line(text, line)) << line << " in\n" << text;
        }
        EXPECT_EQ(std::string::npos, text.find("--output")) << "exempt";
    }
    EXPECT_EQ(Text_Of({}), Text_Of({"--repeats=30", "--output", "elsewhere.csv"})) << "the same run, written otherwise";
}

TEST(First_Difference, NamesTheFirstEntryThatDiffersWithBothValues) {
    struct Case {
        const char *mine, *rank_0, *difference;
    };
    const Case cases[] = {
        {"a=1\nb=2\n", "a=1\nb=2\n", ""},
        {"a=1\n--seed=2\nc=3\n", "a=1\n--seed=1\nc=4\n", "--seed is 2 here and 1 on rank 0"},
        {"a=1\nb=2\n--bound=(given)\n", "a=1\nb=2\n--bound=(not given)\n",
         "--bound is (given) here and (not given) on rank 0"},  // the last entry
        {"a=1\n", "a=1\nb=2\n", "b is (none) here and 2 on rank 0"},
        {"a=1\nb=2\n", "a=1\n", "b is 2 here and (none) on rank 0"},
        {"a=1\nc=3\n", "a=1\nb=3\n", "c is 3 here and (none) on rank 0"},
        {"x=p=q\n", "x=p\n", "x is p=q here and p on rank 0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.difference, First_Difference(c.mine, c.rank_0)) << c.mine << "vs\n" << c.rank_0;
    }
    EXPECT_EQ("the run is --help here and a sweep on rank 0",
              First_Difference(Text_Of({}, "--help"), Text_Of({}, "a sweep")));
    EXPECT_EQ("--steps is 20 here and 10 on rank 0", First_Difference(Text_Of({"--steps", "20"}), Text_Of({})));
}

} // namespace
} // namespace follicle
