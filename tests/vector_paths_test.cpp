// The list of vector paths and the automatic choice.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "integrators/vector_paths.hpp"

namespace follicle::test {
namespace {

TEST(VectorPaths, AreListedWidestFirstWithTheBaselineAlwaysSupported) {
    const auto& paths = Vector_Paths();
    ASSERT_FALSE(paths.empty());
    std::set<std::string> names;
    for (std::size_t k = 0; k < paths.size(); ++k) {
        SCOPED_TRACE(paths[k].name);
        EXPECT_TRUE(names.insert(paths[k].name).second) << "listed twice";
        EXPECT_GE(paths[k].block_vectors, 1);
        EXPECT_NE(nullptr, paths[k].rk4);
        EXPECT_NE(nullptr, paths[k].euler);
        if (k > 0) {
            EXPECT_LT(paths[k].lanes, paths[k - 1].lanes);
        }
    }
    EXPECT_TRUE(paths.back().supported) << "the baseline path runs on every processor of the architecture";
#if defined(__x86_64__)
    ASSERT_EQ(3u, paths.size());
    EXPECT_STREQ("avx512", paths[0].name);
    EXPECT_EQ(16, paths[0].lanes);
    EXPECT_STREQ("avx2", paths[1].name);
    EXPECT_EQ(8, paths[1].lanes);
    EXPECT_STREQ("sse2", paths[2].name);
    EXPECT_EQ(4, paths[2].lanes);
    // a processor with AVX-512 has AVX2
    EXPECT_TRUE(!paths[0].supported || paths[1].supported);
#elif defined(__aarch64__)
    ASSERT_EQ(1u, paths.size());
    EXPECT_STREQ("neon", paths[0].name);
    EXPECT_EQ(4, paths[0].lanes);
#endif
}

TEST(VectorPaths, AutomaticChoiceIsTheWidestSupportedPath) {
    const Vector_Path& chosen = Automatic_Vector_Path();
    EXPECT_TRUE(chosen.supported);
    for (const Vector_Path& path : Vector_Paths()) {
        if (path.supported) {
            EXPECT_STREQ(path.name, chosen.name);
            break;
        }
    }
    EXPECT_EQ(&chosen, &Automatic_Vector_Path()) << "the choice is made once and kept";
    std::cout << "automatic choice on this processor: " << chosen.name << ", " << chosen.lanes << " lanes, "
              << chosen.block_vectors << " vectors per block\n";
}

TEST(VectorPaths, FindNamesOnlyPathsThisProcessorRuns) {
    for (const Vector_Path& path : Vector_Paths()) {
        EXPECT_EQ(path.supported ? &path : nullptr, Find_Vector_Path(path.name)) << path.name;
    }
    for (const char* name : {"", "plain", "auto", "AVX2", "avx"}) {
        EXPECT_EQ(nullptr, Find_Vector_Path(name)) << name;
    }
}

} // namespace
} // namespace follicle::test
