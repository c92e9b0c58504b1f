#!/usr/bin/env bash
# Redraws the README's plots from the result files kept in docs/, with the
# current plot tool. The machine named is the one those runs come from.
# Then runs the work-precision study again (about a minute on one CPU) into
# docs/work_precision.png and docs/work_precision.csv, with the Python module
# of the release build (FOLLICLE_PYTHON_DIR, default build/release/python);
# --no-study leaves those two files as they are.
#   bash tools/regenerate-docs-plots.sh [--no-study]
set -euo pipefail
cd "$(dirname "$0")/.."
study=1
case "${1-}" in
    "") ;;
    --no-study) study=0 ;;
    *) echo "usage: bash tools/regenerate-docs-plots.sh [--no-study]" >&2; exit 2 ;;
esac
module="${FOLLICLE_PYTHON_DIR:-build/release/python}"
# checked before anything is redrawn
if [ "$study" = 1 ] && ! compgen -G "$module/follicle*.so" > /dev/null; then
    echo "regenerate-docs-plots.sh: no Python module follicle in $module, which the study needs: build it" \
         "(cmake --preset release && cmake --build --preset release), name its folder in FOLLICLE_PYTHON_DIR," \
         "or pass --no-study" >&2
    exit 1
fi
machine="AMD EPYC (Zen 5), AVX-512, 15 vCPUs"
/usr/bin/python3 tools/plot_times.py docs/Time-plain.txt docs/Time-fast.txt \
    --label "plain stepper" --label "fast stepper (avx512)" \
    --machine "$machine; one core per run, side by side" -o docs/timing.png
/usr/bin/python3 tools/plot_times.py --scaling docs/scaling.csv --machine "$machine, shared" -o docs/scaling.png
/usr/bin/python3 tools/plot_times.py --mpi-scaling docs/mpi-strong.csv --machine "$machine, 1 thread per rank, equal split" -o docs/mpi-strong.png
if [ "$study" = 1 ]; then
    # one CPU, the last this process may use, so that the times are of one core
    cpu="$(/usr/bin/python3 -c 'import os; print(max(os.sched_getaffinity(0)))')"
    PYTHONPATH="$module" taskset -c "$cpu" /usr/bin/python3 tools/work_precision.py \
        --plot docs/work_precision.png --csv docs/work_precision.csv
fi
