/*
 * Turns command-line arguments into a filled Sweep_Options, driven by one table whose entries
 * carry an option's name, default, help and a setter bound to the field it fills. The same table
 * serves the constructor, which feeds each default through its setter, the help text, and the
 * parser, so an option is described in one place. Setters hold references into the options object,
 * which must therefore outlive its table. The parser stores values as it meets them and checks
 * combinations of options only at the end.
 */
#include "driver/sweep_options.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "driver/build_info.hpp"
#include "integrators/vector_paths.hpp"

namespace follicle {

namespace {

// A whole number from low to high, in decimal digits alone, into field.
template <class Whole>
bool Whole_Into(const std::string& text, std::uint64_t low, std::uint64_t high, Whole& field) {
    // Digits are checked first because from_chars stops at the first other character and still
    // succeeds: "12x" would pass as 12. Twenty characters hold the largest 64-bit value; a larger
    // 20-digit number makes from_chars report an error.
    std::uint64_t value = 0;
    const bool digits = !text.empty() && text.size() <= 20 &&
                        text.find_first_not_of("0123456789") == std::string::npos &&
                        std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc{};
    // The field is written even when the text is refused, so a caller must heed the result. The
    // range is tested on the 64-bit value, since the cast can lose bits: 4294967297 in a 32-bit
    // int would look like 1.
    field = static_cast<Whole>(value);
    return digits && value >= low && value <= high;
}

} // namespace

bool Decimal_Into(const std::string& text, double& field) {
    // The character check keeps out what strtod would otherwise take: signs, exponents,
    // hexadecimal, "inf" and "nan". "5." and ".5" pass, a lone "." does not. Limits on the value
    // are left to the caller.
    const bool decimal = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos &&
                         std::count(text.begin(), text.end(), '.') <= 1 && text != ".";
    field = decimal ? std::strtod(text.c_str(), nullptr) : 0;
    return decimal;
}

namespace {

Option Whole_Option(const std::string& name, const std::string& value, const std::string& fallback, int low,
                    int high, const std::vector<std::string>& help, int& field) {
    // The range shown in an error and the range enforced come from the same low and high, so they
    // cannot drift apart.
    return {name, value, fallback, "a whole number from " + std::to_string(low) + " to " + std::to_string(high), help,
            [&field, low, high](const std::string& v) { return Whole_Into(v, low, high, field); }};
}

Option File_Option(const std::string& name, const std::string& help, std::string& field) {
    // An empty name is refused, which leaves the empty string free to mean that no such file was
    // asked for.
    return {name, "FILE", "", "a file name", {help}, [&field](const std::string& v) {
                field = v;
                return !v.empty();
            }};
}

std::string Offered_Paths() {
    // "auto" and "plain" are added by hand around the vector paths, of which only those marked as
    // supported are listed.
    std::string names = "auto";
    for (const Vector_Path& path : Vector_Paths()) {
        if (path.supported) {
            names += std::string("|") + path.name;
        }
    }
    return names + "|plain";
}

} // namespace

Option Flag_Option(const std::string& name, const std::vector<std::string>& help, bool& field, bool value) {
    // The empty value text is what tells the parser that the option takes no argument. The setter
    // ignores its text and stores the given constant, so a flag can also switch something off, as
    // --no-validate does.
    return {name, "", "", "", help, [&field, value](const std::string&) {
                field = value;
                return true;
            }};
}

Option Choice_Option(const std::string& name, const std::vector<std::string>& words, const std::string& fallback,
                     const std::vector<std::string>& help, std::function<void(std::size_t)> pick) {
    // The words and pick are captured by copy, because the setter runs after the caller's
    // temporaries are gone. pick receives the position of the word, so reordering a list changes
    // what a test such as k == 1 means.
    Option option{name, "", fallback, "", help, [words, pick](const std::string& v) {
                      const auto word = std::find(words.begin(), words.end(), v);
                      if (word != words.end()) {
                          pick(static_cast<std::size_t>(word - words.begin()));
                      }
                      return word != words.end();
                  }};
    // Builds both texts from the list: "rk4", "euler" gives the value "rk4|euler" and the range
    // "rk4 or euler"; three words would read "a, b or c".
    for (std::size_t k = 0; k < words.size(); ++k) {
        option.value += (k == 0 ? "" : "|") + words[k];
        option.range += (k == 0 ? "" : k + 1 == words.size() ? " or " : ", ") + words[k];
    }
    return option;
}

std::vector<Option> Sweep_Option_Table(Sweep_Options& o) {
    return {
        Choice_Option("--stepper", {"rk4", "euler"}, "rk4", {"the scheme"}, [&o](std::size_t k) { o.euler = k == 1; }),
        {"--threads", "N|all", "1", "a whole number from 1 to 4096, or all",
         {"threads per call, N >= 1; all: every CPU this process may", "run on"},
         [&o](const std::string& v) {
             // Zero stands for all CPUs; it cannot be typed as a number, since the range below
             // starts at 1.
             if (v == "all") {
                 o.threads = 0;
                 return true;
             }
             return Whole_Into(v, 1, 4096, o.threads);
         }},
        {"--path", "NAME", "auto", "this CPU offers " + Offered_Paths(),
         {"auto, plain, or a vector path this CPU runs: " + Offered_Paths(), ""},
         [&o](const std::string& v) {
             o.path = v;
             return v == "auto" || v == "plain" || Find_Vector_Path(v) != nullptr;
         }},
        {"--sizes", "FIRST:LAST:STEP", "100000:2000000:100000",
         "FIRST:LAST:STEP, whole numbers from 1 to 2^30, FIRST <= LAST", {"population sizes"},
         [&o](const std::string& v) {
             // With no first colon the second search starts at npos and finds nothing, so the
             // substr calls are never reached. For "100:200:50" the colons are at 3 and 7, giving
             // "100", "200" and "50"; a third colon would land in the last part and fail its digit
             // check.
             const auto c1 = v.find(':'), c2 = v.find(':', c1 == std::string::npos ? c1 : c1 + 1);
             return c1 != std::string::npos && c2 != std::string::npos &&
                    Whole_Into(v.substr(0, c1), 1, 1 << 30, o.first) &&
                    Whole_Into(v.substr(c1 + 1, c2 - c1 - 1), 1, 1 << 30, o.last) &&
                    Whole_Into(v.substr(c2 + 1), 1, 1 << 30, o.increment) && o.first <= o.last;
         }},
        Whole_Option("--repeats", "R", "30", 1, 1000000, {"timed calls per size, after one untimed warm-up call", ""},
                     o.repeats),
        Whole_Option("--steps", "S", "10", 2, 1000000, {"step-count argument, S >= 2: S - 1 steps of 1/S"}, o.steps),
        {"--seed", "S", "", "a whole number from 0 to 2^64 - 1",
         {"the reproducible population of seed S, 0 <= S < 2^64, whose digest",
          "is the same on every machine (default: random diameters)"},
         [&o](const std::string& v) { return o.seeded = Whole_Into(v, 0, UINT64_MAX, o.seed); }},
        File_Option("--output", "CSV, one row per size", o.output),
        File_Option("--json", "JSON, the same rows with the run's context", o.json),
        Choice_Option("--json-format", {"sweep", "gbench"}, "sweep",
                      {"with --json: this program's rows, or Google Benchmark's",
                       "shape, each size a benchmark and each call a", "repetition"},
                      [&o](std::size_t k) { o.gbench_json = k == 1; }),
        Flag_Option("--scaling",
                    {"at the largest size, thread counts 1, 2, 4, ... and all CPUs,", "each beside the machine's ceiling"},
                    o.scaling, true),
        {"--ceiling-window", "S", "1", "seconds, a number above 0 and at most 3600",
         {"the ceiling's window: at least S seconds, 0 < S <= 3600,", "and R calls of every thread"},
         [&o](const std::string& v) {
             // Decimal_Into accepts zero and digit strings of any length, so both bounds are
             // needed; the upper one also refuses a number so long that it became infinite.
             return Decimal_Into(v, o.ceiling_window) && o.ceiling_window > 0 && o.ceiling_window <= 3600;
         }},
        Whole_Option("--rounds", "K", "1", 1, 1000,
                     {"with --scaling: K rounds at each thread count, the stepper",
                      "and the ceiling in turn first; each row is the round of", "the median share of the ceiling"},
                     o.rounds),
        Flag_Option("--no-validate", {"skip the validation"}, o.validate, false),
    };
}

Sweep_Options::Sweep_Options() {
    for (const Option& option : Sweep_Option_Table(*this)) {
        // Options without a default, such as --seed and the flags, are skipped and their fields
        // keep their initial values. A default that its own setter refuses is a mistake in the
        // table, hence the logic_error.
        if (!option.fallback.empty() && !option.set(option.fallback)) {
            throw std::logic_error(option.name + ": the default is not a value of its own");
        }
    }
}

std::vector<Option_Help> Help_Of(const std::vector<Option>& table) {
    std::vector<Option_Help> entries;
    for (const Option& option : table) {
        Option_Help entry{option.value.empty() ? option.name : option.name + " " + option.value, option.help};
        if (!option.fallback.empty()) {
            // An option with a default needs at least one help line, since back() on an empty list
            // is undefined. A final empty line in the table puts the default on a line of its own;
            // otherwise it follows the text, as in "the scheme (default rk4)".
            std::string& last = entry.text.back();
            last += (last.empty() ? "(default " : " (default ") + option.fallback + ")";
        }
        entries.push_back(entry);
    }
    // These two are not in the table because the parser answers them itself before looking an
    // option up.
    entries.push_back({"--help", {"this text"}});
    entries.push_back({"--version", {"the version of the program"}});
    return entries;
}

std::string Format_Help(const std::string& usage, const std::string& description,
                        const std::vector<Option_Help>& options, const std::string& closing) {
    constexpr std::size_t column = 26;
    std::string text = "usage: " + usage + "\n" + description + "\n";
    for (const Option_Help& o : options) {
        for (std::size_t k = 0; k < o.text.size(); ++k) {
            std::string left = k == 0 ? "  " + o.option : "";
            // Besides the layout, this keeps the subtraction below from wrapping around. "
            // --sizes FIRST:LAST:STEP" is 25 wide, and 25 + 2 exceeds 26, so it gets its own line;
            // a width of 24 still fits.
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
    // Exists only to give the table's setters something to refer to while the help is read from
    // it.
    Sweep_Options unused;
    return Format_Help("follicle-sweep [options]",
                       "Times a stepper of the follicle model over a sweep of population sizes, validating\n"
                       "every size against the plain one-follicle-at-a-time stepper.\n",
                       Help_Of(Sweep_Option_Table(unused)),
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

Parse_Result Parse_Sweep_Options(const std::vector<std::string>& args, Sweep_Options& o, std::string& error,
                                 const std::string& program, std::vector<Option> table) {
    // A caller's own table replaces the standard one entirely, but the checks after the loop still
    // read o, so its setters should fill that same object for them to apply.
    if (table.empty()) {
        table = Sweep_Option_Table(o);
    }
    const std::string bad = program + ": ";
    std::vector<std::string> given;
    for (std::size_t k = 0; k < args.size(); ++k) {
        // Only arguments starting with "--" are split, at the first '=': "--output=a=b" names the
        // file "a=b". Without a split, substr up to npos keeps the whole argument as the name.
        const auto equals = args[k].rfind("--", 0) == 0 ? args[k].find('=') : std::string::npos;
        const bool has_value = equals != std::string::npos;
        const std::string name = args[k].substr(0, equals);
        std::string value = has_value ? args[k].substr(equals + 1) : "";
        // Answered at once: later arguments are not looked at, but a bad one earlier has already
        // ended the parse.
        if (name == "--help" || name == "-h" || name == "--version") {
            if (has_value) {
                error = bad + name + " takes no value";
                return Parse_Result::Bad;
            }
            return name == "--version" ? Parse_Result::Version : Parse_Result::Help;
        }
        const auto option = std::find_if(table.begin(), table.end(), [&](const Option& d) { return d.name == name; });
        if (option == table.end()) {
            error = bad + (name.rfind("-", 0) == 0 ? "unknown option '" : "unexpected argument '") + args[k] + "'";
            return Parse_Result::Bad;
        }
        // A flag refuses "=value"; any other option needs either that or a following argument.
        // "--output=" passes here with an empty value and is left to the setter to refuse.
        if (option->value.empty() ? has_value : !has_value && k + 1 >= args.size()) {
            error = bad + name + (has_value ? " takes no value" : " needs a value");
            return Parse_Result::Bad;
        }
        if (!option->value.empty() && !has_value) {
            // The next argument is taken whatever it looks like, even if it begins with "--", and
            // advancing k keeps the loop from reading it again as an option.
            value = args[++k];
        }
        // Values go straight into the options, so a repeated option keeps its last value, and
        // after a Bad result the earlier ones remain stored.
        if (!option->set(value)) {
            error = bad + "bad value for " + name + ": '" + value + "' (" + option->range + ")";
            return Parse_Result::Bad;
        }
        given.push_back(name);
    }
    // options that only another one gives a meaning
    const struct {
        const char *name, *to;
        bool applies;
    } dependent[] = {{"--rounds", "--scaling", o.scaling}, {"--json-format", "--json", !o.json.empty()}};
    // Waiting until all arguments are read lets "--rounds 3 --scaling" work in either order. The
    // list of given names is needed because a field holding its default does not show whether the
    // user typed it.
    for (const auto& d : dependent) {
        if (!d.applies && std::find(given.begin(), given.end(), d.name) != given.end()) {
            error = bad + d.name + " applies to " + d.to;
            return Parse_Result::Bad;
        }
    }
    // Both names are empty when neither option is given, so that case must be let through. Only
    // the spelling is compared: "a.csv" and "./a.csv" differ here.
    if (!o.output.empty() && o.output == o.json) {
        error = bad + "--output and --json name the same file '" + o.output + "'";
        return Parse_Result::Bad;
    }
    return Parse_Result::Run;
}

} // namespace follicle
