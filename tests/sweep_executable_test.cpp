// The real follicle-sweep: its help, its refusal of bad options before
// anything is written, and a small run whose JSON a JSON parser accepts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.hpp"

namespace {

using follicle::test::Lines_Of;
using follicle::test::Read_File;

// Behind the emulator that runs the tests, as for follicle-bench.
const std::string Program = FOLLICLE_SWEEP_COMMAND;
const std::string Python = FOLLICLE_PYTHON;

class Sweep_Program : public testing::Test {
protected:
    int Run(const std::string& arguments) {
        const std::string command =
            "cd '" + dir + "' && ( " + Program + " " + arguments + " > stdout 2> stderr; echo $? > status )";
        std::system(command.c_str());
        return std::stoi(Read_File(dir + "/status"));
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

} // namespace
