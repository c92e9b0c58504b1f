// Throughput of the steppers and of the start-value routines: the automatic
// choice, every vector path this processor runs, and the plain steppers
// beside them, so that every speed-up is a ratio measured in one run.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_population.hpp"
#include "integrators/vector_paths.hpp"

namespace {

using namespace follicle;
using namespace follicle::bench;

void BM_Stepper(benchmark::State& state, Stepper step) {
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

// BM_Step_RK4/<size> is the automatic choice, BM_Step_RK4/<path>/<size> one
// path, BM_Step_RK4_Plain/<size> the plain stepper; the same for Euler.
void Register_Steppers(const std::string& name, Stepper automatic, Stepper plain, Stepper Vector_Path::*on_path) {
    benchmark::RegisterBenchmark(name.c_str(), BM_Stepper, automatic)->Apply(Sizes);
    for (const Vector_Path& path : Vector_Paths()) {
        if (path.supported) {
            benchmark::RegisterBenchmark((name + "/" + path.name).c_str(), BM_Stepper, path.*on_path)->Apply(Sizes);
        }
    }
    benchmark::RegisterBenchmark((name + "_Plain").c_str(), BM_Stepper, plain)->Apply(Sizes);
}

} // namespace

int main(int argc, char** argv) {
    const Vector_Path& automatic = Automatic_Vector_Path();
    benchmark::AddCustomContext("vector_path", automatic.name);
    benchmark::AddCustomContext("vector_lanes", std::to_string(automatic.lanes));
    benchmark::AddCustomContext("block_vectors", std::to_string(automatic.block_vectors));
    benchmark::AddCustomContext("block_follicles", std::to_string(automatic.lanes * automatic.block_vectors));
    std::string supported;
    for (const Vector_Path& path : Vector_Paths()) {
        if (path.supported) {
            supported += (supported.empty() ? "" : " ") + std::string(path.name);
        }
    }
    benchmark::AddCustomContext("vector_paths_supported", supported);

    Register_Steppers("BM_Step_RK4", Step_RK4, Step_RK4_Plain, &Vector_Path::rk4);
    Register_Steppers("BM_Step_Euler", Step_Euler, Step_Euler_Plain, &Vector_Path::euler);
    benchmark::RegisterBenchmark("BM_Init_State", BM_Init_State)->Apply(Sizes);
    benchmark::RegisterBenchmark("BM_Generate_Diam", BM_Generate_Diam)->Apply(Sizes);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
