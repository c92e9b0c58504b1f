#include "driver/sweep_options.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "driver/build_info.hpp"
#include "integrators/vector_paths.hpp"

namespace follicle {

namespace {

bool Whole_Number(const std::string& text, long long low, long long high, long long& value) {
    std::uint64_t v = 0;
    if (!Parse_Whole_Number(text, static_cast<std::uint64_t>(low), static_cast<std::uint64_t>(high), v)) {
        return false;
    }
    value = static_cast<long long>(v);
    return true;
}

std::string Offered_Paths() {
    std::string names = "auto";
    for (const Vector_Path& path : Vector_Paths()) {
        if (path.supported) {
            names += std::string("|") + path.name;
        }
    }
    return names + "|plain";
}

} // namespace

std::vector<Option_Help> Sweep_Option_Help() {
    return {
        {"--stepper rk4|euler", {"the scheme (default rk4)"}},
        {"--threads N|all", {"threads per call, N >= 1; all: every CPU this process may", "run on (default 1)"}},
        {"--path NAME", {"auto, plain, or a vector path this CPU runs: " + Offered_Paths(), "(default auto)"}},
        {"--sizes FIRST:LAST:STEP", {"population sizes (default 100000:2000000:100000)"}},
        {"--repeats R", {"timed calls per size, after one untimed warm-up call", "(default 30)"}},
        {"--steps S", {"step-count argument, S >= 2: S - 1 steps of 1/S (default 10)"}},
        {"--seed S", {"the reproducible population of seed S, 0 <= S < 2^64, whose digest", "is the same on every machine (default: random diameters)"}},
        {"--output FILE", {"CSV, one row per size"}},
        {"--json FILE", {"JSON, the same rows with the run's context"}},
        {"--scaling", {"at the largest size, thread counts 1, 2, 4, ... and all CPUs,", "each beside the machine's ceiling"}},
        {"--ceiling-window S", {"the ceiling's window: at least S seconds, 0 < S <= 3600,", "and R calls of every thread (default 1)"}},
        {"--rounds K", {"with --scaling: K rounds at each thread count, the stepper", "and the ceiling in turn first; each row is the round of",
                        "the median share of the ceiling (default 1)"}},
        {"--no-validate", {"skip the validation"}},
        {"--help", {"this text"}},
        {"--version", {"the version of the program"}},
    };
}

std::string Format_Help(const std::string& usage, const std::string& description,
                        const std::vector<Option_Help>& options, const std::string& closing) {
    constexpr std::size_t column = 26;
    std::string text = "usage: " + usage + "\n" + description + "\n";
    for (const Option_Help& o : options) {
        for (std::size_t k = 0; k < o.text.size(); ++k) {
            std::string left = k == 0 ? "  " + o.option : "";
            if (left.size() + 2 > column) {
                // too wide for two spaces before its text: the option on a
                // line of its own, so that neither a reader nor help2man
                // takes the text for the option's argument
                text += left + "\n";
                left.clear();
            }
            text += left + std::string(column - left.size(), ' ') + o.text[k] + "\n";
        }
    }
    return text + "\n" + closing;
}

std::string Sweep_Help() {
    return Format_Help("follicle-sweep [options]",
                       "Times a stepper of the follicle model over a sweep of population sizes, validating\n"
                       "every size against the plain one-follicle-at-a-time stepper.\n",
                       Sweep_Option_Help(),
                       "Exit status: 0 done, 1 a write, an allocation or a thread failed, 2 a bad option,\n"
                       "3 a size failed its validation.\n");
}

std::string Sweep_Version(const std::string& program) {
    std::string text = program + " (follicle-bench) " + Project_Version() + "\n";
    if (*Project_Commit() != '\0') {
        text += std::string("commit ") + Project_Commit() + "\n";
    }
    return text + "built by " + Compiler_Name() + "\n";
}

bool Parse_Whole_Number(const std::string& text, std::uint64_t low, std::uint64_t high, std::uint64_t& value) {
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    std::uint64_t v = 0;
    for (const char c : text) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - digit) / 10) {
            return false;  // beyond 2^64 - 1
        }
        v = v * 10 + digit;
    }
    value = v;
    return v >= low && v <= high;
}

Parse_Result Parse_Sweep_Options(const std::vector<std::string>& args, Sweep_Options& o, std::string& error,
                                 const std::string& program, const std::vector<Extra_Option>& extra) {
    const std::string bad = program + ": ";
    bool rounds_given = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
        std::string name = args[k], value;
        bool has_value = false;
        const auto equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            has_value = true;
        }
        if (name == "--help" || name == "-h") {
            return Parse_Result::Help;
        }
        if (name == "--version") {
            return Parse_Result::Version;
        }
        const auto added = std::find_if(extra.begin(), extra.end(), [&](const Extra_Option& e) { return e.name == name; });
        if (added != extra.end() && !added->takes_value) {
            std::string expected;
            if (has_value || !added->set("", expected)) {
                error = bad + name + " takes no value";
                return Parse_Result::Bad;
            }
            continue;
        }
        if (name == "--scaling" || name == "--no-validate") {
            if (has_value) {
                error = bad + name + " takes no value";
                return Parse_Result::Bad;
            }
            (name == "--scaling" ? o.scaling : o.validate) = name == "--scaling";
            continue;
        }
        const char* const valued[] = {"--stepper", "--threads", "--path",   "--sizes", "--repeats",
                                      "--steps",   "--seed",    "--output", "--json",  "--ceiling-window",
                                      "--rounds"};
        if (std::find(std::begin(valued), std::end(valued), name) == std::end(valued) && added == extra.end()) {
            error = bad + (name.rfind("-", 0) == 0 ? "unknown option '" : "unexpected argument '") + args[k] + "'";
            return Parse_Result::Bad;
        }
        if (!has_value) {
            if (k + 1 >= args.size()) {
                error = bad + name + " needs a value";
                return Parse_Result::Bad;
            }
            value = args[++k];
        }
        long long n = 0;
        const std::string bad_value = bad + "bad value for " + name + ": '" + value + "'";
        std::string expected;
        if (added != extra.end()) {
            if (!added->set(value, expected)) {
                error = bad_value + " (" + expected + ")";
                return Parse_Result::Bad;
            }
        } else if (name == "--stepper") {
            if (value != "rk4" && value != "euler") {
                error = bad_value + " (rk4 or euler)";
                return Parse_Result::Bad;
            }
            o.euler = value == "euler";
        } else if (name == "--threads") {
            if (value == "all") {
                o.threads = 0;
            } else if (Whole_Number(value, 1, 4096, n)) {
                o.threads = static_cast<int>(n);
            } else {
                error = bad_value + " (a whole number from 1 to 4096, or all)";
                return Parse_Result::Bad;
            }
        } else if (name == "--path") {
            if (value != "auto" && value != "plain" && Find_Vector_Path(value) == nullptr) {
                error = bad_value + " (this CPU offers " + Offered_Paths() + ")";
                return Parse_Result::Bad;
            }
            o.path = value;
        } else if (name == "--sizes") {
            long long f = 0, l = 0, s = 0;
            const auto c1 = value.find(':'), c2 = value.find(':', c1 == std::string::npos ? c1 : c1 + 1);
            if (c1 == std::string::npos || c2 == std::string::npos ||
                !Whole_Number(value.substr(0, c1), 1, 1LL << 30, f) ||
                !Whole_Number(value.substr(c1 + 1, c2 - c1 - 1), 1, 1LL << 30, l) ||
                !Whole_Number(value.substr(c2 + 1), 1, 1LL << 30, s) || l < f) {
                error = bad_value + " (FIRST:LAST:STEP, whole numbers from 1 to 2^30, FIRST <= LAST)";
                return Parse_Result::Bad;
            }
            o.first = static_cast<int>(f);
            o.last = static_cast<int>(l);
            o.increment = static_cast<int>(s);
        } else if (name == "--repeats") {
            if (!Whole_Number(value, 1, 1000000, n)) {
                error = bad_value + " (a whole number from 1 to 1000000)";
                return Parse_Result::Bad;
            }
            o.repeats = static_cast<int>(n);
        } else if (name == "--steps") {
            if (!Whole_Number(value, 2, 1000000, n)) {
                error = bad_value + " (a whole number from 2 to 1000000)";
                return Parse_Result::Bad;
            }
            o.steps = static_cast<int>(n);
        } else if (name == "--seed") {
            if (!Parse_Whole_Number(value, 0, UINT64_MAX, o.seed)) {
                error = bad_value + " (a whole number from 0 to 2^64 - 1)";
                return Parse_Result::Bad;
            }
            o.seeded = true;
        } else if (name == "--rounds") {
            if (!Whole_Number(value, 1, 1000, n)) {
                error = bad_value + " (a whole number from 1 to 1000)";
                return Parse_Result::Bad;
            }
            o.rounds = static_cast<int>(n);
            rounds_given = true;
        } else if (name == "--ceiling-window") {
            // a decimal as people write it: digits, at most one point
            const bool decimal = !value.empty() && value.find_first_not_of("0123456789.") == std::string::npos &&
                                 std::count(value.begin(), value.end(), '.') <= 1 && value != ".";
            const double seconds = decimal ? std::strtod(value.c_str(), nullptr) : 0;
            if (!(seconds > 0 && seconds <= 3600)) {
                error = bad_value + " (seconds, a number above 0 and at most 3600)";
                return Parse_Result::Bad;
            }
            o.ceiling_window = seconds;
        } else if (value.empty()) {
            error = bad_value + " (a file name)";
            return Parse_Result::Bad;
        } else {
            (name == "--output" ? o.output : o.json) = value;
        }
    }
    if (rounds_given && !o.scaling) {
        error = bad + "--rounds applies to --scaling";
        return Parse_Result::Bad;
    }
    if (!o.output.empty() && o.output == o.json) {
        error = bad + "--output and --json name the same file '" + o.output + "'";
        return Parse_Result::Bad;
    }
    return Parse_Result::Run;
}

std::int64_t Size_Count(const Sweep_Options& o) {
    return (static_cast<std::int64_t>(o.last) - o.first) / o.increment + 1;
}

} // namespace follicle
