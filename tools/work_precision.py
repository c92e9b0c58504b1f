#!/usr/bin/python3
"""Work against precision of the two steppers: what a step count costs, and
how far its result is from the solution.

    PYTHONPATH=build/release/python taskset -c 3 /usr/bin/python3 tools/work_precision.py \\
        [--plot work_precision.png] [--csv work_precision.csv] [--seed 18] [--follicles 200000]

The problem the steppers approximate: for each follicle, the four
concentrations c = (I, Tg_Free, Tg_Iod, T4) obey dc/dt = f(c, Diam) with the
model's rates, the diameter following them, Diam = Diam_of(I, Tg_Iod +
Tg_Free) = I + 10 (Tg_Iod + Tg_Free), from c(0) = the start values; Stim =
0.96 and the parameters are the single-precision constants of the model,
taken as exact. A call with step count s takes s - 1 steps of
h = float32(1 / s) and ends at t = (s - 1) h.

The reference: the classical Runge-Kutta method on that problem in double
precision (numpy float64), the diameter of every stage computed from its
trial concentrations, with steps of at most 1 / 2000, run a second time with
half that step to show that halving changes nothing at the precision
reported. It shares no code with the steppers.

The runs: a seeded population (follicle.generate_diam with the seed: the
population of follicle-sweep --seed) of --follicles follicles with the
default start values, one call of step_rk4 and step_euler at each step
count, each timed in C++ around the stepper (the minimum of --repeats calls
from fresh start values, the configurations alternated in each round, one
thread, the automatic path). The errors are taken at the end of the call on
every --sample-every-th follicle, for every quantity: the largest and mean
absolute error, and the largest and mean relative error.

Beside the single-precision steppers, double-precision copies of the two
schemes as the steppers take them (the first step with the sampled
diameter, the Runge-Kutta stages moving the diameter argument by h / 2 and h)
show the schemes' own error, without single-precision rounding, and
variants of them show which of those two details makes the prescribed
Runge-Kutta scheme a first-order one.

Prints the tables (Markdown), the fitted orders and the reference's check;
writes the plot (matplotlib, work_precision.png) and every error (CSV,
work_precision.csv), both in the current folder unless --plot and --csv name
other files ('none' for none); shows each step on standard error with the
time so far (a bar redrawn in place on a terminal). Exit status 0,
1 when the reference fails its check or an output cannot be written, 2 for a
bad option.
"""
import argparse
import csv
import io
import math
import os
import sys
import time

import numpy as np

# the tools' shared helper beside this file, also when it is loaded by path (runpy)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from machine import cpu_model  # noqa: E402
from progress import Progress  # noqa: E402
from tool_files import File_Error, Line_Output, check_output, write_whole  # noqa: E402

STEPS = (2, 3, 5, 10, 20, 50, 100, 1000, 10000)
QUANTITIES = ("I", "Tg_Free", "Tg_Iod", "T4", "Diam")
STIM = float(np.float32(0.96))

# the model's parameters: single-precision constants, widened exactly
f32 = lambda x: float(np.float32(x))
I_max, k_iod, k_t4, K_iod, K_t4 = f32(1.0), f32(50.0), f32(1.0), f32(1.1), f32(0.3)
y_t4, y_iod, k_sec, a_diam, a_0, tau = f32(5.5), f32(0.2), f32(1.0), f32(-0.015), f32(3.138), f32(0.1)

# halving this step must change the reference by less than this, relatively
REFERENCE_STEPS_PER_UNIT = 2000
REFERENCE_TOLERANCE = 1e-11


# the steps shown on standard error, erased before any other line there
progress = Progress(0)


def fail(message, status=1):
    progress.end()
    sys.stderr.write("work_precision.py: %s\n" % message)
    sys.exit(status)


def replace_whole(target, write):
    """Writes target by write(binary file) as tools/tool_files.py does."""
    try:
        write_whole(target, write)
    except File_Error as error:
        fail(str(error))


# ---- the continuous problem in double precision ---------------------------

def rates(c, Diam, Stim=STIM):
    """dc/dt of the model's equations for c = (I, Tg_Free, Tg_Iod, T4)."""
    I, Tg_Free, Tg_Iod, T4 = c
    J = k_iod * I * Tg_Free / (K_iod + Tg_Free)      # iodination
    F = Tg_Iod * T4 / (K_t4 + T4)                     # T4 formation / k_t4
    return np.array([
        tau * ((a_diam * Diam + a_0) * Stim * (I_max - I) - J),
        tau * ((1.0 - Stim) * 2.0 * Tg_Free * (10.0 - Tg_Free) - y_iod * J),
        tau * (y_iod * J - k_t4 * F),
        tau * (y_t4 * k_t4 * F - k_sec * T4),
    ])


def diam_of(c):
    return c[0] + 10.0 * (c[2] + c[1])


def rk4(c, Diam, h, steps, sampled_first=True, time_like=True):
    """steps Runge-Kutta steps of h. The prescribed scheme (the defaults):
    each step starts from the diameter D of the step before, the first step
    from the sampled one (Diam), and the stages take the diameter argument
    D, D + h/2, D + h/2, D + h as if it were time. sampled_first=False
    starts from Diam_of(c(0)); time_like=False gives stages 2 to 4 the
    diameter of their own trial concentrations. With both it is the
    classical method on the problem."""
    D = Diam if sampled_first else diam_of(c)
    for _ in range(steps):
        def arg(trial, shift):
            return D + shift if time_like else diam_of(trial)
        k1 = h * rates(c, D)
        t = c + k1 / 2
        k2 = h * rates(t, arg(t, h / 2))
        t = c + k2 / 2
        k3 = h * rates(t, arg(t, h / 2))
        t = c + k3
        k4 = h * rates(t, arg(t, h))
        c = c + (k1 + 2 * k2 + 2 * k3 + k4) / 6
        D = diam_of(c)
    return c


def euler(c, Diam, h, steps, sampled_first=True):
    """steps explicit Euler steps, the new I below zero set to 0."""
    D = Diam if sampled_first else diam_of(c)
    for _ in range(steps):
        c = c + h * rates(c, D)
        c[0] = np.maximum(c[0], 0.0)
        D = diam_of(c)
    return c


def reference(c0, times, per_unit):
    """The solution at each of the increasing times, by the classical method
    with steps of at most 1 / per_unit (the diameter from each stage's own
    concentrations, so the sampled diameter plays no part)."""
    out, c, t = [], c0, 0.0
    for T in times:
        n = max(1, math.ceil((T - t) * per_unit))
        c = rk4(c, None, (T - t) / n, n, sampled_first=False, time_like=False)
        t = T
        out.append(c)
    return out


# ---- measurements ---------------------------------------------------------

def end_time(steps):
    return (steps - 1) * float(np.float32(1.0 / steps))


def errors(values, want):
    """Per quantity: largest and mean absolute, largest and mean relative error."""
    result = {}
    for q, v, w in zip(QUANTITIES, values, want):
        e = np.abs(np.asarray(v, dtype=np.float64) - w)
        r = e / np.abs(w)
        result[q] = (float(e.max()), float(e.mean()), float(r.max()), float(r.mean()))
    return result


def worst(errs):
    """The largest relative error over all quantities, and its quantity."""
    q = max(errs, key=lambda k: errs[k][2])
    return errs[q][2], q


def fitted_order(steps, errs):
    """Least-squares slope of log(error) against log(h) over the given points."""
    x = np.log([1.0 / s for s in steps])
    y = np.log(errs)
    return float(np.polyfit(x, y, 1)[0])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0], usage=__doc__.split("\n\n")[1])
    parser.add_argument("--plot", default="work_precision.png", help="the picture (PNG); 'none' for none")
    parser.add_argument("--csv", default="work_precision.csv",
                        help="every error, one row per stepper, steps and quantity; 'none' for none")
    parser.add_argument("--seed", type=int, default=18)
    parser.add_argument("--follicles", type=int, default=200000, help="the timed population")
    parser.add_argument("--sample-every", type=int, default=10, help="the errors are taken on every k-th follicle")
    parser.add_argument("--repeats", type=int, default=5, help="timed calls of each configuration")
    args = parser.parse_args()
    if args.follicles < 1 or args.sample_every < 1 or args.repeats < 1 or not 0 <= args.seed < 2**64:
        parser.error("--follicles, --sample-every and --repeats must be at least 1, --seed in [0, 2**64)")
    # the outputs are written at the end: their folders are checked first, so
    # that a minute of measurement is not lost to a typing error
    if args.csv == "none":
        args.csv = None
    if args.csv is not None and args.plot != "none" and os.path.realpath(args.csv) == os.path.realpath(args.plot):
        fail("--csv and --plot name one file, %s: the picture would replace the errors" % args.csv, status=2)
    for output in (args.csv, None if args.plot == "none" else args.plot):
        if output is not None:
            try:
                check_output(output)
            except File_Error as error:
                fail(str(error))
    if args.plot != "none":
        try:
            import matplotlib
            matplotlib.use("Agg")
            import matplotlib.pyplot as plt
        except ImportError:
            fail("matplotlib is missing (Debian: python3-matplotlib; bash tools/install-deps.sh)")
    try:
        import follicle
    except ImportError as error:
        fail("cannot import the module follicle (%s); build it and put its folder on PYTHONPATH, "
             "e.g. PYTHONPATH=build/release/python" % error)

    cores = sorted(os.sched_getaffinity(0))
    path = follicle.automatic_path().name
    print("CPU: %s; cores %s; path %s (automatic), 1 thread; seed %d, %d follicles, errors on every %d-th"
          % (cpu_model(), ",".join(map(str, cores)), path, args.seed, args.follicles, args.sample_every))
    if len(cores) > 1:
        sys.stderr.write("work_precision.py: warning: not pinned to one core (taskset -c N); "
                         "the timings may mix vCPUs of different speed\n")

    # the population and its start values
    try:
        start = follicle.population(args.follicles)
    except (ValueError, MemoryError) as error:  # N beyond what an array holds, or than the memory
        fail("--follicles %d: %s" % (args.follicles, error))
    follicle.generate_diam(start[4], args.seed)
    follicle.init_state(start[4], *start[:4])
    follicle.fill_stim(start[5])
    sample = slice(None, None, args.sample_every)
    c0 = np.array([a[sample] for a in start[:4]], dtype=np.float64)
    sampled_diam = start[4][sample].astype(np.float64)

    # the single-precision steppers: timed, and their results kept
    steppers = {"RK4": "rk4", "Euler": "euler"}
    configurations = [(name, s) for s in STEPS for name in steppers]
    variant_count = 6  # the schemes' variants in double, below
    global progress
    progress = Progress(args.repeats * len(configurations) + 2 + len(STEPS) + variant_count
                        + (args.plot != "none"))
    best = {cfg: math.inf for cfg in configurations}
    results = {}
    for r in range(args.repeats):
        for cfg in (configurations if r % 2 == 0 else configurations[::-1]):
            progress.step("timing %s, %d steps, round %d of %d" % (cfg[0], cfg[1], r + 1, args.repeats))
            arrays = [a.copy() for a in start]
            ns = follicle._stepper_call_ns(steppers[cfg[0]], *arrays[:5], cfg[1], arrays[5])
            best[cfg] = min(best[cfg], ns)
            results.setdefault(cfg, [a[sample].copy() for a in arrays[:5]])

    # the reference, and its check by halving the step
    times = [end_time(s) for s in STEPS]
    progress.step("the reference, steps of 1/%d" % REFERENCE_STEPS_PER_UNIT)
    ref = reference(c0, times, REFERENCE_STEPS_PER_UNIT)
    progress.step("the reference with half the step")
    finer = reference(c0, times, 2 * REFERENCE_STEPS_PER_UNIT)
    ref = {s: list(c) + [diam_of(c)] for s, c in zip(STEPS, ref)}
    finer = {s: list(c) + [diam_of(c)] for s, c in zip(STEPS, finer)}
    change = max(float(np.max(np.abs(a - b) / np.abs(b))) for s in STEPS for a, b in zip(ref[s], finer[s]))
    progress.end()
    print("reference: classical Runge-Kutta in float64, steps of at most 1/%d; with half that step the largest "
          "relative change of any quantity at any end time is %.1e (tolerance %.0e)"
          % (REFERENCE_STEPS_PER_UNIT, change, REFERENCE_TOLERANCE))
    if change > REFERENCE_TOLERANCE:
        fail("the reference changes by %.1e when its step is halved: it is not converged" % change)

    # the schemes in double precision, as the steppers take them
    doubles = {}
    for s in STEPS:
        progress.step("the schemes in double, %d steps" % s)
        h = float(np.float32(1.0 / s))
        for name, scheme in (("RK4", rk4), ("Euler", euler)):
            c = scheme(c0, sampled_diam, h, s - 1)
            doubles[(name, s)] = list(c) + [diam_of(c)]

    table = []
    for name, s in configurations:
        e32 = errors(results[(name, s)], ref[s])
        e64 = errors(doubles[(name, s)], ref[s])
        table.append({"stepper": name, "steps": s, "h": float(np.float32(1.0 / s)), "t": end_time(s),
                      "ns": best[(name, s)] / args.follicles, "f32": e32, "f64": e64})

    # orders: the double copies over 10 to 1000 steps, where neither the
    # first steps' large h nor rounding shapes the error
    fit_steps = [s for s in STEPS if 10 <= s <= 1000]
    orders = {}
    for name in steppers:
        rows = {row["steps"]: row for row in table if row["stepper"] == name}
        orders[name] = (fitted_order(fit_steps, [worst(rows[s]["f64"])[0] for s in fit_steps]),
                        fitted_order([10, 20, 50, 100], [worst(rows[s]["f32"])[0] for s in (10, 20, 50, 100)]))

    progress.end()
    print()
    print("| stepper | steps | end time | ns per follicle-call | largest relative error (quantity) "
          "| the same scheme in double |")
    print("|---|---|---|---|---|---|")
    for row in table:
        w32, q32 = worst(row["f32"])
        w64, _ = worst(row["f64"])
        print("| %s | %d | %.4f | %.4g | %.2e (%s) | %.2e |" % (row["stepper"], row["steps"], row["t"], row["ns"],
                                                           w32, q32, w64))
    print()
    print("| stepper | steps | " + " | ".join("%s max abs / mean abs / max rel" % q for q in QUANTITIES) + " |")
    print("|---|---|" + "---|" * len(QUANTITIES))
    for row in table:
        print("| %s | %d | " % (row["stepper"], row["steps"]) + " | ".join(
            "%.1e / %.1e / %.1e" % row["f32"][q][:3] for q in QUANTITIES) + " |")
    print()
    for name, (o64, o32) in orders.items():
        print("fitted order of %s: %.2f (the scheme in double, steps %s), %.2f (the float32 stepper, steps 10 to 100)"
              % (name, o64, ", ".join(map(str, fit_steps)), o32))

    # which detail makes the Runge-Kutta scheme first order: its variants in double
    small = slice(None, None, max(1, len(sampled_diam) // 1000))
    variants = [("RK4", "sampled", "D + h/2, D + h (as prescribed)", dict(sampled_first=True, time_like=True)),
                ("RK4", "sampled", "their own trial values'", dict(sampled_first=True, time_like=False)),
                ("RK4", "Diam_of(start)", "D + h/2, D + h", dict(sampled_first=False, time_like=True)),
                ("RK4", "Diam_of(start)", "their own trial values'", dict(sampled_first=False, time_like=False)),
                ("Euler", "sampled", "-", dict(sampled_first=True)),
                ("Euler", "Diam_of(start)", "-", dict(sampled_first=False))]
    assert len(variants) == variant_count
    variant_steps = (2, 3, 5, 10, 20, 50, 100, 1000)
    fit = [variant_steps.index(s) for s in fit_steps]
    print()
    print("| scheme (double) | first step's diameter | stages 2 to 4's diameter | largest relative error at 10 steps "
          "| at 100 steps | fitted order (10 to 1000 steps) |")
    print("|---|---|---|---|---|---|")
    variant_rows = []
    for name, first, stages, options in variants:
        progress.step("%s in double, the first step's diameter %s%s"
                      % (name, first, ", the stages' %s" % stages if name == "RK4" else ""))
        e = []
        for s in variant_steps:
            h = float(np.float32(1.0 / s))
            scheme = rk4 if name == "RK4" else euler
            c = scheme(c0[:, small], sampled_diam[small], h, s - 1, **options)
            e.append(worst(errors(list(c) + [diam_of(c)], [q[small] for q in ref[s]]))[0])
        order = fitted_order(fit_steps, [e[k] for k in fit])
        variant_rows.append((name, first, stages, e, order))
        progress.end()
        print("| %s | %s | %s | %.2e | %.2e | %.2f |" % (name, first, stages, e[variant_steps.index(10)],
                                                       e[variant_steps.index(100)], order))

    if args.csv:
        def write_csv(file):
            with io.StringIO(newline="") as f:
                out = csv.writer(f)
                out.writerow(["stepper", "steps", "h", "end_time", "ns_per_follicle_call", "quantity",
                              "max_abs", "mean_abs", "max_rel", "mean_rel", "double_max_rel"])
                for row in table:
                    for q in QUANTITIES:
                        out.writerow([row["stepper"], row["steps"], repr(row["h"]), repr(row["t"]),
                                      "%.6g" % row["ns"], q] + ["%.6e" % x for x in row["f32"][q]]
                                     + ["%.6e" % row["f64"][q][2]])
                file.write(f.getvalue().encode("ascii"))
        replace_whole(args.csv, write_csv)
        print("csv: %s" % args.csv)

    if args.plot != "none":
        progress.step("the plot")
        fig, (work, conv) = plt.subplots(1, 2, figsize=(13, 6.2))
        colours = {"RK4": "tab:blue", "Euler": "tab:orange"}
        for name in steppers:
            rows = [row for row in table if row["stepper"] == name]
            x = [row["ns"] for row in rows]
            y = [worst(row["f32"])[0] for row in rows]
            work.loglog(x, y, "o-", color=colours[name], label="%s (fitted order %.2f)" % (name, orders[name][0]))
            for row, xi, yi in zip(rows, x, y):
                work.annotate(str(row["steps"]), (xi, yi), textcoords="offset points", xytext=(4, 4), fontsize=8,
                              color=colours[name])
            hs = [row["h"] for row in rows]
            conv.loglog(hs, y, "o-", color=colours[name], label="%s, float32 stepper" % name)
            conv.loglog(hs, [worst(row["f64"])[0] for row in rows], "--", color=colours[name],
                        label="%s, the same scheme in double" % name)
        classical = variant_rows[3][3]
        conv.loglog([float(np.float32(1.0 / s)) for s in variant_steps], classical, ":", color="tab:green",
                    marker=".", label="classical RK4, each stage's own diameter, in double")
        eps = 2.0 ** -24
        conv.axhline(eps, color="grey", linestyle=":", linewidth=1)
        conv.text(1e-4, eps, "float32's relative precision, 2^-24", va="bottom", fontsize=8, color="grey")
        for ax in (work, conv):
            ax.grid(True, which="both", linewidth=0.3)
        h = np.array([0.1, 0.001])
        conv.loglog(h, 2e-2 * (h / 0.1), color="black", linewidth=0.6, label="slope 1")
        conv.loglog(h, 2e-6 * (h / 0.1) ** 4, color="black", linewidth=0.6, linestyle="-.", label="slope 4")
        work.set_xlabel("time per follicle-call (ns; %s, one core of %s)" % (path, cpu_model()))
        work.set_ylabel("largest relative error at the end of the call")
        work.set_title("work against precision (labels: steps)")
        conv.set_xlabel("step h = float32(1 / steps)")
        conv.set_ylabel("largest relative error at the end of the call")
        conv.set_title("convergence")
        conv.set_ylim(1e-11, 3)
        work.legend(fontsize=8)
        conv.legend(fontsize=8, loc="upper center", bbox_to_anchor=(0.5, -0.13), ncol=2)
        fig.text(0.01, 0.01, "seeded population (seed %d), %d follicles timed, errors on %d; reference: classical "
                 "Runge-Kutta in float64, h <= 1/%d" % (args.seed, args.follicles, len(sampled_diam),
                                                       REFERENCE_STEPS_PER_UNIT), fontsize=7)
        fig.tight_layout(rect=(0, 0.03, 1, 1))
        replace_whole(args.plot, lambda file: fig.savefig(file, dpi=110, format="png"))
        progress.end()
        print("plot: %s" % args.plot)
    progress.end()
    return 0


if __name__ == "__main__":
    # each line of the results written at once: a standard output that
    # cannot take the first ends the tool before the study
    sys.stdout = Line_Output(sys.stdout)
    try:
        sys.exit(main())
    except File_Error as error:
        fail(str(error))
