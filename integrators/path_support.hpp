// Whether a processor can run a vector path, from the features it has: the
// rule of the dispatch, apart from the processor it runs on, so that it can
// be asked about any processor.
#pragma once

#include <string_view>
#include <vector>

#include "integrators/vector_paths.hpp"

namespace follicle {

// True when has(feature) holds for every feature that the path names
// (Vector_Path::features); a path that names none runs everywhere.
bool Runs_With(const Vector_Path& path, bool (*has)(std::string_view feature));

// The path the automatic steppers take on a processor with those features:
// the first of paths (widest first) that runs with them; the last when none
// does, as the baseline path runs everywhere. paths must not be empty.
const Vector_Path& Widest_Path_With(const std::vector<Vector_Path>& paths, bool (*has)(std::string_view feature));

} // namespace follicle
