// Helpers shared by the tests: bitwise float comparison, the golden tables'
// row types, a scratch directory, and a population with guard elements
// around every array.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>

#include "driver/sweep_options.hpp"
#include "integrators/steppers.hpp"
#include "integrators/vector_paths.hpp"

namespace follicle::test {

// A stepper that its validation must refuse: the automatic one, then the
// last follicle of its population one higher in T4, in a process where
// wrong_here is true.
inline bool wrong_here = true;
inline void Wrong_Last_Follicle(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                                const float* Stim) {
    Step_RK4(N, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim);
    if (wrong_here && N >= 1) {
        T4[static_cast<std::int64_t>(N) - 1] += 1.0f;
    }
}

// The sweeps' fixtures: sizes 1000, 2000 and 3000, their CSV and JSON in dir.
inline Sweep_Options Three_Sizes(const std::string& dir, int repeats) {
    Sweep_Options options;
    options.first = 1000;
    options.last = 3001;
    options.increment = 1000;
    options.repeats = repeats;
    options.output = dir + "/rows.csv";
    options.json = dir + "/rows.json";
    return options;
}

inline std::uint32_t Bits(float x) {
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline float From_Bits(std::uint32_t u) {
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

inline std::vector<std::string> Lines_Of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The text of standard error without the warnings about other work on the
// machine, which depend on what else runs, not on the program.
inline std::string Without_Load_Warnings(const std::string& err) {
    std::string kept;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.find("warning: the load average") == std::string::npos) {
            kept += line + "\n";
        }
    }
    return kept;
}

inline std::string Read_File(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string Hex(float x) {
    char text[64];
    std::snprintf(text, sizeof text, "%a (bits %08x)", static_cast<double>(x), Bits(x));
    return text;
}

// Bitwise equality: tells -0.0 from 0.0 and compares NaNs by payload.
inline testing::AssertionResult Same_Bits(float expected, float actual) {
    if (Bits(expected) == Bits(actual)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "expected " << Hex(expected) << ", got " << Hex(actual);
}

struct Rate_Golden {
    const char* label;
    float Stim, I, Tg_Free, Tg_Iod, T4, Diam;
    float dI, dTg_Iod, dTg_Free, dT4, Diam_of;
};

// State order: I, Tg_Free, Tg_Iod, T4, Diam.
struct Step_Golden {
    const char* label;
    int steps;
    float Stim;
    float before[5];
    float after[5];
};

// A stepper under test: the automatic Step_RK4 or Step_Euler, the same
// scheme on one vector path, or its plain form.
struct Named_Stepper {
    std::string name;  // a valid test name: Step_RK4, Step_RK4_avx2, Step_RK4_Plain, ...
    Stepper step;
    int block;         // follicles that advance together: lanes x vectors per block, 1 for the plain form
    bool supported;    // false for a path that this processor cannot run
};
inline void PrintTo(const Named_Stepper& s, std::ostream* os) {
    *os << s.name;
}

enum class Scheme { RK4, Euler };

inline Stepper Plain_Stepper(Scheme scheme) {
    return scheme == Scheme::RK4 ? Step_RK4_Plain : Step_Euler_Plain;
}

// Every vector path of the build, supported by this processor or not, so
// that a path the processor lacks shows up as skipped rather than missing.
inline std::vector<Named_Stepper> Path_Steppers(Scheme scheme) {
    const std::string base = scheme == Scheme::RK4 ? "Step_RK4_" : "Step_Euler_";
    std::vector<Named_Stepper> list;
    for (const Vector_Path& path : Vector_Paths()) {
        list.push_back({base + path.name, scheme == Scheme::RK4 ? path.rk4 : path.euler,
                        path.Block_Follicles(scheme == Scheme::Euler), path.supported});
    }
    return list;
}

// The automatic stepper, every path, and the plain form of one scheme.
inline std::vector<Named_Stepper> Steppers_Of(Scheme scheme) {
    const Vector_Path& automatic = Automatic_Vector_Path();
    const bool rk4 = scheme == Scheme::RK4;
    std::vector<Named_Stepper> list{
        {rk4 ? "Step_RK4" : "Step_Euler", rk4 ? Step_RK4 : Step_Euler, automatic.Block_Follicles(!rk4),
         true}};
    for (const Named_Stepper& s : Path_Steppers(scheme)) {
        list.push_back(s);
    }
    list.push_back({rk4 ? "Step_RK4_Plain" : "Step_Euler_Plain", Plain_Stepper(scheme), 1, true});
    return list;
}

inline std::string Stepper_Name(const testing::TestParamInfo<Named_Stepper>& info) {
    return info.param.name;
}

// A test over the steppers that skips a path the processor cannot run.
class Stepper_Test : public testing::TestWithParam<Named_Stepper> {
protected:
    void SetUp() override {
        if (!GetParam().supported) {
            GTEST_SKIP() << "this processor cannot run " << GetParam().name;
        }
    }
};

// A scratch directory, removed with its contents at the end of a test.
class Scratch_Dir {
public:
    Scratch_Dir() {
        char pattern[] = "/tmp/follicle-test-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "cannot create a scratch directory");
        }
        path_ = pattern;
    }
    ~Scratch_Dir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Six arrays of n follicles with guard elements on both sides, so that a
// stepper writing outside [0, n) is caught.
class Guarded_Population {
public:
    static constexpr int Guard = 16;
    static constexpr int Arrays = 6;  // I, Tg_Free, Tg_Iod, T4, Diam, Stim
    static constexpr float Guard_Value = -0x1.234566p+100f;  // a value no step produces from these states

    explicit Guarded_Population(int n) : n_(n), storage_(Arrays, std::vector<float>(n + 2 * Guard)) {
        for (auto& a : storage_) {
            for (auto& x : a) {
                x = Guard_Value;
            }
        }
    }

    float* I() { return at(0); }
    float* Tg_Free() { return at(1); }
    float* Tg_Iod() { return at(2); }
    float* T4() { return at(3); }
    float* Diam() { return at(4); }
    float* Stim() { return at(5); }
    float* array(int k) { return at(k); }

    void Set(int i, float Stim, const float (&state)[5]) {
        for (int k = 0; k < 5; ++k) {
            array(k)[i] = state[k];
        }
        this->Stim()[i] = Stim;
    }

    // Random states, mostly of the model's range.
    void Fill_Random(std::uint32_t seed) {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<float> conc(0.0f, 3.0f), diam(5.0f, 120.0f), stim(0.0f, 1.0f);
        for (int i = 0; i < n_; ++i) {
            I()[i] = conc(gen);
            Tg_Free()[i] = conc(gen);
            Tg_Iod()[i] = conc(gen);
            T4()[i] = conc(gen);
            Diam()[i] = diam(gen);
            Stim()[i] = stim(gen);
        }
    }

    void Advance(Stepper step, float N, int steps) {
        step(N, I(), Tg_Free(), Tg_Iod(), T4(), Diam(), steps, Stim());
    }

    // Every element of every array, guards included.
    const std::vector<std::vector<float>>& Everything() const { return storage_; }
    int size() const { return n_; }

private:
    float* at(int k) { return storage_[k].data() + Guard; }
    int n_;
    std::vector<std::vector<float>> storage_;
};

// Which NaN an operation returns when several of its operands are NaN is
// not fixed by IEEE 754; x86 returns the first operand's, and a compiler may
// swap the operands of a commutative operation. So the sign and payload of a
// NaN are not part of the results: Any_NaN lets a NaN match any NaN, while
// every other value must match bit for bit.
enum class NaNs { Bitwise, Any_NaN };

inline bool Same_Value(float a, float b, NaNs nans) {
    return Bits(a) == Bits(b) || (nans == NaNs::Any_NaN && std::isnan(a) && std::isnan(b));
}

// Compares two populations element by element, guards included.
inline testing::AssertionResult Same_Arrays(const Guarded_Population& expected, const Guarded_Population& actual,
                                            NaNs nans = NaNs::Bitwise) {
    const auto& a = expected.Everything();
    const auto& b = actual.Everything();
    for (std::size_t k = 0; k < a.size(); ++k) {
        for (std::size_t j = 0; j < a[k].size(); ++j) {
            if (!Same_Value(a[k][j], b[k][j], nans)) {
                return testing::AssertionFailure()
                       << "array " << k << " element " << static_cast<long>(j) - Guarded_Population::Guard
                       << ": expected " << Hex(a[k][j]) << ", got " << Hex(b[k][j]);
            }
        }
    }
    return testing::AssertionSuccess();
}

} // namespace follicle::test
