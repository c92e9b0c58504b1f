#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds tests/consumer against
# the installed package with the same compiler (and toolchain file), checks
# that the floating-point flag came with the targets, and runs the consumer.
#   consumer_test.sh BUILD_DIR SOURCE_DIR CXX TOOLCHAIN_FILE EMULATOR...
set -euo pipefail
build=$1 source=$2 cxx=$3 toolchain=$4
shift 4
prefix=$(mktemp -d /tmp/follicle-consumer-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix/install" > /dev/null
# the package's folder named directly: a cross toolchain file confines the
# package search to the target's root
config=$(dirname "$(find "$prefix/install" -name follicle-config.cmake -print -quit)")
args=(-S "$source/tests/consumer" -B "$prefix/build" -DCMAKE_PREFIX_PATH="$prefix/install" -Dfollicle_DIR="$config"
      -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
if [ -n "$toolchain" ]; then
    args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
fi
cmake "${args[@]}" > "$prefix/configure.log" || { cat "$prefix/configure.log"; exit 1; }
cmake --build "$prefix/build" > "$prefix/build.log" || { cat "$prefix/build.log"; exit 1; }
if ! grep -q -- "-ffp-contract=off" "$prefix/build/compile_commands.json"; then
    echo "the consumer was compiled without -ffp-contract=off" >&2
    exit 1
fi
"$@" "$prefix/build/consumer"
