// follicle-sweep's command line: the options, their defaults, --help and
// --version. A front end (follicle-sweep-mpi) takes the same options under
// its own name, with options of its own added.
#pragma once

#include <cstdint>
#include <functional>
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
    double ceiling_window = 1.0; // --ceiling-window S: the ceiling's window in seconds
    int rounds = 1;              // --rounds K: rounds of each thread count of --scaling
    bool validate = true;        // --no-validate
    bool seeded = false;         // --seed S: the population of Generate_Diam_Seeded
    std::uint64_t seed = 0;
};

// One line of --help: an option with its value, and what it does (lines
// after the first indented by the caller).
struct Option_Help {
    std::string option;
    std::vector<std::string> text;
};

// follicle-sweep's options as --help lists them, with the defaults.
std::vector<Option_Help> Sweep_Option_Help();

// A --help text: the usage line, a description, the options and a closing text.
std::string Format_Help(const std::string& usage, const std::string& description,
                        const std::vector<Option_Help>& options, const std::string& closing);

// The text of follicle-sweep's --help.
std::string Sweep_Help();

// The text of --version: the program, the project's version and, where the
// build knew it, its commit.
std::string Sweep_Version(const std::string& program = "follicle-sweep");

enum class Parse_Result { Run, Help, Version, Bad };

// An option that a front end adds: its name, whether it takes a value,
// and what it sets (a flag's value is ""); false, with what was expected,
// for a bad value.
struct Extra_Option {
    std::string name;
    bool takes_value = true;
    std::function<bool(const std::string& value, std::string& expected)> set;
};

// Parses the command line (GNU style: --name value or --name=value). On a
// bad option or value, sets error to a one-line message naming it, which
// begins with the program's name.
Parse_Result Parse_Sweep_Options(const std::vector<std::string>& args, Sweep_Options& options, std::string& error,
                                 const std::string& program = "follicle-sweep",
                                 const std::vector<Extra_Option>& extra = {});

// A whole number from low to high in decimal digits alone; false otherwise.
bool Parse_Whole_Number(const std::string& text, std::uint64_t low, std::uint64_t high, std::uint64_t& value);

// The sizes of a sweep, first to last by increment, without a list of them.
std::int64_t Size_Count(const Sweep_Options& options);

} // namespace follicle
