// What the tests know of the vector paths without asking the library: how a
// stepper call groups the follicles, seen from outside, and which paths the
// processor can run, from the operating system or from the emulator's
// settings.
#pragma once

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "integrators/steppers.hpp"
#include "integrators/vector_paths.hpp"

namespace follicle::test {

// How a call grouped the follicles: grouping[i] is true when follicle i was
// loaded after follicle i - 1 had been stored. Follicle i's Stim is made the
// same memory as follicle i - 1's Diam (Stim = Diam - 1, which the steppers'
// contract forbids, and which makes the order visible): all follicles start
// alike with Diam = 0, so a follicle loaded before its predecessor's store
// sees Stim = 0 and ends as follicle 0 does, and one loaded after it sees
// the new, positive diameter and ends otherwise. One step (steps = 2).
// call(N, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim) advances the follicles.
template <class Call>
std::vector<bool> Observed_Grouping(int n, Call call) {
    std::vector<float> I(n, 0.04f), Tg_Free(n, 0.6f), Tg_Iod(n, 0.6f), T4(n, 1.0f);
    std::vector<float> shared(n + 1, 0.0f);  // shared[0]: follicle 0's Stim, never written
    call(static_cast<float>(n), I.data(), Tg_Free.data(), Tg_Iod.data(), T4.data(), shared.data() + 1, 2,
         shared.data());
    std::vector<bool> after(n, false);
    for (int i = 1; i < n; ++i) {
        after[i] = I[i] != I[0];
    }
    return after;
}

inline std::vector<bool> Observed_Grouping(Stepper step, int n) {
    return Observed_Grouping(n, step);
}

// The grouping of a vector path's stepper, whose blocks hold `block`
// follicles, vectors `lanes`: blocks from follicle 0 on, each loaded whole
// before it is stored, but for up to two of the last whole blocks, dropped
// if then the whole vectors left fill blocks of three vectors; those
// blocks of three; then the rest as one group, or one at a time where fewer
// than `worth` follicles are left. Block 1 and lanes 1: one at a time
// throughout.
inline std::vector<bool> Grouping_In_Blocks(int block, int lanes, int n, int worth = 2) {
    const int K = block / lanes, vectors = n / lanes, most = K < 3 ? K : 3;
    int blocks = n / block;
    for (int fewer = 0; K > 3 && fewer <= 2 && fewer <= blocks; ++fewer) {
        if ((vectors - (blocks - fewer) * K) % 3 == 0) {
            blocks -= fewer;
            break;
        }
    }
    const int blocks_end = blocks * block;
    const int threes_end = blocks_end + (n - blocks_end) / (most * lanes) * (most * lanes);
    std::vector<bool> after(n, false);
    for (int i = 1; i < n; ++i) {
        if (i < blocks_end) {
            after[i] = i % block == 0;
        } else if (i < threes_end) {
            after[i] = (i - blocks_end) % (most * lanes) == 0;
        } else {
            after[i] = i == threes_end || n - threes_end < worth;
        }
    }
    return after;
}

// The population sizes at which a grouping is looked at: below, at and
// beyond one vector, one and two whole blocks, and with remainders of whole
// vectors and of follicles.
inline std::vector<int> Grouping_Sizes(int block, int lanes) {
    return {0,         1,         2,           lanes - 1, lanes,         lanes + 1,     block - 1,
            block,     block + 1, block + lanes, 2 * block - 1, 2 * block, 2 * block + 1, 3 * block + block / 2};
}

inline std::set<std::string> Words_Of(const std::string& text) {
    std::set<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) {
        words.insert(w);
    }
    return words;
}

// The processor features that the operating system reports: the "flags"
// (x86) or "Features" (ARM) of the first processor in /proc/cpuinfo. On x86
// they are named as GCC names them, and the kernel leaves out what it does
// not save the registers of.
inline std::set<std::string> Reported_Processor_Features() {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        const std::size_t colon = line.find(':');
        const std::string key = line.substr(0, line.find_first_of(" \t:"));
        if (colon != std::string::npos && (key == "flags" || key == "Features")) {
            return Words_Of(line.substr(colon + 1));
        }
    }
    return {};
}

// The names of the paths of this build that the processor runs, known apart
// from the library: on an emulated processor, FOLLICLE_EXPECTED_PATHS (the
// test presets set it, since /proc/cpuinfo describes the host there);
// otherwise the paths whose features the operating system reports. None
// when the tests run under an emulator that names no paths.
inline std::optional<std::set<std::string>> Expected_Supported_Paths() {
    if (const char* expected = std::getenv("FOLLICLE_EXPECTED_PATHS")) {
        return Words_Of(expected);
    }
    if (const char* emulator = std::getenv("FOLLICLE_EMULATOR"); emulator != nullptr && *emulator != '\0') {
        return std::nullopt;
    }
    const std::set<std::string> reported = Reported_Processor_Features();
    std::set<std::string> paths;
    for (const Vector_Path& path : Vector_Paths()) {
        bool all = true;
        for (const std::string& feature : Words_Of(path.features)) {
            all = all && reported.count(feature) == 1;
        }
        if (all) {
            paths.insert(path.name);
        }
    }
    return paths;
}

// The widest of the expected paths: the one the automatic choice must be.
inline const Vector_Path* Expected_Automatic_Path() {
    const auto expected = Expected_Supported_Paths();
    if (!expected) {
        return nullptr;
    }
    for (const Vector_Path& path : Vector_Paths()) {
        if (expected->count(path.name) == 1) {
            return &path;
        }
    }
    return nullptr;
}

} // namespace follicle::test
