// The list of vector paths, the processor check and the automatic choice,
// each against what is known apart from the library: the documented paths,
// the processor as the operating system (or the emulator's preset) describes
// it, and how a call actually groups the follicles.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "integrators/euler_scheme.hpp"
#include "integrators/path_support.hpp"
#include "integrators/rk4_scheme.hpp"
#include "integrators/vector_paths.hpp"
#include "path_observation.hpp"
#include "test_support.hpp"

namespace follicle::test {
namespace {

// What the README's table says of each path, where a build has it.
struct Documented_Path {
    const char* name;
    int lanes;
    const char* features;
};
const Documented_Path Documented[] = {
    {"avx512", 16, "avx512f avx512dq"}, {"avx2", 8, "avx2"}, {"sse2", 4, ""}, {"neon", 4, ""}, {"generic", 4, ""},
};

// The path that runs on every processor of the architecture the compiler
// targets: the C++ side of the fact from which CMake chose the paths.
const char* Baseline_Path_Of_This_Compiler() {
#if defined(FOLLICLE_GENERIC_ONLY_BUILD)
    return "generic";
#elif defined(__x86_64__)
    return "sse2";
#elif defined(__aarch64__)
    return "neon";
#else
    return "generic";
#endif
}

TEST(VectorPaths, AreTheBuildsPathsWidestFirstAsDocumented) {
    const auto& paths = Vector_Paths();
    std::string names;
    for (const Vector_Path& path : paths) {
        names += (names.empty() ? "" : " ") + std::string(path.name);
    }
    EXPECT_EQ(FOLLICLE_BUILD_VECTOR_PATHS, names) << "the paths that CMake chose for this build";
    ASSERT_FALSE(paths.empty());
    EXPECT_STREQ(Baseline_Path_Of_This_Compiler(), paths.back().name);
    EXPECT_STREQ("", paths.back().features) << "the last path runs on every processor of its architecture";
    for (std::size_t k = 0; k < paths.size(); ++k) {
        SCOPED_TRACE(paths[k].name);
        if (k > 0) {
            EXPECT_LE(paths[k].lanes, paths[k - 1].lanes) << "widest first";
        }
        for (const Documented_Path& d : Documented) {
            if (paths[k].name == std::string_view(d.name)) {
                EXPECT_EQ(d.lanes, paths[k].lanes);
                EXPECT_STREQ(d.features, paths[k].features);
            }
        }
    }
}

// A processor made up for the check: it has the features listed here.
std::set<std::string> made_up_features;
bool Made_Up_Processor_Has(std::string_view feature) {
    return made_up_features.count(std::string(feature)) == 1;
}

TEST(VectorPaths, RunWhereTheProcessorHasEveryFeatureTheyNeedAndNowhereElse) {
    for (const Vector_Path& path : Vector_Paths()) {
        SCOPED_TRACE(path.name);
        const std::set<std::string> needed = Words_Of(path.features);
        made_up_features = needed;
        EXPECT_TRUE(Runs_With(path, Made_Up_Processor_Has)) << "with all it needs";
        made_up_features.insert("sse4.2");
        EXPECT_TRUE(Runs_With(path, Made_Up_Processor_Has)) << "with more";
        for (const std::string& missing : needed) {
            made_up_features = needed;
            made_up_features.erase(missing);
            EXPECT_FALSE(Runs_With(path, Made_Up_Processor_Has)) << "without " << missing;
        }
        made_up_features.clear();
        EXPECT_EQ(needed.empty(), Runs_With(path, Made_Up_Processor_Has)) << "with none";
    }
    const Vector_Path two = {"two", 4, 1, false, nullptr, nullptr, "avx512f avx512dq", 1};
    made_up_features = {"avx512f"};
    EXPECT_FALSE(Runs_With(two, Made_Up_Processor_Has)) << "AVX-512 F without DQ";
    made_up_features = {"avx512dq"};
    EXPECT_FALSE(Runs_With(two, Made_Up_Processor_Has)) << "AVX-512 DQ without F";
}

// The automatic choice as the dispatch makes it, for processors made up
// here whatever this one is: the widest path they run, the baseline when
// they run no other.
// A block's follicles, the figure the sweep reports as block_follicles: lanes
// times the vectors of the scheme's own block.
TEST(VectorPaths, ABlockHoldsTheLanesTimesTheVectorsOfItsSchemesBlock) {
    const Vector_Path made_up = {"made_up", 8, 5, false, nullptr, nullptr, "", 3};
    EXPECT_EQ(40, made_up.Block_Follicles());
    EXPECT_EQ(40, made_up.Block_Follicles(false));
    EXPECT_EQ(24, made_up.Block_Follicles(true));
}

TEST(VectorPaths, TheChoiceForAMadeUpProcessorIsTheWidestPathItRuns) {
    const std::vector<Vector_Path> x86 = {{"avx512", 16, 1, false, nullptr, nullptr, "avx512f avx512dq", 1},
                                          {"avx2", 8, 1, false, nullptr, nullptr, "avx2", 1},
                                          {"sse2", 4, 1, false, nullptr, nullptr, "", 1}};
    const struct {
        std::set<std::string> features;
        const char* chosen;
    } cases[] = {
        {{"avx512f", "avx512dq", "avx2"}, "avx512"},
        {{"avx512f", "avx2"}, "avx2"},  // AVX-512 F without DQ
        {{"avx512dq", "avx512f"}, "avx512"},
        {{"avx2", "sse4.2"}, "avx2"},
        {{"sse4.2"}, "sse2"},
        {{}, "sse2"},
    };
    for (const auto& c : cases) {
        made_up_features = c.features;
        EXPECT_STREQ(c.chosen, Widest_Path_With(x86, Made_Up_Processor_Has).name)
            << "with " << c.features.size() << " features, " << (c.features.empty() ? "" : *c.features.begin());
    }
    // this build's own paths: a processor with every feature takes the
    // first, one with none the baseline, whatever this processor has
    std::set<std::string> every;
    for (const Vector_Path& path : Vector_Paths()) {
        for (const std::string& feature : Words_Of(path.features)) {
            every.insert(feature);
        }
    }
    made_up_features = every;
    EXPECT_STREQ(Vector_Paths().front().name, Widest_Path_With(Vector_Paths(), Made_Up_Processor_Has).name);
    made_up_features.clear();
    EXPECT_STREQ(Vector_Paths().back().name, Widest_Path_With(Vector_Paths(), Made_Up_Processor_Has).name);
}

TEST(VectorPaths, SupportedAreThePathsThisProcessorRuns) {
    const auto expected = Expected_Supported_Paths();
    if (!expected) {
        GTEST_SKIP() << "an emulated processor that FOLLICLE_EXPECTED_PATHS does not describe";
    }
    std::set<std::string> supported;
    for (const Vector_Path& path : Vector_Paths()) {
        if (path.supported) {
            supported.insert(path.name);
        }
    }
    EXPECT_EQ(*expected, supported);
}

TEST(VectorPaths, FindNamesOnlyPathsThisProcessorRuns) {
    for (const Vector_Path& path : Vector_Paths()) {
        EXPECT_EQ(path.supported ? &path : nullptr, Find_Vector_Path(path.name)) << path.name;
    }
    for (const char* name : {"", "plain", "auto", "AVX2", "avx9", "scalar"}) {
        EXPECT_EQ(nullptr, Find_Vector_Path(name)) << name;
    }
}

std::string Text_Of(const std::vector<bool>& grouping) {
    std::string s;
    for (bool b : grouping) {
        s += b ? '+' : '.';
    }
    return s;
}

// Each path's steppers advance whole blocks of lanes x block_vectors
// follicles, the last whole block included, then the whole vectors left
// together and the last follicles together; the plain steppers go one at a
// time throughout.
TEST(VectorPaths, EveryStepperGroupsTheFolliclesInItsOwnBlocks) {
    struct Observed {
        std::string name;
        Stepper step;
        int block, lanes, worth;
    };
    constexpr int rk4_worth = RK4_Scheme::Follicles_Worth_A_Vector, euler_worth = Euler_Scheme::Follicles_Worth_A_Vector;
    std::vector<Observed> steppers = {{"Step_RK4_Plain", Step_RK4_Plain, 1, 1, 1},
                                      {"Step_Euler_Plain", Step_Euler_Plain, 1, 1, 1}};
    for (const Vector_Path& path : Vector_Paths()) {
        if (path.supported) {
            steppers.push_back(
                {std::string(path.name) + " rk4", path.rk4, path.Block_Follicles(), path.lanes, rk4_worth});
            steppers.push_back(
                {std::string(path.name) + " euler", path.euler, path.Block_Follicles(true), path.lanes, euler_worth});
        }
    }
    for (const Observed& s : steppers) {
        for (int n : Grouping_Sizes(std::max(s.block, 2), std::max(s.lanes, 2))) {
            SCOPED_TRACE(testing::Message() << s.name << ", N = " << n);
            EXPECT_EQ(Text_Of(Grouping_In_Blocks(s.block, s.lanes, n, s.worth)), Text_Of(Observed_Grouping(s.step, n)));
        }
    }
}

// Step_RK4 and Step_Euler take the widest path that this processor runs,
// as the processor's description says, whatever the library's list says.
TEST(VectorPaths, TheAutomaticSteppersTakeTheWidestPathThisProcessorRuns) {
    const Vector_Path* expected = Expected_Automatic_Path();
    if (expected == nullptr) {
        GTEST_SKIP() << "an emulated processor that FOLLICLE_EXPECTED_PATHS does not describe";
    }
    EXPECT_STREQ(expected->name, Automatic_Vector_Path().name);
    const int block = expected->Block_Follicles(), euler_block = expected->Block_Follicles(true);
    const int lanes = expected->lanes;
    for (int n : Grouping_Sizes(std::max(block, euler_block), lanes)) {
        SCOPED_TRACE(testing::Message() << expected->name << ", N = " << n);
        EXPECT_EQ(Text_Of(Grouping_In_Blocks(block, lanes, n, RK4_Scheme::Follicles_Worth_A_Vector)),
                  Text_Of(Observed_Grouping(Step_RK4, n)))
            << "Step_RK4";
        EXPECT_EQ(Text_Of(Grouping_In_Blocks(euler_block, lanes, n, Euler_Scheme::Follicles_Worth_A_Vector)),
                  Text_Of(Observed_Grouping(Step_Euler, n)))
            << "Step_Euler";
    }
    std::cout << "automatic choice on this processor: " << expected->name << ", " << expected->lanes
              << " lanes, " << expected->block_vectors << " vectors per block (Euler " << expected->euler_block_vectors
              << ")\n";
}

} // namespace
} // namespace follicle::test
