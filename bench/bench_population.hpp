// A population for the benchmarks, with the program's start values, that a
// benchmark advances the way the program does: 30 calls in a row from fresh
// start values, then fresh start values again. Left to run for thousands of
// calls, Tg_Free decays into subnormal numbers, which no size of the program
// ever reaches and which would time the processor's slow path instead.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <memory>

#include "integrators/steppers.hpp"
#include "model/population.hpp"

namespace follicle::bench {

constexpr int Calls_Per_Start = 30;  // as the program's repeats per size
constexpr int Bench_Steps = 10;      // as the program's step-count argument

class Bench_Population {
public:
    explicit Bench_Population(int n) : N(n) {
        for (auto& a : arrays_) {
            a.reset(new float[n]);
        }
        for (auto& a : start_) {
            a.reset(new float[n]);
        }
        Generate_Diam(start_[4].get(), N);
        Init_State(start_[4].get(), N, start_[0].get(), start_[1].get(), start_[2].get(), start_[3].get());
        Fill_Stim(start_[5].get(), N);
        Restart();
    }

    void Restart() {
        for (int k = 0; k < 6; ++k) {
            std::memcpy(arrays_[k].get(), start_[k].get(), sizeof(float) * N);
        }
        calls_ = 0;
    }

    // One timed call of the stepper; fresh start values, untimed, every 30 calls.
    void Advance(benchmark::State& state, Stepper step) {
        Advance_With(state, [step](float n, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam,
                                   int steps, const float* Stim) { step(n, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim); });
    }

    // The same with any callable of the steppers' arguments.
    template <class Step>
    void Advance_With(benchmark::State& state, Step step) {
        if (calls_ == Calls_Per_Start) {
            state.PauseTiming();
            Restart();
            state.ResumeTiming();
        }
        step(static_cast<float>(N), I(), Tg_Free(), Tg_Iod(), T4(), Diam(), Bench_Steps, Stim());
        ++calls_;
    }

    float* I() { return arrays_[0].get(); }
    float* Tg_Free() { return arrays_[1].get(); }
    float* Tg_Iod() { return arrays_[2].get(); }
    float* T4() { return arrays_[3].get(); }
    float* Diam() { return arrays_[4].get(); }
    float* Stim() { return arrays_[5].get(); }

    const int N;

private:
    std::unique_ptr<float[]> arrays_[6], start_[6];
    int calls_ = 0;
};

// follicle_steps: follicles x steps advanced per second; time_per_follicle:
// seconds per follicle per call (of 9 steps).
inline void Per_Follicle_Counters(benchmark::State& state, int N, int steps_taken) {
    state.counters["follicle_steps"] =
        benchmark::Counter(static_cast<double>(N) * steps_taken, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["time_per_follicle"] =
        benchmark::Counter(N, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Registration shared by the benchmarks: milliseconds of wall time, and with
// --benchmark_repetitions a "min" beside mean and median. The minimum is the
// figure least disturbed by other work on a shared machine.
inline void Timed_Like_The_Program(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
    });
}

} // namespace follicle::bench
