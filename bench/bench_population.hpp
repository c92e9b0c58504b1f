// A population for the benchmarks, with the program's start values, that a
// benchmark advances the way the program does: runs of Calls_Per_Size calls
// (model/workload.hpp), each from the same start values, restored outside
// the timing.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "driver/sweep_runner.hpp"
#include "integrators/steppers.hpp"
#include "model/population.hpp"
#include "model/workload.hpp"

namespace follicle::bench {

class Bench_Population {
public:
    explicit Bench_Population(int n) : N(n) {
        if (!p_.Allocate(n)) {
            throw std::bad_alloc();
        }
    }

    // One timed call of a stepper, or of any callable of the steppers'
    // arguments; fresh start values, untimed, every Calls_Per_Size calls.
    template <class Step>
    void Advance(benchmark::State& state, Step step) {
        if (p_.Run_Over()) {
            state.PauseTiming();
            p_.Restart();
            state.ResumeTiming();
        }
        p_.Before_Call();
        step(static_cast<float>(N), I(), Tg_Free(), Tg_Iod(), T4(), Diam(), Steps_Per_Call, Stim());
    }

    float* I() { return p_.arrays.I.get(); }
    float* Tg_Free() { return p_.arrays.Tg_Free.get(); }
    float* Tg_Iod() { return p_.arrays.Tg_Iod.get(); }
    float* T4() { return p_.arrays.T4.get(); }
    float* Diam() { return p_.arrays.Diam.get(); }
    float* Stim() { return p_.arrays.Stim.get(); }

    const int N;

private:
    Restartable_Population p_;
};

// The counters of a stepper benchmark, in one unit each: follicle_steps,
// follicles x steps advanced per second; time_per_follicle_step, seconds per
// follicle and step; time_per_follicle_call, seconds per follicle and call
// (9 steps). follicle_steps_per_iteration follicle-steps are done per
// iteration of the benchmark, in calls of steps_per_call steps.
inline void Follicle_Step_Counters(benchmark::State& state, double follicle_steps_per_iteration, int steps_per_call) {
    const auto rate = benchmark::Counter::kIsIterationInvariantRate;
    const auto time = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
    state.counters["follicle_steps"] = benchmark::Counter(follicle_steps_per_iteration, rate);
    state.counters["time_per_follicle_step"] = benchmark::Counter(follicle_steps_per_iteration, time);
    state.counters["time_per_follicle_call"] =
        benchmark::Counter(follicle_steps_per_iteration / steps_per_call, time);
}

// One call of a stepper on N follicles per iteration.
inline void Per_Follicle_Counters(benchmark::State& state, int N, int steps_taken) {
    Follicle_Step_Counters(state, static_cast<double>(N) * steps_taken, steps_taken);
}

// A start-value routine: follicles per second.
inline void Follicle_Rate_Counter(benchmark::State& state, int N) {
    state.counters["follicles"] = benchmark::Counter(N, benchmark::Counter::kIsIterationInvariantRate);
}

// Times calls of a stepper (or a callable of its arguments) on a population
// of state.range(0) follicles, with the steppers' counters.
template <class Step>
void Time_Stepper_Calls(benchmark::State& state, Step step) {
    Bench_Population p(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        p.Advance(state, step);
        benchmark::ClobberMemory();
    }
    Per_Follicle_Counters(state, p.N, Steps_Per_Call - 1);
}

inline void BM_Stepper(benchmark::State& state, Stepper step) {
    Time_Stepper_Calls(state, step);
}

// Registration shared by the benchmarks: microseconds of wall time (in
// milliseconds, Google Benchmark's compare.py shows the short calls as 0), and with
// --benchmark_repetitions a "min" beside mean and median. The minimum is the
// figure least disturbed by other work on a shared machine.
inline void Timed_Like_The_Program(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
    });
}

// The file reporter of --benchmark_out in the format it names, which
// remembers whether the file took all it wrote: Google Benchmark's own
// reporter ignores a failed write.
class Checked_File_Reporter : public benchmark::BenchmarkReporter {
public:
    explicit Checked_File_Reporter(std::unique_ptr<benchmark::BenchmarkReporter> inner) : inner_(std::move(inner)) {}
    bool ReportContext(const Context& context) override {
        inner_->SetOutputStream(&GetOutputStream());
        inner_->SetErrorStream(&GetErrorStream());
        return inner_->ReportContext(context);
    }
    void ReportRuns(const std::vector<Run>& runs) override { inner_->ReportRuns(runs); }
    void Finalize() override {
        inner_->Finalize();
        failed = !GetOutputStream().flush();
    }
    bool failed = false;

private:
    std::unique_ptr<benchmark::BenchmarkReporter> inner_;
};

// The value of the last --NAME=VALUE of the command line, or fallback.
inline std::string Flag_Value(int argc, char** argv, const std::string& name, const std::string& fallback) {
    std::string value = fallback;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if (a.rfind("--" + name + "=", 0) == 0) {
            value = a.substr(name.size() + 3);
        }
    }
    return value;
}

// Google Benchmark's Initialize ends the program with status 0 after its
// usage text, both for --help and for a value of its own flags that it
// refuses (--benchmark_format=xml), and nothing checks that the text got
// out. At that exit: a standard output that did not take the text is a
// message and status 1, and so is a refused value.
struct Usage_Exit {
    static inline const char* program = "";
    static inline bool initializing = false, help = false;
    static void Check() {
        if (!initializing) {
            return;
        }
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program,
                         errno != 0 ? std::strerror(errno) : "a write failed");
            std::_Exit(1);
        }
        if (!help) {
            std::fprintf(stderr, "%s: a --benchmark_ option's value is not one it takes (its usage above)\n",
                         program);
            std::_Exit(1);
        }
    }
};

// Runs the registered benchmarks as the command line asks: 1 for an
// argument or a value that Google Benchmark does not take, for a filter
// that matches no benchmark, or for a standard output or --benchmark_out
// file that did not take the results (with a message), 0 otherwise.
inline int Run_Benchmarks(int argc, char** argv) {
    // read before Initialize, which takes its own flags out of argv
    const std::string out = Flag_Value(argc, argv, "benchmark_out", "");
    const std::string format = Flag_Value(argc, argv, "benchmark_out_format", "json");
    const std::string filter = Flag_Value(argc, argv, "benchmark_filter", ".");
    Usage_Exit::program = argv[0];
    Usage_Exit::help =
        std::any_of(argv + 1, argv + argc, [](const char* a) { return std::strncmp(a, "--help", 6) == 0; });
    Usage_Exit::initializing = true;
    std::atexit(Usage_Exit::Check);
    errno = 0;
    benchmark::Initialize(&argc, argv);
    Usage_Exit::initializing = false;
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::unique_ptr<Checked_File_Reporter> file;
    if (!out.empty()) {
        if (!std::ofstream(out, std::ios::app)) {  // Google Benchmark would only warn, and run
            std::fprintf(stderr, "%s: cannot write --benchmark_out=%s: %s\n", argv[0], out.c_str(),
                         std::strerror(errno));
            return 1;
        }
        std::unique_ptr<benchmark::BenchmarkReporter> inner;
        if (format == "console") {
            inner = std::make_unique<benchmark::ConsoleReporter>(benchmark::ConsoleReporter::OO_None);
        } else if (format == "csv") {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            inner = std::make_unique<benchmark::CSVReporter>();
#pragma GCC diagnostic pop
        } else {  // Google Benchmark refuses any other format in Initialize
            inner = std::make_unique<benchmark::JSONReporter>();
        }
        file = std::make_unique<Checked_File_Reporter>(std::move(inner));
    }
    // none: Google Benchmark says so (or that the filter is no regular expression) and returns 0
    const std::size_t ran = benchmark::RunSpecifiedBenchmarks(nullptr, file.get());
    benchmark::Shutdown();
    if (ran == 0) {
        std::fprintf(stderr, "%s: no benchmark matches --benchmark_filter=%s\n", argv[0], filter.c_str());
        return 1;
    }
    errno = 0;
    if (!std::cout.flush() || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "%s: cannot write to standard output: %s\n", argv[0],
                     errno != 0 ? std::strerror(errno) : "a write failed");
        return 1;
    }
    if (file && file->failed) {
        std::fprintf(stderr, "%s: cannot write --benchmark_out=%s: a write failed (a full disk?)\n", argv[0],
                     out.c_str());
        return 1;
    }
    return 0;
}

} // namespace follicle::bench
