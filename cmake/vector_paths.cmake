# The vector paths of this processor architecture, and how a source file is
# compiled once per path. A path's object library defines FOLLICLE_PATH_<NAME>
# (which gives its code a namespace of its own, see model/kernel.hpp) and adds
# the path's instruction-set flags to that file alone.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(FOLLICLE_VECTOR_PATHS avx512 avx2 sse2)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(FOLLICLE_VECTOR_PATHS neon)
else()
  set(FOLLICLE_VECTOR_PATHS generic)
endif()

set(FOLLICLE_PATH_FLAGS_avx512 -mavx512f -mavx512dq)
set(FOLLICLE_PATH_FLAGS_avx2 -mavx2)
set(FOLLICLE_PATH_FLAGS_sse2 "")
set(FOLLICLE_PATH_FLAGS_neon "")
set(FOLLICLE_PATH_FLAGS_generic "")

# follicle_add_vector_paths(<target> <name> <source> [definitions...]):
# compiles <source> once per path into object libraries <name>_<path> and
# adds their objects to <target>.
function(follicle_add_vector_paths target name source)
  foreach(path IN LISTS FOLLICLE_VECTOR_PATHS)
    set(objects ${name}_${path})
    add_library(${objects} OBJECT ${source})
    string(TOUPPER "${path}" upper)
    target_compile_definitions(${objects} PRIVATE FOLLICLE_PATH_${upper} ${ARGN})
    target_compile_options(${objects} PRIVATE ${FOLLICLE_PATH_FLAGS_${path}})
    target_include_directories(${objects} PRIVATE ${PROJECT_SOURCE_DIR})
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${objects}>)
  endforeach()
endfunction()
