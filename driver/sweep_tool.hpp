// follicle-sweep: the sweeps that follicle-bench does not run. Any stepper,
// vector path, thread count, sizes, repeats and step count; times at
// nanosecond resolution; every size validated against the plain stepper;
// results as text, CSV and JSON; and the scaling of the stepper with the
// thread count beside the machine's own ceiling.
//
// Its parts: the options (sweep_options), the runner of one size
// (sweep_runner), the ceiling (ceiling), the machine's context
// (machine_context), the reporters (sweep_reporters) and the result files
// (result_file).
#pragma once

#include <iosfwd>

#include "driver/ceiling.hpp"
#include "driver/sweep_options.hpp"
#include "driver/sweep_runner.hpp"
#include "integrators/steppers.hpp"

namespace follicle {

// Runs what the options say. Every output file is opened and checked
// before anything is timed. Exit status: 0, 1 when a file, a write, an
// allocation or a thread failed (the finished rows kept in every file), 3
// when a size failed its validation. The stepper, if given, replaces the
// one the options choose (for tests).
int Run_Sweep_Tool(const Sweep_Options& options, std::ostream& out, std::ostream& err, Stepper replacement = nullptr);

} // namespace follicle
