# The registry of vector paths: every path the fast steppers can take is one
# entry below, and nothing about a path is written anywhere else. From the
# entries of the build's architecture come the object libraries that compile
# a source once per path (follicle_add_vector_paths), each path's namespace
# and width (the definitions of its units, see model/kernel.hpp and
# integrators/native_vectors.hpp), the processor check, and the list that
# the dispatch, the tests and the benchmarks go through
# (generated/follicle_vector_paths.hpp).
#
#   follicle_vector_path(<name> ARCH <macro> LANES <lanes> BLOCK_VECTORS <vectors>
#                        [EULER_BLOCK_VECTORS <vectors>] [FEATURES <feature>...] [RK4_OPTIONS <option>...])
#
#   <name>         the path's name, as Vector_Paths() and --path give it, and
#                  its namespace, follicle::<name>
#   ARCH           the macro by which the compiler says that it targets the
#                  path's architecture; "" for the generic path, which is
#                  built where no other path is
#   LANES          follicles per hardware vector
#   BLOCK_VECTORS  hardware vectors per block of the Runge-Kutta stepper,
#                  chosen with block-width-bench and stepper-bench
#   EULER_BLOCK_VECTORS
#                  the same for the Euler stepper (default: BLOCK_VECTORS)
#   FEATURES       what the path needs beyond the architecture's baseline, by
#                  the names GCC gives them twice: the path's units are
#                  compiled with -m<feature>, and the path runs where
#                  __builtin_cpu_supports("<feature>") holds for each (which
#                  counts AVX and AVX-512 only where the operating system
#                  saves their registers). So the flags and the check cannot
#                  disagree.
#   RK4_OPTIONS    GCC's options for the path's Runge-Kutta blocks alone,
#                  chosen by measurement; only options that change no result
#                  (scheduling, never anything that touches floating point);
#                  another compiler builds without them
#
# Within an architecture the widest path comes first: the automatic choice
# is the first path that the processor supports. A path may have
# conversions of its own in integrators/native_vectors.hpp; without them it
# gets the generic ones.

set(FOLLICLE_PATH_REGISTRY "")
function(follicle_vector_path name)
  cmake_parse_arguments(PARSE_ARGV 1 entry "" "ARCH;LANES;BLOCK_VECTORS;EULER_BLOCK_VECTORS" "FEATURES;RK4_OPTIONS")
  if(NOT DEFINED entry_EULER_BLOCK_VECTORS)
    set(entry_EULER_BLOCK_VECTORS "${entry_BLOCK_VECTORS}")
  endif()
  if(NOT DEFINED entry_ARCH AND "ARCH" IN_LIST ARGN)
    set(entry_ARCH "")  # ARCH "": the generic path
  endif()
  if(entry_UNPARSED_ARGUMENTS OR NOT DEFINED entry_ARCH OR NOT entry_LANES MATCHES "^[1-9][0-9]*$"
     OR NOT entry_BLOCK_VECTORS MATCHES "^[1-9][0-9]*$" OR NOT entry_EULER_BLOCK_VECTORS MATCHES "^[1-9][0-9]*$" OR NOT name MATCHES "^[a-z][a-z0-9_]*$" OR name STREQUAL "scalar")
    message(FATAL_ERROR "vector path registry: a bad entry for '${name}': ${ARGN}")
  endif()
  set(FOLLICLE_PATH_REGISTRY ${FOLLICLE_PATH_REGISTRY} ${name} PARENT_SCOPE)
  set(FOLLICLE_PATH_ARCH_${name} "${entry_ARCH}" PARENT_SCOPE)
  set(FOLLICLE_PATH_LANES_${name} ${entry_LANES} PARENT_SCOPE)
  set(FOLLICLE_PATH_BLOCK_VECTORS_${name} ${entry_BLOCK_VECTORS} PARENT_SCOPE)
  set(FOLLICLE_PATH_EULER_BLOCK_VECTORS_${name} ${entry_EULER_BLOCK_VECTORS} PARENT_SCOPE)
  set(FOLLICLE_PATH_FEATURES_${name} "${entry_FEATURES}" PARENT_SCOPE)
  foreach(option IN LISTS entry_RK4_OPTIONS)
    if(option MATCHES "math|fp-contract|-O|-march|-mtune|-mfma|-ffloat|-fexcess|-frounding|-fsignaling|-mfpmath|-fno-trapping|-ffinite|-fassociative|-freciprocal")
      message(FATAL_ERROR "vector path registry: '${name}' asks for ${option}, which may change results or targets")
    endif()
  endforeach()
  set(FOLLICLE_PATH_RK4_OPTIONS_${name} "${entry_RK4_OPTIONS}" PARENT_SCOPE)
endfunction()

# avx512: five vectors, one per phase of a step, out of phase (see
# integrators/follicle_loop.hpp), scheduled before register allocation with
# the register pressure in view: 32 registers hold most of five vectors'
# state. Its loop, some 1400 instructions, ran 5 % slower in some programs
# than in others, as it fell in memory: aligned to 64 bytes, it runs alike
# in all. avx2 and sse2: four vectors, as the compiler emits them (with 16
# registers the pressure-aware scheduler made both slower). neon and generic
# were not measured and keep three. Euler keeps three everywhere: wider
# blocks gain nothing on one core and lose a few per cent where all cores
# share the memory's bandwidth.
follicle_vector_path(avx512 ARCH __x86_64__ LANES 16 BLOCK_VECTORS 5 EULER_BLOCK_VECTORS 3 FEATURES avx512f avx512dq
                     RK4_OPTIONS -fschedule-insns -fsched-pressure --param=sched-pressure-algorithm=2 -falign-loops=64 -falign-functions=64)
follicle_vector_path(avx2 ARCH __x86_64__ LANES 8 BLOCK_VECTORS 4 EULER_BLOCK_VECTORS 3 FEATURES avx2)
follicle_vector_path(sse2 ARCH __x86_64__ LANES 4 BLOCK_VECTORS 4 EULER_BLOCK_VECTORS 3)
follicle_vector_path(neon ARCH __aarch64__ LANES 4 BLOCK_VECTORS 3)
follicle_vector_path(generic ARCH "" LANES 4 BLOCK_VECTORS 3)

# --- the paths of this build ---------------------------------------------------

option(FOLLICLE_GENERIC_ONLY "Build the generic vector path alone, as for a processor without paths of its own" OFF)

# The architecture is what the compiler targets, asked of the compiler
# itself with the flags of the build: the same macro that a path's code
# sees. (CMAKE_SYSTEM_PROCESSOR is not asked: a toolchain file need not set
# it, and it names the system, not what the compiler emits.)
include(CheckCXXSymbolExists)
set(FOLLICLE_ARCHITECTURE "")
if(NOT FOLLICLE_GENERIC_ONLY)
  foreach(path IN LISTS FOLLICLE_PATH_REGISTRY)
    set(arch "${FOLLICLE_PATH_ARCH_${path}}")
    if(NOT arch STREQUAL "" AND FOLLICLE_ARCHITECTURE STREQUAL "")
      check_cxx_symbol_exists(${arch} "" FOLLICLE_COMPILER_DEFINES${arch})
      if(FOLLICLE_COMPILER_DEFINES${arch})
        set(FOLLICLE_ARCHITECTURE ${arch})
      endif()
    endif()
  endforeach()
endif()
set(FOLLICLE_VECTOR_PATHS "")
foreach(path IN LISTS FOLLICLE_PATH_REGISTRY)
  if("${FOLLICLE_PATH_ARCH_${path}}" STREQUAL "${FOLLICLE_ARCHITECTURE}")
    list(APPEND FOLLICLE_VECTOR_PATHS ${path})
  endif()
endforeach()
if(NOT FOLLICLE_VECTOR_PATHS)
  message(FATAL_ERROR "vector path registry: no path for the architecture '${FOLLICLE_ARCHITECTURE}'")
endif()
list(GET FOLLICLE_VECTOR_PATHS -1 baseline)
if(NOT "${FOLLICLE_PATH_FEATURES_${baseline}}" STREQUAL "")
  message(FATAL_ERROR "vector path registry: the last path of '${FOLLICLE_ARCHITECTURE}', ${baseline}, needs features; "
                      "the last one must run on every processor of its architecture")
endif()
message(STATUS "Vector paths: ${FOLLICLE_VECTOR_PATHS}")

# The list for the C++ units: X-macros over the paths and over the
# features that their checks ask for, and a guard that the compiler
# compiling the unit targets the architecture the paths were chosen for.
set(paths_text "")
set(features_text "")
set(all_features "")
foreach(path IN LISTS FOLLICLE_VECTOR_PATHS)
  string(APPEND paths_text " X(${path})")
  foreach(feature IN LISTS FOLLICLE_PATH_FEATURES_${path})
    if(NOT feature IN_LIST all_features)
      list(APPEND all_features ${feature})
      string(APPEND features_text " X(${feature})")
    endif()
  endforeach()
endforeach()
set(architecture_guard "")
if(NOT FOLLICLE_ARCHITECTURE STREQUAL "")
  set(architecture_guard "#if !defined(${FOLLICLE_ARCHITECTURE})
#error \"the vector paths of this build were chosen for ${FOLLICLE_ARCHITECTURE}, which this compiler does not target\"
#endif
")
endif()
set(FOLLICLE_VECTOR_PATH_LIST_DIR ${PROJECT_BINARY_DIR}/generated/vector_paths)
file(CONFIGURE OUTPUT ${FOLLICLE_VECTOR_PATH_LIST_DIR}/follicle_vector_paths.hpp CONTENT
"// Generated by cmake/vector_paths.cmake from its registry: the vector paths
// of this build, widest first.
#pragma once

${architecture_guard}
// X(name) for every path.
#define FOLLICLE_FOR_EACH_VECTOR_PATH(X)${paths_text}

// X(feature) for every processor feature that a path needs.
#define FOLLICLE_FOR_EACH_PATH_FEATURE(X)${features_text}
")

# follicle_add_path_objects(<objects> <path> <source> [definitions...]):
# compiles <source> for one path into the object library <objects>, with the
# path's flags and its definitions: FOLLICLE_PATH (its name, the namespace of
# its code), FOLLICLE_PATH_<NAME>, FOLLICLE_PATH_LANES,
# FOLLICLE_PATH_BLOCK_VECTORS, FOLLICLE_PATH_EULER_BLOCK_VECTORS and
# FOLLICLE_PATH_FEATURES.
function(follicle_add_path_objects objects path source)
  add_library(${objects} OBJECT ${source})
  string(TOUPPER "${path}" upper)
  list(JOIN FOLLICLE_PATH_FEATURES_${path} " " features)
  set(flags "")
  foreach(feature IN LISTS FOLLICLE_PATH_FEATURES_${path})
    list(APPEND flags -m${feature})
  endforeach()
  target_compile_definitions(${objects} PRIVATE FOLLICLE_PATH=${path} FOLLICLE_PATH_${upper}
    FOLLICLE_PATH_LANES=${FOLLICLE_PATH_LANES_${path}} FOLLICLE_PATH_BLOCK_VECTORS=${FOLLICLE_PATH_BLOCK_VECTORS_${path}}
    FOLLICLE_PATH_EULER_BLOCK_VECTORS=${FOLLICLE_PATH_EULER_BLOCK_VECTORS_${path}}
    "FOLLICLE_PATH_FEATURES=\"${features}\"" ${ARGN})
  target_compile_options(${objects} PRIVATE ${flags})
  target_include_directories(${objects} PRIVATE ${PROJECT_SOURCE_DIR} ${FOLLICLE_VECTOR_PATH_LIST_DIR})
endfunction()

# follicle_add_vector_paths(<target> <name> <source> [RK4] [definitions...]):
# compiles <source> once per path of the build into object libraries
# <name>_<path>, adds their objects to <target>, and gives <target> the list
# of paths (#include "follicle_vector_paths.hpp"). RK4: <source> holds a
# Runge-Kutta kernel and gets each path's RK4_OPTIONS.
function(follicle_add_vector_paths target name source)
  set(definitions ${ARGN})
  set(rk4 NO)
  if(definitions AND "${ARGV3}" STREQUAL "RK4")
    list(REMOVE_AT definitions 0)
    set(rk4 YES)
  endif()
  foreach(path IN LISTS FOLLICLE_VECTOR_PATHS)
    follicle_add_path_objects(${name}_${path} ${path} ${source} ${definitions})
    # the options are GCC's (another compiler builds without them)
    if(rk4 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name}_${path} PRIVATE ${FOLLICLE_PATH_RK4_OPTIONS_${path}})
    endif()
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${name}_${path}>)
  endforeach()
  target_include_directories(${target} PRIVATE ${FOLLICLE_VECTOR_PATH_LIST_DIR})
endfunction()
