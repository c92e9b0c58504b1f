/*
 * Fills caller-owned arrays with start values: the diameters come first, because the
 * concentrations are computed from them, while the stimulation level depends on neither.
 */
#include "model/population.hpp"

#include <random>

#include "model/fp_environment.hpp"

namespace follicle {

void Generate_Diam(float* Diam, std::int64_t N) {
    std::random_device rd;
    std::mt19937 gen(rd());
    std::lognormal_distribution<double> X(3.78, 0.305);
    for (std::int64_t i = 0; i < N; ++i) {
        Diam[i] = static_cast<float>(X(gen));
    }
}

void Init_State(const float* Diam, std::int64_t N, float* I, float* Tg_Free, float* Tg_Iod, float* T4) {
    const Ieee_Environment environment;
    for (std::int64_t i = 0; i < N; ++i) {
        // Every concentration is proportional to the diameter: d = 45 gives I = 0.04, Tg_Free =
        // Tg_Iod = 0.6 and T4 = 1, and d = 90 gives twice that.
        const double d = Diam[i];
        // multiply first, then divide: (d x factor) / 45, rounded to single once
        I[i] = static_cast<float>(d * 0.04 / 45.0);
        Tg_Free[i] = static_cast<float>(d * 0.6 / 45.0);
        Tg_Iod[i] = static_cast<float>(d * 0.6 / 45.0);
        T4[i] = static_cast<float>(d * 1.0 / 45.0);
    }
}

void Fill_Stim(float* Stim, std::int64_t N) {
    for (std::int64_t i = 0; i < N; ++i) {
        Stim[i] = 0.96f;
    }
}

} // namespace follicle
