#!/usr/bin/env bash
# Redraws the README's plots from the result files kept in docs/, with the
# current plot tool. The machine named is the one those runs come from.
set -euo pipefail
cd "$(dirname "$0")/.."
machine="AMD EPYC (Zen 5), AVX-512, 15 vCPUs"
/usr/bin/python3 tools/plot_times.py docs/Time-plain.txt docs/Time-fast.txt \
    --label "plain stepper" --label "fast stepper (avx512)" \
    --machine "$machine; one core per run, side by side" -o docs/timing.png
/usr/bin/python3 tools/plot_times.py --scaling docs/scaling.csv --machine "$machine, shared" -o docs/scaling.png
/usr/bin/python3 tools/plot_times.py --mpi-scaling docs/mpi-strong.csv --machine "$machine, 1 thread per rank, equal split" -o docs/mpi-strong.png
