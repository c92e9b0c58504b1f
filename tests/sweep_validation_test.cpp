// follicle-sweep's validation against faults put into the timed arrays
// through the stepper that the tool accepts in place of its own: a NaN on
// one side only, a value one ulp off in each of the five quantities alone
// (one of them in the last whole block), a wrong first follicle of every
// chunk. Each must fail its size, and the message must name the first
// differing follicle of the sample, its quantity and both values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/sweep_tool.hpp"
#include "integrators/steppers.hpp"
#include "integrators/vector_paths.hpp"
#include "test_support.hpp"

namespace follicle::test {
namespace {

class Sweep_Validation : public testing::Test {
protected:
    void SetUp() override {
        options.repeats = 2;
        options.output = scratch / "rows.csv";
    }
    Scratch_Dir scratch;
    Sweep_Options options;
};

// Faults that the validation must catch, each put into the timed arrays by
// a stepper that runs the real one and then spoils one value. With one
// thread a population below 2^24 is one call, so the last call of a size
// (the warm-up and `repeats` timed calls) is known, and the fault is made
// there, with the value it replaces kept for the message.
int fault_calls = 0, fault_last_call = 0;
std::int64_t fault_at = 0;
float fault_replaced = 0.0f;

void NaN_In_One_Follicle(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                         const float* Stim) {
    Step_RK4(N, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim);
    if (++fault_calls == fault_last_call) {
        fault_replaced = I[fault_at];
        I[fault_at] = std::numeric_limits<float>::quiet_NaN();
    }
}

// Quantity Q alone (0 to 4: I, Tg_Free, Tg_Iod, T4, Diam) one ulp off, so
// that a validation that leaves out any one of them lets its fault through.
template <int Q>
void One_Ulp_Off(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                 const float* Stim) {
    Step_RK4(N, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim);
    if (++fault_calls == fault_last_call) {
        float* const quantity[] = {I, Tg_Free, Tg_Iod, T4, Diam};
        fault_replaced = quantity[Q][fault_at];
        quantity[Q][fault_at] = std::nextafter(fault_replaced, 1e30f);
    }
}

// Every call of the parallel stepper is one chunk: its first follicle is
// spoilt, at every call (I, the first quantity compared, so that what the
// spoilt value does to the others in later calls does not matter).
void Wrong_First_Follicle_Of_Every_Chunk(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam,
                                         int steps, const float* Stim) {
    Step_RK4(N, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim);
    I[0] = I[0] * 2.0f;
}

std::string Printed(float x) {
    char text[48];
    std::snprintf(text, sizeof text, "%a", static_cast<double>(x));
    return text;
}

TEST_F(Sweep_Validation, EachInjectedFaultFailsItsSizeWithTheFirstDifferingFollicleAndQuantityNamed) {
    const Vector_Path& automatic = Automatic_Vector_Path();
    const std::int64_t block = automatic.lanes * automatic.block_vectors;
    // 100003 follicles: the sample's thousand spread over it lie about 100
    // apart, and none of them is the first of the last whole block
    const std::int64_t last_block = (100003 / block - 1) * block;
    struct Fault {
        const char* label;
        Stepper stepper;
        std::int64_t N, at;  // at < 0: the first of every chunk
        int threads;
        const char* quantity;
    };
    const Fault faults[] = {
        {"a NaN where the plain stepper has a number", NaN_In_One_Follicle, 1000, 500, 1, "I"},
        {"I one ulp off", One_Ulp_Off<0>, 1000, 0, 1, "I"},
        {"Tg_Free one ulp off", One_Ulp_Off<1>, 1000, 999, 1, "Tg_Free"},
        {"Tg_Iod one ulp off", One_Ulp_Off<2>, 1000, 250, 1, "Tg_Iod"},
        {"T4 one ulp off, in the last whole block", One_Ulp_Off<3>, 100003, last_block, 1, "T4"},
        {"Diam one ulp off", One_Ulp_Off<4>, 1000, 777, 1, "Diam"},
        {"the first follicle of every chunk", Wrong_First_Follicle_Of_Every_Chunk, 3000, -1, 3, "I"},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.label);
        options.first = options.last = static_cast<int>(f.N);
        options.repeats = 2;
        options.threads = f.threads;
        fault_calls = 0;
        fault_last_call = options.repeats + 1;
        fault_at = f.at;
        std::ostringstream out, err;
        EXPECT_EQ(3, Run_Sweep_Tool(options, out, err, f.stepper)) << err.str();
        const std::string where = "follicle-sweep: N = " + std::to_string(f.N) + ", " + std::to_string(f.threads) +
                                  (f.threads == 1 ? " thread" : " threads") + ": follicle " +
                                  std::to_string(std::max<std::int64_t>(f.at, 0)) +
                                  " differs from the plain stepper: " + f.quantity + " is ";
        if (f.at >= 0) {
            // the plain stepper's value is the one the fault replaced
            const float spoilt = f.stepper == NaN_In_One_Follicle ? std::numeric_limits<float>::quiet_NaN()
                                                                  : std::nextafter(fault_replaced, 1e30f);
            EXPECT_NE(std::string::npos, err.str().find(where + Printed(spoilt) + ", expected " +
                                                        Printed(fault_replaced) + "; this size is invalid\n"))
                << err.str();
        } else {
            EXPECT_TRUE(std::regex_search(
                err.str(), std::regex(where + "0x[0-9a-f.]+p[-+][0-9]+, expected 0x[0-9a-f.]+p[-+][0-9]+; "
                                              "this size is invalid\n")))
                << err.str();
        }
        const std::vector<std::string> rows = Lines_Of(Read_File(options.output));
        ASSERT_EQ(2u, rows.size());
        EXPECT_EQ(",NO", rows[1].substr(rows[1].size() - 3)) << rows[1];
    }
}

} // namespace
} // namespace follicle::test
