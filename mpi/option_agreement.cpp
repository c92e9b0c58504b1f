/*
 * Turns a rank's build, mode and options into a text and compares it with rank 0's. The setters
 * wrapped by Recording_Values must run before Run_Text, which reads the map they fill. Ranks_Agree
 * then broadcasts rank 0's text and has First_Difference name the first line that differs.
 */
#include "mpi/option_agreement.hpp"

#include <cstdint>
#include <ostream>
#include <sstream>

#include "driver/build_info.hpp"
#include "integrators/vector_paths.hpp"
#include "mpi/rank_sync.hpp"

namespace follicle {

namespace {

// A value on one line of the text, whatever it holds.
std::string One_Line(const std::string& value) {
    std::string line;
    for (char c : value) {
        // The backslash is escaped too, so that a real newline and a typed backslash followed by n
        // stay different.
        line += c == '\n' ? std::string("\\n") : c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return line;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace

std::vector<Option> Recording_Values(std::vector<Option> table, std::map<std::string, std::string>& given) {
    for (Option& option : table) {
        // The old setter is copied into the closure before the assignment replaces it, so the call
        // does not recurse. The map is held by reference and must outlive the returned table.
        option.set = [set = option.set, name = option.name, &given](const std::string& value) {
            given[name] = value;
            return set(value);
        };
    }
    return table;
}

std::string Run_Text(const std::vector<Option>& table, const std::map<std::string, std::string>& given,
                     const std::string& mode, const std::function<bool(const Option&)>& per_rank) {
    std::string paths;
    for (const Vector_Path& path : Vector_Paths()) {
        paths += (paths.empty() ? "" : " ") + std::string(path.name);
    }
    std::string text = std::string("the build's version=") + Project_Version() + "\nthe build's commit=" +
                       Project_Commit() + "\nthe build's vector paths=" + paths + "\nthe run=" + mode + "\n";
    for (const Option& option : table) {
        if (per_rank(option)) {
            continue;
        }
        const auto value = given.find(option.name);
        const bool flag = option.value.empty();
        // An option given exactly its default's text reads the same as one left out, so such ranks
        // agree.
        text += option.name + "=" +
                (value != given.end() ? (flag ? "(given)" : One_Line(value->second))
                                      : (option.fallback.empty() ? "(not given)" : option.fallback)) +
                "\n";
    }
    return text;
}

std::string First_Difference(const std::string& mine, const std::string& rank_0) {
    const std::vector<std::string> a = Lines(mine), b = Lines(rank_0);
    for (std::size_t k = 0; k < a.size() || k < b.size(); ++k) {
        const std::string here = k < a.size() ? a[k] : "", there = k < b.size() ? b[k] : "";
        if (here == there) {
            continue;
        }
        const std::string& named = here.empty() ? there : here;
        const std::string name = named.substr(0, named.find('='));
        // The equals sign is part of the match, so that a longer name with the same beginning does
        // not pass for this one.
        const auto value = [&name](const std::string& line) {
            return line.compare(0, name.size() + 1, name + "=") == 0 ? line.substr(name.size() + 1) : "(none)";
        };
        return name + " is " + value(here) + " here and " + value(there) + " on rank 0";
    }
    return "";
}

bool Ranks_Agree(MPI_Comm comm, const std::string& text, const std::string& place, std::ostream& err) {
    int rank = 0;
    MPI_Comm_rank(comm, &rank);
    std::uint64_t length = text.size();
    // The length goes first because the other ranks need it to size their buffers for the second
    // broadcast.
    MPI_Bcast(&length, 1, MPI_UINT64_T, 0, comm);
    std::string rank_0 = rank == 0 ? text : std::string(length, '\0');
    MPI_Bcast(rank_0.data(), static_cast<int>(length), MPI_CHAR, 0, comm);
    const std::string difference = First_Difference(text, rank_0);
    if (!difference.empty()) {
        err << place << ": " << difference << "; every rank must run the same build with the same options\n";
    }
    // Every rank must get here, differing or not: an early return would leave the others waiting
    // in this reduction.
    return All_Ranks(comm, difference.empty());
}

} // namespace follicle
