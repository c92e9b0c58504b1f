#!/usr/bin/env bash
# Builds and runs the whole test suite, stage by stage:
#   release   the release build (the one every machine runs): every test, the
#             long ones included, on this processor's own vector paths, the
#             Python module's among them;
#   2cpus     the quick tests of the same build on two CPUs of the process's
#             affinity mask (taskset), so that no test assumes a larger machine;
#   nehalem,  the same test binaries under qemu as an x86-64 without AVX
#   haswell   (Nehalem) and as one with AVX2 but without AVX-512 (Haswell): the
#             quick tests but those of follicle-sweep-mpi (label mpi), whose
#             jobs run natively; the module's tests skip themselves there;
#   sanitize  the quick tests under AddressSanitizer and
#             UndefinedBehaviorSanitizer, follicle-sweep-mpi's with Open MPI's
#             own leaks suppressed;
#   tsan      the quick tests of the parallel steppers and their thread team
#             under ThreadSanitizer (the unit tests alone are built);
#   aarch64   a cross build for AArch64 (its toolchain file sets no
#             CMAKE_SYSTEM_PROCESSOR: the compiler tells the architecture), its
#             quick tests under qemu-aarch64;
#   generic   a build of the generic vector path alone (FOLLICLE_GENERIC_ONLY),
#             as on a processor without paths of its own, its quick tests;
#   clang     a build with clang++, its quick tests.
# The release and clang builds require MPI (FOLLICLE_MPI=ON), so that
# follicle-sweep-mpi and its tests are never silently left out; the AArch64
# cross build has none.
#
# Every stage runs, even after another has failed; a stage whose build fails
# runs no tests. Each stage starts with a banner, and the end is one table:
# the stage, its tests passed, failed and skipped, and its time. The exit
# status is 0 only if every stage passed.
#
# Usage: tools/run-tests.sh [STAGE...]   (default: every stage; the stages
# 2cpus, nehalem and haswell test the build that the release stage made)
set -uo pipefail
cd "$(dirname "$0")/.."

results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT
run_start=$SECONDS
all_stages=(release 2cpus nehalem haswell sanitize tsan aarch64 generic clang)
selected=("$@")
[ ${#selected[@]} -gt 0 ] || selected=("${all_stages[@]}")
for name in "${selected[@]}"; do
    case " ${all_stages[*]} " in
        *" $name "*) ;;
        *) echo "run-tests.sh: no stage '$name'; the stages: ${all_stages[*]}" >&2; exit 2 ;;
    esac
done
stages_total=${#selected[@]}

bash tools/install-deps.sh || exit 1
jobs=$(nproc)
stage_names=()
stage_number=0
failed_stages=0

# The first two CPUs this process may run on, as a taskset list.
two_cpus=$(/usr/bin/python3 -c 'import os; print(",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:2]))')

banner() {
    printf '\n==== stage %d of %d: %s (%s) ==== [%d s so far]\n' \
        "$stage_number" "$stages_total" "$1" "$2" "$((SECONDS - run_start))"
}

# stage NAME DESCRIPTION BUILD TEST_PRESET [prefix command...]
#   BUILD: "-" for a stage that tests an existing build, or the configure
#   preset and its cache arguments as one word list ("release -DX=ON").
#   The test preset's quick or full run goes through the prefix command,
#   if any (taskset).
stage() {
    local name="$1" description="$2" build="$3" test_preset="$4"
    shift 4
    case " ${selected[*]} " in *" $name "*) ;; *) return 0 ;; esac
    stage_number=$((stage_number + 1))
    stage_names+=("$name")
    banner "$name" "$description"
    local start=$SECONDS status=ok
    if [ "$build" != "-" ]; then
        local words
        read -r -a words <<< "$build"
        if ! cmake --preset "${words[@]}" || ! cmake --build --preset "${words[0]}" -j "$jobs"; then
            status="build failed"
        fi
    fi
    if [ "$status" = ok ]; then
        local test_jobs=$jobs
        [ $# -gt 0 ] && test_jobs=2
        "$@" ctest --preset "$test_preset" -j "$test_jobs" --output-junit "$results/$name.xml" ||
            status="tests failed"
    fi
    [ "$status" = ok ] || failed_stages=$((failed_stages + 1))
    printf '%s\n%s\n' "$status" "$((SECONDS - start))" > "$results/$name.status"
}

stage release "every test of the release build" "release -DFOLLICLE_PYTHON=ON -DFOLLICLE_MPI=ON" release
stage 2cpus "the release build's quick tests on CPUs $two_cpus alone" - quick taskset -c "$two_cpus"
stage nehalem "the release build's quick tests under qemu, an x86-64 without AVX" - nehalem
stage haswell "the release build's quick tests under qemu, an x86-64 without AVX-512" - haswell
stage sanitize "quick tests under AddressSanitizer and UndefinedBehaviorSanitizer" sanitize sanitize
stage tsan "the parallel steppers' quick tests under ThreadSanitizer" tsan tsan
stage aarch64 "cross build, quick tests under qemu-aarch64" aarch64 aarch64
stage generic "the generic vector path alone, quick tests" generic generic
stage clang "built with clang++, quick tests" "clang -DFOLLICLE_PYTHON=ON -DFOLLICLE_MPI=ON" clang

# The summary: one row per stage, from its JUnit report (ctest counts a test
# that exits with its skip code as skipped).
printf '\n==== summary: %d of %d stages passed, %d s in all ====\n' \
    "$((stages_total - failed_stages))" "$stages_total" "$((SECONDS - run_start))"
/usr/bin/python3 - "$results" "${stage_names[@]}" <<'PY'
import os, sys
import xml.etree.ElementTree as ET

results, names = sys.argv[1], sys.argv[2:]
print("%-9s %-13s %7s %7s %8s %8s" % ("stage", "result", "passed", "failed", "skipped", "time"))
for name in names:
    with open(os.path.join(results, name + ".status")) as f:
        status, seconds = f.read().split("\n")[:2]
    counts = ["-"] * 3
    report = os.path.join(results, name + ".xml")
    if os.path.exists(report):
        suite = ET.parse(report).getroot()
        total = int(suite.get("tests", 0))
        failed = int(suite.get("failures", 0))
        skipped = int(suite.get("skipped", 0)) + int(suite.get("disabled", 0))
        counts = [str(total - failed - skipped), str(failed), str(skipped)]
    minutes, rest = divmod(int(seconds), 60)
    print("%-9s %-13s %7s %7s %8s %5d:%02d" % (name, status, *counts, minutes, rest))
PY
[ "$failed_stages" -eq 0 ]
