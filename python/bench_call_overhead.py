#!/usr/bin/python3
"""What a stepper call from Python costs beyond the same call from C++.

    PYTHONPATH=build/release/python taskset -c 3 /usr/bin/python3 python/bench_call_overhead.py

For each population size, calls alternate between two sides on the same
arrays, in one process on one thread:

  python   follicle.step_rk4(...) timed from Python (time.perf_counter_ns
           around the call): the argument checks, the GIL's release and
           return, and the stepper;
  C++      the stepper call alone, Step_RK4 timed by std::chrono::steady_clock
           around it in C++, inside the same kind of module call.

The start values are restored every 30 calls (outside the timing), as in
the benchmark suite, so that no call steps a population whose Tg_Free has
decayed into subnormal numbers. Reported: the minimum and median of each
side, the ratio of the minima, and the overhead per call twice: the
difference of the minima, and the median over the C++ side's calls of the
time around the module call less the stepper's time inside it (the same
call seen from both sides). With the CPU, the path and the cores it ran on.
"""
import argparse
import os
import statistics
import sys
import time

import numpy as np

# the tools' shared helpers, beside python/ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from machine import cpu_model  # noqa: E402

try:
    import follicle
except ImportError as error:
    sys.exit("bench_call_overhead.py: cannot import the module follicle (%s); "
             "build it and put its folder on PYTHONPATH, e.g. PYTHONPATH=build/release/python" % error)


def measure(n, calls, steps, scheme):
    arrays = follicle.population(n)
    follicle.generate_diam(arrays[4], 1)
    follicle.init_state(arrays[4], *arrays[:4])
    follicle.fill_stim(arrays[5])
    start = [a.copy() for a in arrays]
    step = {"rk4": follicle.step_rk4, "euler": follicle.step_euler}[scheme]
    python_ns, native_ns, around = [], [], []
    for k in range(calls):
        if k % 30 == 0:
            for a, s in zip(arrays, start):
                a[:] = s
        # alternate which side goes first, so that neither always follows the other
        for side in ((0, 1) if k % 2 == 0 else (1, 0)):
            if side == 0:
                begin = time.perf_counter_ns()
                step(*arrays[:5], steps, arrays[5])
                python_ns.append(time.perf_counter_ns() - begin)
            else:
                begin = time.perf_counter_ns()
                inner = follicle._stepper_call_ns(scheme, *arrays[:5], steps, arrays[5])
                around.append(time.perf_counter_ns() - begin - inner)
                native_ns.append(inner)
    return python_ns, native_ns, around


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default="2000000,1000", help="population sizes, comma-separated")
    parser.add_argument("--calls", default="40,20000", help="alternated calls per side for each size")
    parser.add_argument("--steps", type=int, default=10)
    parser.add_argument("--scheme", choices=("rk4", "euler"), default="rk4")
    args = parser.parse_args()
    sizes = [int(x) for x in args.sizes.split(",")]
    calls = [int(x) for x in args.calls.split(",")]
    if len(calls) != len(sizes):
        parser.error("--calls needs one count per size")

    cores = sorted(os.sched_getaffinity(0))
    print("CPU: %s; cores %s; path %s (automatic), 1 thread; %s, steps %d; Python %s, numpy %s, follicle %s"
          % (cpu_model(), ",".join(map(str, cores)), follicle.automatic_path().name, args.scheme, args.steps,
             sys.version.split()[0], np.__version__, follicle.__version__))
    if len(cores) > 1:
        print("warning: not pinned to one core (taskset -c N); the two sides may land on vCPUs of different speed",
              file=sys.stderr)
    print("%9s %6s %13s %13s %13s %13s %8s %11s %11s" % ("N", "calls", "python min", "C++ min", "python median",
                                                          "C++ median", "ratio", "overhead", "same call"))
    for n, c in zip(sizes, calls):
        python_ns, native_ns, around = measure(n, c, args.steps, args.scheme)
        p, q = min(python_ns), min(native_ns)
        print("%9d %6d %10.3f us %10.3f us %10.3f us %10.3f us %8.4f %8.3f us %8.3f us"
              % (n, c, p / 1e3, q / 1e3, statistics.median(python_ns) / 1e3, statistics.median(native_ns) / 1e3,
                 p / q, (p - q) / 1e3, statistics.median(around) / 1e3))
    return 0


if __name__ == "__main__":
    sys.exit(main())
