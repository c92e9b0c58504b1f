#!/usr/bin/env bash
# A program of another project (tests/consumer) against the library, as a
# user builds it, with the same compiler (and toolchain file):
#   1. installed (cmake --install into a temporary prefix): only the public
#      headers are installed, no target hands its flags on, and the program
#      builds and runs; its own code is compiled without -ffp-contract=off;
#   2. follicle::model alone: COMPONENTS model never looks for the thread
#      library, and with it missing a plain find_package still gives
#      follicle::model, while COMPONENTS parallel fails and says why;
#   only <follicle/...> finds the installed headers: a bare
#   "model/population.hpp" is the user's own (tests/consumer/main.cpp);
#   3. through add_subdirectory with no build type: the same includes work,
#      the library's own units are optimised and keep -ffp-contract=off, the
#      program's own code gets neither; with Debug they are not optimised.
#   consumer_test.sh BUILD_DIR SOURCE_DIR CXX TOOLCHAIN_FILE EMULATOR...
set -euo pipefail
build=$1 source=$2 cxx=$3 toolchain=$4
shift 4
work=$(mktemp -d /tmp/follicle-consumer-XXXXXX)
trap 'rm -rf "$work"' EXIT
# the consumer's flags are the defaults, whatever this shell's environment says
unset CXXFLAGS CPPFLAGS LDFLAGS

fail() {
    echo "consumer test: $*" >&2
    exit 1
}

# configure NAME ARGS...: the consumer configured in $work/NAME; its output in $work/NAME.log
configure() {
    local name=$1
    shift
    local args=(-S "$source/tests/consumer" -B "$work/$name" -DCMAKE_CXX_COMPILER="$cxx"
                -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@")
    if [ -n "$toolchain" ]; then
        args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
    fi
    cmake "${args[@]}" > "$work/$name.log" 2>&1
}

# build_and_run NAME EMULATOR...: builds the consumer configured as NAME and runs it
build_and_run() {
    local name=$1
    shift
    cmake --build "$work/$name" -j 4 > "$work/$name.build.log" 2>&1 ||
        { cat "$work/$name.build.log"; fail "$name: the build failed"; }
    "$@" "$work/$name/consumer" || fail "$name: the program failed"
}

# command_of NAME FILE: the compile commands of FILE (a path below the source tree) in build NAME
command_of() {
    grep -F "\"command\":" "$work/$1/compile_commands.json" | grep -F -- "-c $source/$2\"" ||
        fail "$1: no compile command for $2"
}

# expect_flags NAME FILE PATTERN...: every compile command of FILE matches
# each PATTERN (an extended regular expression), and none matches a
# PATTERN written with a leading "!"
expect_flags() {
    local name=$1 file=$2
    shift 2
    local commands
    commands=$(command_of "$name" "$file")
    for pattern in "$@"; do
        if [ "${pattern:0:1}" = "!" ]; then
            if grep -q -E -- "${pattern:1}" <<< "$commands"; then
                fail "$name: $file is compiled with ${pattern:1}"
            fi
        elif grep -v -q -E -- "$pattern" <<< "$commands"; then
            fail "$name: $file is compiled without $pattern"
        fi
    done
}

library_units=(model/population.cpp model/diameter.cpp integrators/follicle_loop.cpp integrators/dispatch.cpp
               integrators/plain_steppers.cpp integrators/vector_path.cpp integrators/rk4_path.cpp
               integrators/parallel_steppers.cpp)
no_contract='!-ffp-contract=off'
optimised='(^| )-O3( |$)'

# 1. The installed package.
cmake --install "$build" --prefix "$work/install" > /dev/null
# the package's folder named directly: a cross toolchain file confines the
# package search to the target's root
config=$(dirname "$(find "$work/install" -name follicle-config.cmake -print -quit)")
headers=$(cd "$work/install/include" && find . -type f | sort | tr '\n' ' ')
expected="./follicle/integrators/parallel_steppers.hpp ./follicle/integrators/steppers.hpp \
./follicle/integrators/vector_paths.hpp ./follicle/model/diameter.hpp ./follicle/model/population.hpp \
./follicle/model/seeded_population.hpp ./follicle/model/state_digest.hpp "
[ "$headers" = "$expected" ] || fail "installed headers: $headers; expected $expected"
if grep -l -E "INTERFACE_COMPILE_OPTIONS|ffp-contract" "$config"/follicle-*targets*.cmake; then
    fail "an exported target hands compile options on"
fi
if grep -q -E "Threads|OpenMP" "$config"/follicle-model-targets*.cmake; then
    fail "follicle::model names a thread library"
fi
if grep -q -i "OpenMP" "$config"/follicle-*.cmake; then
    fail "the package still names OpenMP"
fi
package=(-DCMAKE_PREFIX_PATH="$work/install" -Dfollicle_DIR="$config" -DCMAKE_BUILD_TYPE=Release)

configure installed "${package[@]}" || { cat "$work/installed.log"; fail "installed: the configuration failed"; }
grep -q "follicle::parallel: defined" "$work/installed.log" || fail "installed: no follicle::parallel"
expect_flags installed tests/consumer/main.cpp "$no_contract"
build_and_run installed "$@"

# 2. follicle::model alone.
configure model "${package[@]}" -DFOLLICLE_CONSUMER_COMPONENTS=model -DFOLLICLE_CONSUMER_PARALLEL=OFF ||
    { cat "$work/model.log"; fail "model alone: the configuration failed"; }
if grep -q -E "pthread|PTHREAD" "$work/model/CMakeCache.txt"; then
    fail "model alone: the thread library was looked for"
fi
build_and_run model "$@"

configure no-threads "${package[@]}" -DCMAKE_DISABLE_FIND_PACKAGE_Threads=ON -DFOLLICLE_CONSUMER_PARALLEL=OFF ||
    { cat "$work/no-threads.log"; fail "without Threads: a plain find_package failed"; }
grep -q "follicle::parallel: not defined" "$work/no-threads.log" ||
    fail "without Threads: follicle::parallel is defined"
if configure no-threads-parallel "${package[@]}" -DCMAKE_DISABLE_FIND_PACKAGE_Threads=ON \
       -DFOLLICLE_CONSUMER_COMPONENTS=parallel; then
    fail "without Threads: COMPONENTS parallel was found"
fi
grep -q "follicle::parallel needs the system's thread library" "$work/no-threads-parallel.log" ||
    { cat "$work/no-threads-parallel.log"; fail "without Threads: COMPONENTS parallel failed without saying why"; }

# 3. add_subdirectory, with no build type and with Debug.
configure subdirectory -DFOLLICLE_SOURCE_DIR="$source" ||
    { cat "$work/subdirectory.log"; fail "add_subdirectory: the configuration failed"; }
for unit in "${library_units[@]}"; do
    expect_flags subdirectory "$unit" -ffp-contract=off "$optimised"
done
expect_flags subdirectory tests/consumer/main.cpp "$no_contract" "!(^| )-O"
build_and_run subdirectory "$@"

configure debug -DFOLLICLE_SOURCE_DIR="$source" -DCMAKE_BUILD_TYPE=Debug ||
    { cat "$work/debug.log"; fail "add_subdirectory, Debug: the configuration failed"; }
for unit in "${library_units[@]}"; do
    expect_flags debug "$unit" -ffp-contract=off "(^| )-g( |$)" "!(^| )-O[1-3s]( |$)"
done
