// follicle-sweep in a process whose floating-point environment another
// library changed: a library loaded by LD_PRELOAD sets flush-to-zero and
// denormals-are-zero before main, so that the main thread and every thread
// it creates start with them. The seeded digest is that of a run without
// it. 200 calls of 100 follicles reach subnormal thyroglobulin.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "test_support.hpp"

namespace {

using follicle::test::Read_File;

const std::string Program = FOLLICLE_SWEEP_COMMAND;
const std::string Preload = FOLLICLE_FTZ_DAZ_PRELOAD;

TEST(Sweep_Program_Under_Flush_To_Zero, ALibraryThatSetsItLeavesTheSeededDigest) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's runtime must come first among the preloaded libraries";
#endif
    const char* emulator = std::getenv("FOLLICLE_EMULATOR");
    if ((emulator != nullptr && *emulator != '\0') || Program.find("qemu") != std::string::npos) {
        GTEST_SKIP() << "LD_PRELOAD would reach the emulator, not the program";
    }
    follicle::test::Scratch_Dir dir;
    const auto digest = [&](const std::string& variant, const std::string& preload) {
        const std::string command = "cd '" + dir.path() + "' && " + preload + " " + Program + " " + variant +
                                    " --seed 7 --sizes 100:100:1 --repeats 200 --output o.csv > stdout 2> stderr";
        EXPECT_EQ(0, std::system(command.c_str())) << Read_File(dir / "stderr");
        std::smatch m;
        const std::string rows = Read_File(dir / "o.csv");
        EXPECT_TRUE(std::regex_search(rows, m, std::regex(",(0x[0-9a-f]{16}),yes"))) << rows;
        return m.empty() ? std::string() : m[1].str();
    };
    for (const char* variant : {"--path auto", "--path plain", "--threads 2"}) {
        SCOPED_TRACE(variant);
        const std::string expected = digest(variant, "");
        EXPECT_EQ(expected, digest(variant, "LD_PRELOAD='" + Preload + "'"));
        // the library was loaded and set both
        EXPECT_NE(std::string::npos, Read_File(dir / "stderr").find("denormals-are-zero set\n"))
            << Read_File(dir / "stderr");
        // and an inexact trap it unmasks reaches neither the library nor the program's own figures
        EXPECT_EQ(expected, digest(variant, "FTZ_DAZ_PRELOAD_TRAP_INEXACT=1 LD_PRELOAD='" + Preload + "'"));
    }
}

} // namespace
