#!/usr/bin/env bash
# Installs the Debian packages the project needs beyond a fresh machine of
# its kind (g++ 12, CMake, GoogleTest and Google Benchmark are there already):
#   python3-numpy       the independent script behind the golden test values
#   python3-matplotlib  tools/plot_times.py, the plot of a run's timing series
# Does nothing when everything is present.
set -euo pipefail

missing=()
/usr/bin/python3 -c 'import numpy' 2>/dev/null || missing+=(python3-numpy)
/usr/bin/python3 -c 'import matplotlib' 2>/dev/null || missing+=(python3-matplotlib)

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "installing: ${missing[*]}" >&2
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}"; then
    $sudo apt-get update
    $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
