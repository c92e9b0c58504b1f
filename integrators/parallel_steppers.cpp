#include "integrators/parallel_steppers.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "integrators/follicle_loop.hpp"
#include "integrators/thread_team.hpp"
#include "integrators/vector_paths.hpp"
#include "model/fp_environment.hpp"

namespace follicle {

namespace {

// Calls use(set, size, bits) with the affinity mask of this process; false
// when the system does not give it. A fixed cpu_set_t holds 1024 CPUs, and
// the call fails with EINVAL on a machine with more: the set grows until
// the kernel's mask fits.
template <class Use>
bool With_Affinity(Use use) {
    for (int bits = 1024; bits <= (1 << 20); bits *= 2) {
        cpu_set_t* set = CPU_ALLOC(bits);
        if (set == nullptr) {
            return false;
        }
        const std::size_t size = CPU_ALLOC_SIZE(bits);
        const int result = sched_getaffinity(0, size, set);
        const int error = errno;
        if (result == 0) {
            use(set, size, bits);
        }
        CPU_FREE(set);
        if (result == 0 || error != EINVAL) {
            return result == 0;
        }
    }
    return false;
}

} // namespace

std::vector<int> Usable_Cpu_List() {
    std::vector<int> list;
    With_Affinity([&](const cpu_set_t* set, std::size_t size, int bits) {
        for (int cpu = 0; cpu < bits; ++cpu) {
            if (CPU_ISSET_S(cpu, size, set)) {
                list.push_back(cpu);
            }
        }
    });
    return list;
}

int Usable_Cpus() {
    int count = 0;
    if (With_Affinity([&](const cpu_set_t* set, std::size_t size, int) { count = CPU_COUNT_S(size, set); })) {
        return std::max(1, count);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(std::min<long>(online, 1 << 20)) : 1;
}

int Parallel_Team(int threads) {
    if (threads == 1) {
        return 1;
    }
    const int cpus = Usable_Cpus();
    return threads < 1 ? cpus : std::min(threads, cpus);
}

std::vector<int> Doubling_Thread_Counts(int cpus) {
    std::vector<int> counts;
    for (int t = 1; t < cpus; t *= 2) {
        counts.push_back(t);
    }
    counts.push_back(std::max(1, cpus));
    return counts;
}

namespace {

thread_local int last_team = 1;

struct Stepper_Call {
    std::int64_t N, claimed;
    Stepper step;
    float *I, *Tg_Free, *Tg_Iod, *T4, *Diam;
    int steps;
    const float* Stim;
};

// Every thread that runs a piece, the caller's too, sets the environment for
// it, whatever a stepper of the caller's left on that thread before.
// The pieces are claimed over the follicles before Last_Piece_Start and one
// block more, which stands for all that follows: so the last piece holds
// them whole.
void Step_Piece(const void* context, std::int64_t begin, std::int64_t end) {
    const Ieee_Environment environment;
    const Stepper_Call& c = *static_cast<const Stepper_Call*>(context);
    if (end == c.claimed) {
        end = c.N;
    }
    c.step(static_cast<float>(end - begin), c.I + begin, c.Tg_Free + begin, c.Tg_Iod + begin, c.T4 + begin,
           c.Diam + begin, c.steps, c.Stim + begin);
}

} // namespace

int Step_Population_Parallel(Stepper step, int block_follicles, int threads, std::int64_t N, float* I,
                             float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps, const float* Stim) {
    last_team = 1;
    if (steps < 2 || N <= 0 || N > Largest_Array_Count) {
        return last_team;
    }
    threads = Parallel_Team(threads);
    // Pieces of whole blocks, so that every follicle gets the operations of
    // the single-threaded stepper wherever the pieces fall.
    const std::int64_t block = std::max(1, block_follicles);
    const std::int64_t last = Last_Piece_Start(block, N);
    const std::int64_t claimed = std::min(N, last + block);
    const Stepper_Call call{N, claimed, step, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim};
    last_team = Run_In_Pieces(threads, claimed, block, Largest_Stepper_Piece(block), Step_Piece, &call);
    return last_team;
}

void Step_In_Parallel(Stepper step, int block_follicles, int threads, float N, float* I, float* Tg_Free,
                      float* Tg_Iod, float* T4, float* Diam, int steps, const float* Stim) {
    // denormals-are-zero would count a subnormal N as zero
    const Ieee_Environment environment;
    Step_Population_Parallel(step, block_follicles, threads, Follicle_Count(N), I, Tg_Free, Tg_Iod, T4, Diam, steps,
                             Stim);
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
    Step_In_Parallel(path.rk4, path.Block_Follicles(), threads, N, I, Tg_Free, Tg_Iod, T4, Diam, steps,
                     Stim);
}

void Step_Euler_Parallel(int threads, float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam,
                         int steps, const float* Stim) {
    const Vector_Path& path = Automatic_Vector_Path();
    Step_In_Parallel(path.euler, path.Block_Follicles(true), threads, N, I, Tg_Free, Tg_Iod, T4, Diam, steps,
                     Stim);
}

} // namespace follicle
