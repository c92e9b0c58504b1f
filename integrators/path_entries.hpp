// The entry of each vector path of the build: a constant with the path's
// name in its own, defined by integrators/vector_path.cpp compiled for that
// path and read by the dispatch. It is data, not code, because it is read on
// every processor, before anyone knows whether this one can run the path's
// instructions. It describes the path; whether the processor supports it is
// the dispatch's to say. The paths are those of the registry
// (cmake/vector_paths.cmake) for the build's architecture.
#pragma once

#include "follicle_vector_paths.hpp"
#include "integrators/vector_paths.hpp"

#define FOLLICLE_PATH_CONCAT(a, b) a##b
#define FOLLICLE_PATH_ENTRY(target) FOLLICLE_PATH_CONCAT(Vector_Path_, target)
#define FOLLICLE_PATH_STRING(x) #x
#define FOLLICLE_PATH_NAME(target) FOLLICLE_PATH_STRING(target)

namespace follicle {

#define FOLLICLE_DECLARE_PATH_ENTRY(name) extern const Vector_Path Vector_Path_##name;
FOLLICLE_FOR_EACH_VECTOR_PATH(FOLLICLE_DECLARE_PATH_ENTRY)
#undef FOLLICLE_DECLARE_PATH_ENTRY

} // namespace follicle
