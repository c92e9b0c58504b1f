#include "integrators/parallel_steppers.hpp"

#include <sched.h>

#include <algorithm>
#include <cstdint>

#include "integrators/follicle_loop.hpp"
#include "integrators/vector_paths.hpp"

namespace follicle {

int Usable_Cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return 1;
}

void Step_In_Parallel(Stepper step, int block_follicles, int threads, float N, float* I, float* Tg_Free,
                      float* Tg_Iod, float* T4, float* Diam, int steps, const float* Stim) {
    if (steps < 2) {
        return;
    }
    const std::int64_t count = Follicle_Count(N);
    if (count == 0) {
        return;
    }
    if (threads < 1) {
        threads = Usable_Cpus();
    }
    // Several chunks per thread, so that a thread on a slower or busier CPU
    // takes fewer of them; each a whole number of blocks, at most 2^20
    // follicles, so that its length is exact as a float.
    const std::int64_t block = std::max(1, block_follicles);
    const std::int64_t wanted = std::max<std::int64_t>(1, count / (8 * static_cast<std::int64_t>(threads)));
    const std::int64_t largest = std::max(block, (std::int64_t{1} << 20) / block * block);
    const std::int64_t chunk = std::min((wanted + block - 1) / block * block, largest);
    const std::int64_t chunks = (count + chunk - 1) / chunk;
    const int team = static_cast<int>(std::min<std::int64_t>(threads, chunks));
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
    for (std::int64_t c = 0; c < chunks; ++c) {
        const std::int64_t at = c * chunk;
        const std::int64_t length = std::min(chunk, count - at);
        step(static_cast<float>(length), I + at, Tg_Free + at, Tg_Iod + at, T4 + at, Diam + at, steps, Stim + at);
    }
}

void Step_RK4_Parallel(int threads, float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam,
                       int steps, const float* Stim) {
    const Vector_Path& path = Automatic_Vector_Path();
    Step_In_Parallel(path.rk4, path.lanes * path.block_vectors, threads, N, I, Tg_Free, Tg_Iod, T4, Diam, steps,
                     Stim);
}

void Step_Euler_Parallel(int threads, float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam,
                         int steps, const float* Stim) {
    const Vector_Path& path = Automatic_Vector_Path();
    Step_In_Parallel(path.euler, path.lanes * path.block_vectors, threads, N, I, Tg_Free, Tg_Iod, T4, Diam, steps,
                     Stim);
}

} // namespace follicle
