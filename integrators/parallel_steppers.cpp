#include "integrators/parallel_steppers.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "integrators/follicle_loop.hpp"
#include "integrators/vector_paths.hpp"

namespace follicle {

int Usable_Cpus() {
    // A fixed cpu_set_t holds 1024 CPUs, and the call fails with EINVAL on a
    // machine with more: grow the set until the kernel's mask fits.
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) {
            break;
        }
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        const int result = sched_getaffinity(0, size, set);
        const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
        const int error = errno;
        CPU_FREE(set);
        if (result == 0) {
            return std::max(1, count);
        }
        if (error != EINVAL) {
            break;
        }
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(std::min<long>(online, 1 << 20)) : 1;
}

namespace {

thread_local int last_team = 1;

int Team_Size() {
#ifdef _OPENMP
    return omp_get_num_threads();
#else
    return 1;
#endif
}

} // namespace

void Step_In_Parallel(Stepper step, int block_follicles, int threads, float N, float* I, float* Tg_Free,
                      float* Tg_Iod, float* T4, float* Diam, int steps, const float* Stim) {
    last_team = 1;
    if (steps < 2) {
        return;
    }
    const std::int64_t count = Follicle_Count(N);
    if (count == 0) {
        return;
    }
    const int cpus = Usable_Cpus();
    threads = threads < 1 ? cpus : std::min(threads, cpus);
    // Several chunks per thread, so that a thread on a slower or busier CPU
    // takes fewer of them; each a whole number of blocks, at most 2^20
    // follicles, so that its length is exact as a float. Where the chunks
    // fall changes no result, so they follow the team actually run.
    const std::int64_t block = std::max(1, block_follicles);
    const std::int64_t wanted = std::max<std::int64_t>(1, count / (8 * static_cast<std::int64_t>(threads)));
    const std::int64_t largest = std::max(block, (std::int64_t{1} << 20) / block * block);
    const std::int64_t chunk = std::min((wanted + block - 1) / block * block, largest);
    const std::int64_t chunks = (count + chunk - 1) / chunk;
    const int team = static_cast<int>(std::min<std::int64_t>(threads, chunks));
    int formed = 1;
#pragma omp parallel num_threads(team)
    {
        // the team as OpenMP formed it, which its limits may make smaller
#pragma omp single nowait
        formed = Team_Size();
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t c = 0; c < chunks; ++c) {
            const std::int64_t at = c * chunk;
            const std::int64_t length = std::min(chunk, count - at);
            step(static_cast<float>(length), I + at, Tg_Free + at, Tg_Iod + at, T4 + at, Diam + at, steps,
                 Stim + at);
        }
    }
    last_team = formed;
}

int Last_Parallel_Team() {
    return last_team;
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
