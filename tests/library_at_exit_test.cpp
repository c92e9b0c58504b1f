// The library from a user's global constructors and destructors
// (tests/library_at_exit.cpp), run as a program: its exit comes after
// everything a test binary could check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "test_support.hpp"

namespace {

// Behind the emulator that runs the tests, as for the other programs.
const std::string Program = FOLLICLE_AT_EXIT_COMMAND;

TEST(Library_Lifetime, UsableFromGlobalConstructorsAndDestructors) {
    follicle::test::Scratch_Dir scratch;
    const std::string command =
        "( " + Program + " > '" + scratch / "stdout" + "' 2> '" + scratch / "stderr" + "'; echo $? > '" +
        scratch / "status" + "' )";
    std::system(command.c_str());
    const std::string err = follicle::test::Read_File(scratch / "stderr");
    EXPECT_EQ("0\n", follicle::test::Read_File(scratch / "status")) << err;
    EXPECT_EQ("", err);
    EXPECT_EQ("the library worked in a global constructor, in main and in a global destructor\n",
              follicle::test::Read_File(scratch / "stdout"));
}

} // namespace
