// The compiled diameter relation that users call (model/diameter.hpp): bit
// for bit the relation that the rate tables and every stepper apply.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/diameter.hpp"
#include "model/rates.hpp"
#include "test_support.hpp"

namespace follicle::test {
namespace {

#include "golden_values.inc"

// Both are visible here: the address taken with this type is the compiled
// function, a call with <float> the kernel's template.
float (*const Compiled_Diam_of)(float, float) = &follicle::Diam_of;

TEST(Compiled_Diam_of, IsTheKernelsRelationForGoldenAndAwkwardValues) {
    for (const Rate_Golden& g : Rate_Goldens) {
        SCOPED_TRACE(g.label);
        EXPECT_TRUE(Same_Bits(g.Diam_of, Compiled_Diam_of(g.I, g.Tg_Iod + g.Tg_Free)));
    }
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {0.0f,   -0.0f, 1.0f,         -1.0f,       0x1p-149f, -0x1p-126f, 0x1.fffffep+127f,
                            inf,    -inf,  std::nanf(""), 0.1f,        3.3f,      1e-30f,     -2.5e37f};
    for (const float I : values) {
        for (const float S : values) {
            SCOPED_TRACE(testing::Message() << "I = " << Hex(I) << ", S = " << Hex(S));
            EXPECT_TRUE(Same_Value(follicle::Diam_of<float>(I, S), Compiled_Diam_of(I, S), NaNs::Any_NaN));
        }
    }
}

// After a call, every stepper, on every path, has left each follicle the
// diameter that the compiled relation gives for its new state.
TEST(Compiled_Diam_of, IsTheDiameterEveryStepperLeaves) {
    for (const Scheme scheme : {Scheme::RK4, Scheme::Euler}) {
        for (const Named_Stepper& s : Steppers_Of(scheme)) {
            if (!s.supported) {
                continue;
            }
            SCOPED_TRACE(s.name);
            Guarded_Population p(1001);
            p.Fill_Random(11);
            p.Advance(s.step, 1001.0f, 10);
            for (int i = 0; i < p.size(); ++i) {
                ASSERT_TRUE(Same_Bits(Compiled_Diam_of(p.I()[i], p.Tg_Iod()[i] + p.Tg_Free()[i]), p.Diam()[i]))
                    << "follicle " << i;
            }
        }
    }
}

} // namespace
} // namespace follicle::test
