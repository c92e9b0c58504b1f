// The machine's throughput limit for a stepper at T threads: T threads run
// at once, each stepping a private population of about N / T follicles over
// and over for one common window, and each counts the follicle-calls it
// completes over its own time inside the stepper. The limit is the sum of
// their rates: what the machine does when no thread ever waits for another.
// A stepper that splits one population over T threads shares that work and
// also waits for its slowest thread at the end of every call, so it can
// reach the limit but not pass it (within the noise of the measurement).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/cpu_time.hpp"
#include "integrators/steppers.hpp"
#include "model/workload.hpp"

namespace follicle {

struct Ceiling_Options {
    // The window lasts at least this long, and until every thread has
    // completed min_calls calls in it.
    double window_s = 1.0;
    int min_calls = Calls_Per_Size;
    // Thread k bound to the k-th CPU this process may run on (one thread per
    // CPU), instead of wherever the scheduler puts it.
    bool pinned = false;
};

struct Ceiling_Result {
    bool done = false;
    std::string failure;               // why it was not done: a thread, its CPU or its arrays could not be had
    double follicle_calls_per_s = 0;   // the limit: the sum of the threads' rates
    std::vector<double> thread_rates;  // follicle-calls per second of each thread, over its time inside the stepper
    double window_s = 0;               // the common window as it ran
    std::int64_t fewest_calls = 0;     // the fewest calls that a thread completed in it
    Cpu_Share cpu;                     // the machine's CPU time during the window (steal)
};

// Each thread restarts from fresh start values every Calls_Per_Size calls
// (outside its time inside the stepper), as follicle-sweep and stepper-bench
// do, so that no thread times states that no run reaches; one untimed
// warm-up call per thread comes before the window. A thread that cannot
// start, be pinned or allocate its slice ends the measurement: the others
// are released and joined, and the result tells why.
Ceiling_Result Ceiling_Throughput(Stepper step, int block, int threads, std::int64_t N, int steps,
                                  const Ceiling_Options& options);

// Whether this process may bind a thread to each CPU it may run on (a
// container or a policy may forbid it).
bool Can_Pin_Threads();

} // namespace follicle
