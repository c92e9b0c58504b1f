// How the fast steppers' speed depends on the number of hardware vectors per
// block, on every vector path this processor runs: the schemes instantiated
// for 1 to 6 vectors, measured side by side in one run beside the path's
// operation floor. Used to choose each path's block width
// (integrators/vector_path.cpp).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_population.hpp"
#include "bench/block_width_kernels.hpp"
#include "bench/operation_floor.hpp"
#include "integrators/vector_paths.hpp"

namespace {

using namespace follicle;
using namespace follicle::bench;

// The emitted instructions of one step of one vector without their
// dependencies: the least time the stepper can take on this core, in the
// steppers' counters.
void BM_Operation_Floor(benchmark::State& state, const Operation_Floor* floor) {
    const long rounds = 20000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(floor->run(rounds));
    }
    Follicle_Step_Counters(state, static_cast<double>(rounds) * floor->lanes, Steps_Per_Call - 1);
}

struct Path_Benchmarks {
    const Block_Width_Kernels* rk4;
    const Block_Width_Kernels* euler;
    const Operation_Floor* floor;
};

Path_Benchmarks Benchmarks_Of(const std::string& path) {
#define FOLLICLE_PATH_BENCHMARKS(name)                                                                  \
    if (path == #name) {                                                                                \
        return {&Block_Width_RK4_Kernels_##name, &Block_Width_Euler_Kernels_##name, &Operation_Floor_##name}; \
    }
    FOLLICLE_FOR_EACH_VECTOR_PATH(FOLLICLE_PATH_BENCHMARKS)
#undef FOLLICLE_PATH_BENCHMARKS
    return {nullptr, nullptr, nullptr};
}

} // namespace

// BM_Operation_Floor/<path>, BM_Block_RK4/<path>/<vectors per block>/<size>
int main(int argc, char** argv) {
    for (const Vector_Path& path : Vector_Paths()) {
        const auto [rk4, euler, floor] = Benchmarks_Of(path.name);
        if (!path.supported || rk4 == nullptr) {
            continue;
        }
        benchmark::RegisterBenchmark(("BM_Operation_Floor/" + std::string(path.name)).c_str(), BM_Operation_Floor,
                                     floor)
            ->Apply(Timed_Like_The_Program);
        benchmark::AddCustomContext(
            "step_instructions_" + std::string(path.name),
            "divps " + std::to_string(floor->div_ps) + ", divpd " + std::to_string(floor->div_pd) + ", mulps " +
                std::to_string(floor->mul_ps) + ", add/sub ps " + std::to_string(floor->add_ps) + ", add/sub pd " +
                std::to_string(floor->add_pd) + ", widen " + std::to_string(floor->widen) + ", narrow " +
                std::to_string(floor->narrow) + ", all " + std::to_string(floor->instructions));
        for (int K = 1; K <= Max_Block_Vectors; ++K) {
            const std::string width = "/" + std::string(path.name) + "/" + std::to_string(K);
            benchmark::RegisterBenchmark(("BM_Block_RK4" + width).c_str(), BM_Stepper, rk4->step[K - 1])
                ->Arg(200000)
                ->Apply(Timed_Like_The_Program);
            benchmark::RegisterBenchmark(("BM_Block_Euler" + width).c_str(), BM_Stepper, euler->step[K - 1])
                ->Arg(200000)
                ->Apply(Timed_Like_The_Program);
        }
    }
    benchmark::AddCustomContext("default_block_vectors", [] {
        std::string s;
        for (const Vector_Path& path : Vector_Paths()) {
            s += (s.empty() ? "" : " ") + std::string(path.name) + "=" + std::to_string(path.block_vectors);
        }
        return s;
    }());
    return Run_Benchmarks(argc, argv);
}
