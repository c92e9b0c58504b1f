// Throughput of the steppers and of the start-value routines. The plain
// steppers run beside the fast ones, so every speed-up is a ratio measured
// in one run.
#include <benchmark/benchmark.h>

#include "bench/bench_population.hpp"

namespace {

using namespace follicle;
using namespace follicle::bench;

template <Stepper step>
void BM_Stepper(benchmark::State& state) {
    Bench_Population p(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        p.Advance(state, step);
        benchmark::ClobberMemory();
    }
    Per_Follicle_Counters(state, p.N, Bench_Steps - 1);
}

void BM_Init_State(benchmark::State& state) {
    Bench_Population p(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Init_State(p.Diam(), p.N, p.I(), p.Tg_Free(), p.Tg_Iod(), p.T4());
        benchmark::ClobberMemory();
    }
    Per_Follicle_Counters(state, p.N, 1);
}

void BM_Generate_Diam(benchmark::State& state) {
    Bench_Population p(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Generate_Diam(p.Diam(), p.N);
        benchmark::ClobberMemory();
    }
    Per_Follicle_Counters(state, p.N, 1);
}

void Sizes(benchmark::internal::Benchmark* b) {
    Timed_Like_The_Program(b->Arg(100000)->Arg(2000000));
}

BENCHMARK(BM_Stepper<Step_RK4>)->Name("BM_Step_RK4")->Apply(Sizes);
BENCHMARK(BM_Stepper<Step_RK4_Plain>)->Name("BM_Step_RK4_Plain")->Apply(Sizes);
BENCHMARK(BM_Stepper<Step_Euler>)->Name("BM_Step_Euler")->Apply(Sizes);
BENCHMARK(BM_Stepper<Step_Euler_Plain>)->Name("BM_Step_Euler_Plain")->Apply(Sizes);
BENCHMARK(BM_Init_State)->Apply(Sizes);
BENCHMARK(BM_Generate_Diam)->Apply(Sizes);

} // namespace

BENCHMARK_MAIN();
