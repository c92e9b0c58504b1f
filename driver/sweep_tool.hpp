// follicle-sweep: the sweeps that follicle-bench does not run. Any stepper,
// vector path, thread count, sizes, repeats and step count; times at
// nanosecond resolution; every size validated against the plain stepper;
// results as text, CSV and JSON; and the scaling of the stepper with the
// thread count beside the machine's own ceiling.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "integrators/steppers.hpp"

namespace follicle {

struct Sweep_Options {
    bool euler = false;          // --stepper rk4|euler
    int threads = 1;             // --threads N|all; 0 = all
    std::string path = "auto";   // --path auto|<name>|plain
    int first = 100000, last = 2000000, increment = 100000;  // --sizes FIRST:LAST:STEP
    int repeats = 30;            // --repeats R
    int steps = 10;              // --steps S
    std::string output;          // --output FILE (CSV)
    std::string json;            // --json FILE
    bool scaling = false;        // --scaling
    bool validate = true;        // --no-validate
};

// The text of --help, with the defaults.
std::string Sweep_Help();

enum class Parse_Result { Run, Help, Bad };

// Parses the command line (GNU style: --name value or --name=value). On a
// bad option or value, sets error to a one-line message naming it.
Parse_Result Parse_Sweep_Options(const std::vector<std::string>& args, Sweep_Options& options, std::string& error);

// The follicles kept aside before the timed calls, advanced after them with
// the plain stepper through the same calls and compared bit for bit: about a
// thousand spread over the population (the first and the last among them)
// and the last block's worth.
std::vector<std::int64_t> Validation_Sample(std::int64_t N, int block_follicles);

// Runs what the options say. Exit status: 0, 1 when a write or an
// allocation failed, 3 when a size failed its validation. The stepper, if
// given, replaces the one the options choose (for tests).
int Run_Sweep_Tool(const Sweep_Options& options, std::ostream& out, std::ostream& err, Stepper replacement = nullptr);

// The machine's ceiling for T threads: T threads, started together, each
// runs the single-threaded stepper `repeats` times on a private population
// of about N / T follicles. Returns the wall time from the common start to
// the last thread's end.
std::chrono::nanoseconds Ceiling_Time(Stepper step, int threads, int N, int repeats, int steps);

} // namespace follicle
