#!/usr/bin/env bash
# Installs the Debian packages the project needs beyond a fresh machine of
# its kind (g++ 12, CMake, GoogleTest and Google Benchmark are there already):
#   python3-numpy         the independent script behind the golden test values
#   python3-matplotlib    tools/plot_times.py, the plot of a run's timing series
#   python3-scipy         tools/compare_runs.py, its Mann-Whitney U test
#   libbenchmark-tools    Google Benchmark's compare.py, which compares two
#                         follicle-sweep --json-format gbench runs
#   qemu-user             the tests on emulated processors (x86-64 without AVX
#                         or without AVX-512, and AArch64)
#   g++-aarch64-linux-gnu the AArch64 cross build
#   googletest            GoogleTest's sources, built for AArch64 in that build
#   clang                 the build with clang++
#   nlohmann-json3-dev    the JSON results of follicle-sweep (header-only)
#   openmpi-bin, libopenmpi-dev  follicle-sweep-mpi and its tests (Open MPI's
#                         launcher, library and headers)
#   pybind11-dev, python3-pybind11, python3-dev, python3-pytest
#                         the Python module follicle (python/): pybind11 and
#                         Python's headers, which --no-install-recommends
#                         does not bring, and pytest for its tests
#   help2man              the man pages of the installed programs, made from
#                         their --help (man/)
#   python3-venv, python3-wheel  pip install . of the module (pyproject.toml):
#                         a virtual environment, with the pip and setuptools
#                         that venv puts in it, and wheel, which setuptools
#                         builds the wheel with
# With --slow-network, also vde2 (vde_switch and wirefilter), which
# tools/slow-network-bench.py alone needs, and no test.
# Does nothing when everything is present. Uses apt-get, so it needs root
# (or sudo).
set -euo pipefail

slow_network=no
for option in "$@"; do
    case "$option" in
        --slow-network) slow_network=yes ;;
        *) echo "install-deps.sh: unknown option '$option' (known: --slow-network)" >&2; exit 2 ;;
    esac
done

missing=()
/usr/bin/python3 -c 'import numpy' 2>/dev/null || missing+=(python3-numpy)
/usr/bin/python3 -c 'import matplotlib' 2>/dev/null || missing+=(python3-matplotlib)
/usr/bin/python3 -c 'import scipy.stats' 2>/dev/null || missing+=(python3-scipy)
[ -f /usr/share/benchmark/compare.py ] || missing+=(libbenchmark-tools)
command -v qemu-x86_64 >/dev/null && command -v qemu-aarch64 >/dev/null || missing+=(qemu-user)
command -v aarch64-linux-gnu-g++ >/dev/null || missing+=(g++-aarch64-linux-gnu)
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
command -v clang++ >/dev/null || missing+=(clang)
[ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
command -v mpiexec >/dev/null || missing+=(openmpi-bin)
[ -n "$(find /usr/lib -name mpi.h -path '*openmpi/include*' -print -quit 2>/dev/null)" ] || missing+=(libopenmpi-dev)
[ -f /usr/lib/cmake/pybind11/pybind11Config.cmake ] || missing+=(pybind11-dev)
/usr/bin/python3 -c 'import pybind11' 2>/dev/null || missing+=(python3-pybind11)
/usr/bin/python3 -c 'import os, sys, sysconfig; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' 2>/dev/null || missing+=(python3-dev)
/usr/bin/python3 -c 'import pytest' 2>/dev/null || missing+=(python3-pytest)
command -v help2man >/dev/null || missing+=(help2man)
[ "$slow_network" = no ] || { command -v vde_switch >/dev/null && command -v wirefilter >/dev/null; } || missing+=(vde2)
/usr/bin/python3 -c 'import ensurepip' 2>/dev/null || missing+=(python3-venv)
/usr/bin/python3 -c 'import wheel' 2>/dev/null || missing+=(python3-wheel)

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "installing: ${missing[*]}" >&2
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" > /tmp/follicle-install-deps.log 2>&1; then
    $sudo apt-get update -q >> /tmp/follicle-install-deps.log 2>&1
    if ! $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >> /tmp/follicle-install-deps.log 2>&1; then
        cat /tmp/follicle-install-deps.log >&2
        echo "install-deps.sh: could not install ${missing[*]}" >&2
        exit 1
    fi
fi
