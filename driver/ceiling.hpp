// The machine's ceiling for T threads: T threads, started together, each
// runs the single-threaded stepper on a private population of about N / T
// follicles.
#pragma once

#include <chrono>
#include <string>

#include "integrators/steppers.hpp"

namespace follicle {

struct Ceiling_Result {
    bool done = false;
    std::chrono::nanoseconds time{0};  // from the common start to the last thread's end
    std::string failure;               // why it was not done: a thread or its arrays could not be had
};

// Each thread makes `repeats` calls of step (whose blocks hold block
// follicles) on its slice, after one untimed warm-up call. A thread that
// cannot start or cannot allocate its slice ends the measurement: the
// others are released and joined, and the result tells why.
Ceiling_Result Ceiling_Time(Stepper step, int block, int threads, std::int64_t N, int repeats, int steps);

} // namespace follicle
