// The ranks of a job agree on what they run before they run it: a rank
// given other options (an MPMD launch, a wrapper script) or started from
// another build would otherwise run another sweep under rank 0's header, or
// wait forever in a collective that the others never reach. Rank 0's text
// of the run, one "name=value" line per entry, goes to every rank, which
// compares it with its own.
#pragma once

#include <mpi.h>

#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "driver/sweep_options.hpp"

namespace follicle {

// The table with each option's setter also recording the value given (the
// last one given, as it is the one that counts) under the option's name.
std::vector<Option> Recording_Values(std::vector<Option> table, std::map<std::string, std::string>& given);

// The text of a run: the build (its version, commit and vector paths), what
// the command line asked for (`mode`: a sweep, --help or --version), then
// every option of the table that per_rank does not exempt, in the table's
// order, with the value given, else its default, else "(not given)"; a flag
// is "(given)" or "(not given)".
std::string Run_Text(const std::vector<Option>& table, const std::map<std::string, std::string>& given,
                     const std::string& mode, const std::function<bool(const Option&)>& per_rank);

// Where this rank's text first differs from rank 0's: "--seed is 2 here and
// 1 on rank 0"; empty when they are the same.
std::string First_Difference(const std::string& mine, const std::string& rank_0);

// Collective: rank 0's text to every rank of comm. A rank whose own differs
// writes one line on err, which begins with `place` ("follicle-sweep-mpi:
// rank 1 of 2"); false on every rank when any differs.
bool Ranks_Agree(MPI_Comm comm, const std::string& text, const std::string& place, std::ostream& err);

} // namespace follicle
