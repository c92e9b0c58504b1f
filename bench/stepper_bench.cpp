// Throughput of the steppers and of the start-value routines: the automatic
// choice, every vector path this processor runs, and the plain steppers
// beside them, so that every speed-up is a ratio measured in one run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_population.hpp"
#include "bench/divider_floor.hpp"
#include "bench/triad.hpp"
#include "driver/ceiling.hpp"
#include "driver/cpu_time.hpp"
#include "driver/machine_context.hpp"
#include "integrators/parallel_steppers.hpp"
#include "integrators/vector_paths.hpp"
#include "model/fp_environment.hpp"

namespace {

using namespace follicle;
using namespace follicle::bench;

void BM_Init_State(benchmark::State& state) {
    Bench_Population p(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Init_State(p.Diam(), p.N, p.I(), p.Tg_Free(), p.Tg_Iod(), p.T4());
        benchmark::ClobberMemory();
    }
    Follicle_Rate_Counter(state, p.N);
}

void BM_Generate_Diam(benchmark::State& state) {
    Bench_Population p(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Generate_Diam(p.Diam(), p.N);
        benchmark::ClobberMemory();
    }
    Follicle_Rate_Counter(state, p.N);
}

// The environment guard that every stepper call holds, alone: /0 in the
// default environment (the register is only read), /1 under upward
// rounding (the register is written on the way in and on the way out).
// Its time beside BM_Step_RK4's per call is the guard's share of a call.
void BM_Ieee_Environment(benchmark::State& state) {
    if (state.range(0) != 0) {
        std::fesetround(FE_UPWARD);
    }
    for (auto _ : state) {
        const Ieee_Environment environment;
        benchmark::ClobberMemory();
    }
    std::fesetround(FE_TONEAREST);
}

// What the whole machine did beside a figure of it: the share of all CPU
// time that the host took away (steal) while the benchmark ran, and the
// load average at its end.
class Machine_Record {
public:
    Machine_Record() : before_(Read_Cpu_Time()) {}
    void Report(benchmark::State& state) const {
        const Cpu_Share share = Share_Between(before_, Read_Cpu_Time());
        state.counters["steal_percent"] = share.known ? 100 * share.steal : -1;
        state.counters["load"] = Read_Load_Average().one;
    }

private:
    Cpu_Time before_;
};

// six arrays read and five written per follicle and call, as STREAM counts
constexpr double Bytes_Per_Follicle_Call = 44.0;

// The multi-threaded stepper on the whole population.
void BM_Parallel(benchmark::State& state, bool euler, int threads) {
    const Machine_Record machine;
    const auto step = euler ? Step_Euler_Parallel : Step_RK4_Parallel;
    Time_Stepper_Calls(state, [step, threads](float n, float* I, float* Tg_Free, float* Tg_Iod, float* T4,
                                              float* Diam, int steps, const float* Stim) {
        step(threads, n, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim);
    });
    state.counters["bytes_per_second"] = benchmark::Counter(Bytes_Per_Follicle_Call * static_cast<double>(state.range(0)),
                                                            benchmark::Counter::kIsIterationInvariantRate);
    machine.Report(state);
}

// The ceiling's window in seconds (--ceiling_window=S; tests use a short one).
double ceiling_window = 1.0;

// The machine's limit at T threads (driver/ceiling.hpp): each iteration is
// one window of T threads on private slices of N / T follicles, and its time
// is what one call on N follicles takes at the limit, so that it compares
// with the parallel stepper's time per call. pinned: one thread per CPU.
void BM_Ceiling(benchmark::State& state, bool euler, int threads, bool pinned) {
    const Machine_Record machine;
    const int N = static_cast<int>(state.range(0));
    const Vector_Path& path = Automatic_Vector_Path();
    Ceiling_Options options;
    options.window_s = ceiling_window;
    options.min_calls = Calls_Per_Size;
    options.pinned = pinned;
    double slowest = 0, fastest = 0;
    for (auto _ : state) {
        const Ceiling_Result ceiling = Ceiling_Throughput(euler ? path.euler : path.rk4, path.Block_Follicles(euler),
                                                          threads, N, Steps_Per_Call, options);
        if (!ceiling.done) {
            state.SkipWithError(ceiling.failure.c_str());
            break;
        }
        state.SetIterationTime(static_cast<double>(N) / ceiling.follicle_calls_per_s);
        const auto [low, high] = std::minmax_element(ceiling.thread_rates.begin(), ceiling.thread_rates.end());
        slowest = *low;
        fastest = *high;
    }
    Per_Follicle_Counters(state, N, Steps_Per_Call - 1);
    state.counters["bytes_per_second"] = benchmark::Counter(Bytes_Per_Follicle_Call * static_cast<double>(N),
                                                            benchmark::Counter::kIsIterationInvariantRate);
    // the spread of the threads' own rates (follicle-calls per second): how unequal the CPUs are
    state.counters["slowest_thread"] = slowest;
    state.counters["fastest_thread"] = fastest;
    machine.Report(state);
}

// a[i] = b[i] + s c[i] on T threads, each array four times the last-level
// cache; bytes as STREAM counts them: two arrays read, one written.
void BM_Triad(benchmark::State& state, int threads) {
    const Machine_Record machine;
    Triad_Memory memory(threads);
    for (auto _ : state) {
        memory.Pass(threads);
        benchmark::ClobberMemory();
    }
    state.counters["bytes_per_second"] =
        benchmark::Counter(memory.Bytes_Per_Pass(), benchmark::Counter::kIsIterationInvariantRate);
    machine.Report(state);
}

std::vector<int> Thread_Counts() {
    std::vector<int> counts;
    const int cpus = Usable_Cpus();
    for (int t = 1; t < cpus; t *= 2) {
        counts.push_back(t);
    }
    counts.push_back(cpus);
    return counts;
}

// The divisions alone of one call on state.range(0) follicles (steps - 1
// steps of every vector of them), in the steppers' counters: the time that
// no Runge-Kutta stepper of that path can beat. vector_steps: the steps of
// one hardware vector that an iteration divides for.
void BM_Divider_Floor(benchmark::State& state, const Divider_Floor* floor) {
    const long follicles = static_cast<long>(state.range(0));
    const long vector_steps = (follicles + floor->lanes - 1) / floor->lanes * (Steps_Per_Call - 1);
    for (auto _ : state) {
        floor->run(vector_steps);
    }
    Per_Follicle_Counters(state, static_cast<int>(follicles), Steps_Per_Call - 1);
    state.counters["vector_steps"] = static_cast<double>(vector_steps);
}

const Divider_Floor* Divider_Floor_Of(const std::string& path) {
#define FOLLICLE_PATH_DIVIDER_FLOOR(name) \
    if (path == #name) {                  \
        return &Divider_Floor_##name;     \
    }
    FOLLICLE_FOR_EACH_VECTOR_PATH(FOLLICLE_PATH_DIVIDER_FLOOR)
#undef FOLLICLE_PATH_DIVIDER_FLOOR
    return nullptr;
}

void Sizes(benchmark::internal::Benchmark* b) {
    Timed_Like_The_Program(b->Arg(100000)->Arg(2000000));
}

// BM_Step_RK4/<size> is the automatic choice, BM_Step_RK4/<path>/<size> one
// path, BM_Step_RK4_Plain/<size> the plain stepper; the same for Euler.
// Beside each path's Runge-Kutta stepper, BM_Divider_Floor/<path>/<size>.
void Register_Steppers(const std::string& name, Stepper automatic, Stepper plain, Stepper Vector_Path::*on_path) {
    benchmark::RegisterBenchmark(name.c_str(), BM_Stepper, automatic)->Apply(Sizes);
    for (const Vector_Path& path : Vector_Paths()) {
        if (path.supported) {
            benchmark::RegisterBenchmark((name + "/" + path.name).c_str(), BM_Stepper, path.*on_path)->Apply(Sizes);
            const Divider_Floor* floor = Divider_Floor_Of(path.name);
            if (on_path == &Vector_Path::rk4 && floor != nullptr) {
                benchmark::RegisterBenchmark(("BM_Divider_Floor/" + std::string(path.name)).c_str(), BM_Divider_Floor,
                                             floor)
                    ->Apply(Sizes);
            }
        }
    }
    benchmark::RegisterBenchmark((name + "_Plain").c_str(), BM_Stepper, plain)->Apply(Sizes);
}

} // namespace

int main(int argc, char** argv) {
    // this suite's own flag, taken out before Google Benchmark sees the rest
    int kept = 1;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        const std::string flag = "--ceiling_window=";
        if (arg.rfind(flag, 0) == 0) {
            char* end = nullptr;
            ceiling_window = std::strtod(arg.c_str() + flag.size(), &end);
            if (end == arg.c_str() + flag.size() || *end != '\0' || !(ceiling_window > 0 && ceiling_window <= 3600)) {
                std::fprintf(stderr, "stepper-bench: bad value for --ceiling_window: '%s' (seconds, above 0 and at most 3600)\n",
                             arg.c_str() + flag.size());
                return 1;
            }
        } else {
            argv[kept++] = argv[k];
        }
    }
    argc = kept;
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
    // Debian's Google Benchmark prints "Library was built as DEBUG": that is the
    // package's own build (its checks), not this project's code, which is timed
    // as built here (Release).
    benchmark::AddCustomContext("timed_code_build", FOLLICLE_TIMED_BUILD);

    Register_Steppers("BM_Step_RK4", Step_RK4, Step_RK4_Plain, &Vector_Path::rk4);
    Register_Steppers("BM_Step_Euler", Step_Euler, Step_Euler_Plain, &Vector_Path::euler);
    // Whole-machine throughput at N = 2000000, beside the ceiling at each
    // thread count (and the pinned ceiling, where threads may be pinned);
    // Euler over a population as large as the triad's arrays, beside its own
    // ceiling and the triad.
    const int bandwidth_N = static_cast<int>(3 * 4 * Last_Level_Cache_Bytes() / (6 * sizeof(float)));
    const bool can_pin = Can_Pin_Threads();
    benchmark::AddCustomContext("ceiling_window_s", std::to_string(ceiling_window));
    benchmark::AddCustomContext("ceiling_pinned", can_pin ? "yes" : "no (this process may not pin threads)");
    const auto ceiling = [](benchmark::internal::Benchmark* b) {
        // one window is one iteration; its time is set from the limit it measured
        b->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(1)->ComputeStatistics(
            "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
    };
    for (int t : Thread_Counts()) {
        const std::string threads = "/" + std::to_string(t);
        benchmark::RegisterBenchmark(("BM_Step_RK4_Parallel" + threads).c_str(), BM_Parallel, false, t)
            ->Arg(2000000)
            ->Apply(Timed_Like_The_Program);
        benchmark::RegisterBenchmark(("BM_Ceiling_RK4" + threads).c_str(), BM_Ceiling, false, t, false)
            ->Arg(2000000)
            ->Apply(ceiling);
        if (can_pin) {
            benchmark::RegisterBenchmark(("BM_Ceiling_RK4_Pinned" + threads).c_str(), BM_Ceiling, false, t, true)
                ->Arg(2000000)
                ->Apply(ceiling);
        }
        benchmark::RegisterBenchmark(("BM_Step_Euler_Parallel" + threads).c_str(), BM_Parallel, true, t)
            ->Arg(bandwidth_N)
            ->Apply(Timed_Like_The_Program);
        benchmark::RegisterBenchmark(("BM_Ceiling_Euler" + threads).c_str(), BM_Ceiling, true, t, false)
            ->Arg(bandwidth_N)
            ->Apply(ceiling);
        benchmark::RegisterBenchmark(("BM_Triad" + threads).c_str(), BM_Triad, t)->Apply(Timed_Like_The_Program);
    }
    benchmark::AddCustomContext("cpus_usable", std::to_string(Usable_Cpus()));
    benchmark::RegisterBenchmark("BM_Init_State", BM_Init_State)->Apply(Sizes);
    benchmark::RegisterBenchmark("BM_Generate_Diam", BM_Generate_Diam)->Apply(Sizes);
    benchmark::RegisterBenchmark("BM_Ieee_Environment", BM_Ieee_Environment)->Arg(0)->Arg(1);

    return Run_Benchmarks(argc, argv);
}
