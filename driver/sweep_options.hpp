// follicle-sweep's command line: the options, their defaults, --help and
// --version.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The text of --version: the program, the project's version and, where the
// build knew it, its commit.
std::string Sweep_Version();

enum class Parse_Result { Run, Help, Version, Bad };

// Parses the command line (GNU style: --name value or --name=value). On a
// bad option or value, sets error to a one-line message naming it.
Parse_Result Parse_Sweep_Options(const std::vector<std::string>& args, Sweep_Options& options, std::string& error);

// The sizes of a sweep, first to last by increment, without a list of them.
std::int64_t Size_Count(const Sweep_Options& options);

} // namespace follicle
