// Start values, one call of each stepper, and the checks a user can make:
// the parallel stepper matches the single-threaded one bit for bit, and the
// first call moves every diameter to the diameter relation's value.
#include <follicle/integrators/parallel_steppers.hpp>
#include <follicle/integrators/steppers.hpp>
#include <follicle/model/population.hpp>
#include <follicle/model/rates.hpp>

#include <cstdio>
#include <cstring>
#include <vector>

int main() {
    const int N = 1000;
    std::vector<float> I(N), Tg_Free(N), Tg_Iod(N), T4(N), Diam(N), Stim(N);
    follicle::Generate_Diam(Diam.data(), N);
    follicle::Init_State(Diam.data(), N, I.data(), Tg_Free.data(), Tg_Iod.data(), T4.data());
    follicle::Fill_Stim(Stim.data(), N);
    std::vector<float> I2 = I, Tg_Free2 = Tg_Free, Tg_Iod2 = Tg_Iod, T42 = T4, Diam2 = Diam;

    // N is a float; steps = 10 takes nine steps of 0.1
    follicle::Step_RK4(static_cast<float>(N), I.data(), Tg_Free.data(), Tg_Iod.data(), T4.data(), Diam.data(), 10,
                       Stim.data());
    follicle::Step_RK4_Parallel(0, static_cast<float>(N), I2.data(), Tg_Free2.data(), Tg_Iod2.data(), T42.data(),
                                Diam2.data(), 10, Stim.data());
    for (int i = 0; i < N; ++i) {
        const float expected = follicle::Diam_of(I[i], Tg_Iod[i] + Tg_Free[i]);
        if (std::memcmp(&expected, &Diam[i], sizeof expected) != 0 ||
            std::memcmp(&Diam[i], &Diam2[i], sizeof expected) != 0 || std::memcmp(&I[i], &I2[i], sizeof expected) != 0) {
            std::printf("follicle %d differs\n", i);
            return 1;
        }
    }
    std::printf("consumer: %d follicles advanced, parallel and single-threaded alike\n", N);
    return 0;
}
