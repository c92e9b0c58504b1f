#include "integrators/parallel_steppers.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "integrators/follicle_loop.hpp"
#include "integrators/thread_team.hpp"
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

struct Stepper_Call {
    Stepper step;
    float *I, *Tg_Free, *Tg_Iod, *T4, *Diam;
    int steps;
    const float* Stim;
};

void Step_Piece(const void* context, std::int64_t begin, std::int64_t end) {
    const Stepper_Call& c = *static_cast<const Stepper_Call*>(context);
    c.step(static_cast<float>(end - begin), c.I + begin, c.Tg_Free + begin, c.Tg_Iod + begin, c.T4 + begin,
           c.Diam + begin, c.steps, c.Stim + begin);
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
    // Pieces of whole blocks, so that every follicle gets the operations of
    // the single-threaded stepper wherever the pieces fall.
    const std::int64_t block = std::max(1, block_follicles);
    const Stepper_Call call{step, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim};
    last_team = Run_In_Pieces(threads, count, block, Largest_Stepper_Piece(block), Step_Piece, &call);
}

int Last_Parallel_Team() {
    return last_team;
}

const char* Parallel_Thread_Binding() {
    return "none";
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
