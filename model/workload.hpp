// The benchmark's workload: what every measurement of the steppers repeats
// for each population size, follicle-bench's sweep and the tools that time
// the same calls alike.
#pragma once

namespace follicle {

// Timed stepper calls per population size; a measurement that runs longer
// starts again from fresh start values after as many calls, so that it
// never times states (subnormal Tg_Free) that no size of the sweep reaches.
constexpr int Calls_Per_Size = 30;

// The step-count argument of every call: steps - 1 = 9 steps of h = 0.1.
constexpr int Steps_Per_Call = 10;

} // namespace follicle
