// The benchmark sweep: for every population size, sample and derive the
// start values, time the stepper over repeated calls, report each size on
// the console and record its summed stepper time as one line of the result
// file.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>

#include "integrators/steppers.hpp"
#include "model/workload.hpp"

namespace follicle {

// The sizes visited (N = first, first + increment, ... while N < last + 1),
// the timed calls per size, and the stepper that is timed.
struct Sweep_Plan {
    int N_first;
    int N_last;
    int N_increment;
    int repeats;
    Stepper stepper;
};

// 100000 to 2000000 follicles (included) in steps of 100000, each size
// timed over Calls_Per_Size calls of Steps_Per_Call (9 steps of 0.1 per call)
constexpr Sweep_Plan Benchmark_Plan{100000, 2000000, 100000, Calls_Per_Size, Step_RK4};

// An array of count floats, or nullptr when it cannot be had. The sweep
// releases it with delete[].
using Array_Allocator = float* (*)(std::size_t count);
float* Allocate_Array(std::size_t count) noexcept;

// The clock read before and after each timed interval: the monotonic clock
// in the program, a clock of their own in tests.
using Clock_Reading = std::chrono::steady_clock::time_point (*)();
std::chrono::steady_clock::time_point Steady_Clock_Now() noexcept;

// A total as the result file holds it: the stream's default floating-point
// format, so 999999 stays "999999" and 1000000 becomes "1e+06".
void Write_Total(std::ostream& out, float total);

// Makes the process safe for its streams, before anything is opened: a
// closed standard descriptor (0, 1 or 2) gets /dev/null, read-only, so that
// the result file never takes its number and a write to a closed stream
// still fails; SIGPIPE and SIGXFSZ are ignored, so that a broken pipe or a
// file-size limit fails a write (and is reported) instead of ending the
// program silently.
void Prepare_Standard_Streams() noexcept;

// Runs the sweep into open streams. Returns 0 when every size is done; on a
// failed allocation or a failed write to either stream it reports on
// diagnostics, stops and returns 1. Lines written before the failure stay.
// result_name names the result file in messages (Result_File's identity).
int Run_Sweep(const Sweep_Plan& plan, std::ostream& console, std::ostream& outTime, std::ostream& diagnostics,
              Array_Allocator allocate = Allocate_Array, Clock_Reading now = Steady_Clock_Now,
              const std::string& result_name = "the result file");

// Runs the sweep into the result file under Result_File's rules: refused,
// with a message and 1, before anything is written or truncated, when the
// file cannot be opened, is the file behind standard output or standard
// error, or is locked by another run.
int Run_Benchmark(const std::string& result_path, const Sweep_Plan& plan, std::ostream& console,
                  std::ostream& diagnostics);

} // namespace follicle
