// follicle-sweep's command line: one table of its options, from which come
// the defaults, --help and the parser. A front end (follicle-sweep-mpi)
// takes the same table under its own name and extends it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace follicle {

// What the options set. Constructed, it holds the defaults of the table
// (Sweep_Option_Table); a field whose option has none (a flag, a file, the
// seed) starts as written here.
struct Sweep_Options {
    Sweep_Options();
    bool euler = false;          // --stepper rk4|euler
    int threads = 0;             // --threads N|all; 0 = all
    std::string path;            // --path auto|<name>|plain
    int first = 0, last = 0, increment = 0;  // --sizes FIRST:LAST:STEP
    int repeats = 0;             // --repeats R
    int steps = 0;               // --steps S
    std::string output;          // --output FILE (CSV)
    std::string json;            // --json FILE
    bool gbench_json = false;    // --json-format sweep|gbench
    bool scaling = false;        // --scaling
    double ceiling_window = 0;   // --ceiling-window S: the ceiling's window in seconds
    int rounds = 0;              // --rounds K: rounds of each thread count of --scaling
    bool validate = true;        // --no-validate
    bool seeded = false;         // --seed S: the population of Generate_Diam_Seeded
    std::uint64_t seed = 0;

    // The largest size on the grid FIRST, FIRST + STEP, … up to LAST: the
    // size of a scaling run.
    std::int64_t Largest_Size() const { return first + std::int64_t{last - first} / increment * increment; }
};

// One option: its name; the form of its value in --help (empty for a
// flag); its default as a command line gives it (empty: none, or one its
// help tells); the values it takes, as a bad value's message says them; the
// lines of its --help; and what it sets, false for a bad value (a flag's
// value is "").
struct Option {
    std::string name, value, fallback, range;
    std::vector<std::string> help;
    std::function<bool(const std::string& value)> set;
};

// A flag: given, it sets field to value.
Option Flag_Option(const std::string& name, const std::vector<std::string>& help, bool& field, bool value);

// An option whose value is one of words, the form of its value in --help
// those words between '|'; pick is given the index of the one given.
Option Choice_Option(const std::string& name, const std::vector<std::string>& words, const std::string& fallback,
                     const std::vector<std::string>& help, std::function<void(std::size_t)> pick);

// follicle-sweep's options, each setting its part of o.
std::vector<Option> Sweep_Option_Table(Sweep_Options& o);

// One entry of --help: an option with its value, and what it does (lines
// after the first indented by the caller).
struct Option_Help {
    std::string option;
    std::vector<std::string> text;
};

// The entries of a table's --help: each option's lines, "(default X)"
// after its last (or as its last, when that is empty); then --help and
// --version.
std::vector<Option_Help> Help_Of(const std::vector<Option>& table);

// A --help text: the usage line, a description, the options and a closing text.
std::string Format_Help(const std::string& usage, const std::string& description,
                        const std::vector<Option_Help>& options, const std::string& closing);

// The text of follicle-sweep's --help.
std::string Sweep_Help();

// The text of --version: the program, the project's version and, where the
// build knew it, its commit.
std::string Sweep_Version(const std::string& program = "follicle-sweep");

// A decimal as people write it, digits with at most one point (no sign,
// exponent, "inf" or "nan"), into field; false, and field 0, otherwise.
bool Decimal_Into(const std::string& text, double& field);

enum class Parse_Result { Run, Help, Version, Bad };

// Parses the command line (GNU style: --name value or --name=value) by a
// table whose options set o (empty: follicle-sweep's own), then checks the
// rules between o's options. On a bad option or value, sets error to a
// one-line message naming it, which begins with the program's name.
Parse_Result Parse_Sweep_Options(const std::vector<std::string>& args, Sweep_Options& o, std::string& error,
                                 const std::string& program = "follicle-sweep", std::vector<Option> table = {});

} // namespace follicle
