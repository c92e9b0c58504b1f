// How the fast steppers' speed depends on the number of hardware vectors per
// block: the schemes instantiated for 1 to 4 vectors, measured side by side
// in one run, beside the floor that the Runge-Kutta step's operations set.
// Used to choose FOLLICLE_BLOCK_VECTORS for a target.
#include <benchmark/benchmark.h>

#include "bench/bench_population.hpp"
#include "bench/operation_floor.hpp"
#include "integrators/euler_scheme.hpp"
#include "integrators/follicle_loop.hpp"
#include "integrators/rk4_scheme.hpp"

namespace {

using namespace follicle;
using namespace follicle::bench;

template <class Scheme, int K>
void Blocks_Of(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
               const float* Stim) {
    Advance_In_Blocks<Scheme, Native_Floats, K>(N, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim);
}

template <class Scheme, int K>
void BM_Block(benchmark::State& state) {
    Bench_Population p(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        p.Advance(state, Blocks_Of<Scheme, K>);
        benchmark::ClobberMemory();
    }
    Per_Follicle_Counters(state, p.N, Bench_Steps - 1);
}

// The same work as one Runge-Kutta step of a vector of follicles, without
// the dependencies between the operations: the least time the stepper can
// take on this core. time_per_follicle is per follicle and call (9 steps).
void BM_Operation_Floor(benchmark::State& state) {
    const long rounds = 100000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Operation_Floor(rounds));
    }
    state.counters["time_per_follicle"] = benchmark::Counter(
        static_cast<double>(rounds) * Vector_Lanes / (Bench_Steps - 1),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Size(benchmark::internal::Benchmark* b) {
    Timed_Like_The_Program(b->Arg(200000));
}

BENCHMARK(BM_Operation_Floor)->Apply(Timed_Like_The_Program);
BENCHMARK(BM_Block<RK4_Scheme, 1>)->Apply(Size);
BENCHMARK(BM_Block<RK4_Scheme, 2>)->Apply(Size);
BENCHMARK(BM_Block<RK4_Scheme, 3>)->Apply(Size);
BENCHMARK(BM_Block<RK4_Scheme, 4>)->Apply(Size);
BENCHMARK(BM_Block<Euler_Scheme, 1>)->Apply(Size);
BENCHMARK(BM_Block<Euler_Scheme, 2>)->Apply(Size);
BENCHMARK(BM_Block<Euler_Scheme, 3>)->Apply(Size);
BENCHMARK(BM_Block<Euler_Scheme, 4>)->Apply(Size);

} // namespace

BENCHMARK_MAIN();
