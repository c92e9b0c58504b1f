#!/usr/bin/python3
"""Plot and summarise follicle-bench result files ("Time.txt").

Each result file holds up to 20 lines; line k is the summed time in
milliseconds of 30 stepper calls for N = 100000 x k follicles. For every file
the tool prints the least-squares slope (milliseconds per million
follicles), the fit's R^2 and the nanoseconds per follicle-step at the
largest N (total / (N x 30 calls x 9 steps)); with two or more files, each
file's ratios to the first. It draws total milliseconds against N for every
file, with each series' least-squares line, as PNG (and SVG on request).

usage: plot_times.py [-o PLOT.png] [--svg] [--label NAME]... [FILE]...
       plot_times.py --scaling FILE [-o PLOT.png] [--svg]

  FILE          result files, "Time.txt" if none is given
  -o PLOT.png   the plot to write (default: timing.png); never one of the inputs
  --svg         also write the plot as SVG, beside the PNG
  --label NAME  a series' label in the legend, one per file in order
                (default: the file name)
  --scaling FILE  a follicle-sweep --scaling CSV file: speed-up against
                threads with the ideal and the machine's ceiling
                (default plot: scaling.png)

Exit status 0 on success, 1 on bad input (the message names the file and
line) or a failed output, 2 on a usage error. Nothing is written unless every
input is good and the summary reached standard output. Needs matplotlib
(Debian's python3-matplotlib).
"""
import argparse
import math
import os
import re
import sys
import tempfile

SIZES_PER_RUN = 20
N_STEP = 100000
CALLS = 30
STEPS_PER_CALL = 9
PROGRAM = "plot_times.py"
# A result file is a few hundred bytes; reading stops well beyond that.
MAX_BYTES = 64 * 1024
# A total as the program writes it: digits, or a mantissa with an exponent
# (1e+06, 1.23457e+06); a sign only so that a negative total can be named.
TOTAL = re.compile(r"-?[0-9]+(\.[0-9]+)?(e[+-][0-9]+)?")
# More milliseconds than any run can take (31 years); larger values would
# also overflow the sums of squares of the fit.
MAX_TOTAL = 1e12


class Bad_Input(Exception):
    pass


def say(message):
    """A line on standard error, if there is one."""
    if sys.stderr is not None:
        try:
            sys.stderr.write("%s: %s\n" % (PROGRAM, message))
            sys.stderr.flush()
        except (OSError, ValueError):
            pass


def warn(message):
    say("warning: " + message)


def read_text(path, kind):
    """The text of a small input file: read with a bound, ASCII only."""
    try:
        with open(path, "rb") as fh:
            data = fh.read(MAX_BYTES + 1)
    except OSError as e:
        raise Bad_Input("cannot read %s: %s" % (path, e.strerror or e))
    if len(data) > MAX_BYTES:
        raise Bad_Input("%s: more than %d bytes, far more than a %s holds" % (path, MAX_BYTES, kind))
    try:
        return data.decode("ascii")
    except UnicodeDecodeError as e:
        raise Bad_Input("%s:%d: not text: byte 0x%02x at offset %d"
                        % (path, data.count(b"\n", 0, e.start) + 1, data[e.start], e.start))


def read_totals(path):
    """The totals of one result file, as floats in milliseconds."""
    lines = read_text(path, "result file").split("\n")
    if lines[-1] == "":
        lines.pop()  # the line break that ends the last line
    else:
        warn("%s:%d: the last line has no line break; read as it stands" % (path, len(lines)))
    if lines and lines[-1] == "":
        lines.pop()  # one empty line after the last total, as an editor may leave
    totals = []
    for number, line in enumerate(lines, start=1):
        if number > SIZES_PER_RUN:
            raise Bad_Input("%s:%d: more than %d lines; a run writes one line per population size"
                            % (path, number, SIZES_PER_RUN))
        if not TOTAL.fullmatch(line):
            raise Bad_Input("%s:%d: not a number: %r" % (path, number, line))
        value = float(line)
        if value < 0:
            raise Bad_Input("%s:%d: negative total: %r" % (path, number, line))
        if not value <= MAX_TOTAL:
            raise Bad_Input("%s:%d: total too large for a run: %r" % (path, number, line))
        totals.append(value)
    if not totals:
        raise Bad_Input("%s: no lines" % path)
    if len(totals) < SIZES_PER_RUN:
        warn("%s: only %d of %d lines (a run cut short keeps the finished sizes)"
             % (path, len(totals), SIZES_PER_RUN))
    return totals


def least_squares(xs, ys):
    """Slope, intercept and R^2 of the least-squares line; None where undefined."""
    n = len(xs)
    if n < 2:
        return None, None, None
    mx = sum(xs) / n
    my = sum(ys) / n
    sxx = sum((x - mx) ** 2 for x in xs)
    sxy = sum((x - mx) * (y - my) for x, y in zip(xs, ys))
    slope = sxy / sxx
    intercept = my - slope * mx
    ss_tot = sum((y - my) ** 2 for y in ys)
    ss_res = sum((y - (intercept + slope * x)) ** 2 for x, y in zip(xs, ys))
    r2 = 1.0 - ss_res / ss_tot if ss_tot > 0 else None
    return slope, intercept, r2


def summarise(label, totals):
    sizes = [N_STEP * k for k in range(1, len(totals) + 1)]
    slope, intercept, r2 = least_squares(sizes, totals)
    largest = sizes[-1]
    ns_per_step = totals[-1] * 1e6 / (largest * CALLS * STEPS_PER_CALL)
    return {"label": label, "sizes": sizes, "totals": totals, "slope": slope, "intercept": intercept,
            "r2": r2, "largest": largest, "ns_per_step": ns_per_step}


def fmt(value, pattern):
    return "n/a" if value is None else format(value, pattern)


def print_summary(series, out):
    """Appends the summary's lines to the list out."""
    first = series[0]
    for s in series:
        out.append("%s\n" % s["label"])
        out.append("  sizes:                 %d (N = %d to %d)\n" % (len(s["sizes"]), s["sizes"][0], s["largest"]))
        out.append("  slope:                 %s ms per million follicles\n"
                  % fmt(None if s["slope"] is None else s["slope"] * 1e6, ".1f"))
        out.append("  R^2 of the fit:        %s\n" % fmt(s["r2"], ".4f"))
        out.append("  at N = %d:        %s ns per follicle-step\n" % (s["largest"], fmt(s["ns_per_step"], ".3f")))
        if s is not first:
            slope_ratio = (s["slope"] / first["slope"]
                           if s["slope"] is not None and first["slope"] not in (None, 0) else None)
            step_ratio = s["ns_per_step"] / first["ns_per_step"] if first["ns_per_step"] > 0 else None
            out.append("  to %s: slope x %s, ns per follicle-step x %s\n"
                      % (first["label"], fmt(slope_ratio, ".3f"), fmt(step_ratio, ".3f")))


class Output_Failed(Exception):
    pass


def pyplot():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker  # noqa: F401

    # labels and file names are text, never mathematics between dollar signs
    matplotlib.rcParams["text.parse_math"] = False
    return matplotlib, plt


def draw(series, png_path, svg, machine=""):
    """Writes the plot; returns the paths written. Every file is written under
    a temporary name beside its target first, and the targets are replaced
    only when all of them were written (the SVG first, so that a failure
    leaves the PNG as it was)."""
    matplotlib, plt = pyplot()
    fig, (ax, per_step) = plt.subplots(1, 2, figsize=(12, 5), dpi=100)
    for s in series:
        xs = [n / 1e6 for n in s["sizes"]]
        # one legend entry per series: its points, with the slope of its fitted line
        label = s["label"] if s["slope"] is None else "%s: %.0f ms per million" % (s["label"], s["slope"] * 1e6)
        points = ax.plot(xs, s["totals"], "o", label=label)[0]
        if s["slope"] is not None:
            ends = [0.0, max(xs)]
            ax.plot(ends, [s["intercept"] + s["slope"] * x * 1e6 for x in ends], "-",
                    color=points.get_color(), alpha=0.6)
        per_step.plot(xs, [t * 1e6 / (n * CALLS * STEPS_PER_CALL) for n, t in zip(s["sizes"], s["totals"])],
                      "o-", color=points.get_color(), label=s["label"])
    ax.set_xlabel("population size N (million follicles)")
    ax.set_ylabel("total of 30 stepper calls (ms)")
    ax.set_title("stepper time against population size")
    per_step.set_xlabel("population size N (million follicles)")
    per_step.set_ylabel("ns per follicle-step")
    per_step.set_title("time per follicle and step")
    # a log axis only over a wide range: over a narrow one it makes noise look large
    values = [t * 1e6 / (n * CALLS * STEPS_PER_CALL) for s in series for n, t in zip(s["sizes"], s["totals"])]
    positive = [v for v in values if v > 0]
    if positive and max(positive) >= 2 * min(positive):
        per_step.set_yscale("log")
        per_step.yaxis.set_major_formatter(matplotlib.ticker.ScalarFormatter())
        per_step.yaxis.set_minor_formatter(matplotlib.ticker.ScalarFormatter())
    else:
        per_step.set_ylim(bottom=0)
    for a in (ax, per_step):
        a.set_xlim(left=0)
        a.grid(True, alpha=0.3)
        a.legend()
    ax.set_ylim(bottom=0)
    fig.suptitle("follicle-bench")
    footer = []
    first = series[0]
    for s in series[1:]:
        if s["ns_per_step"] > 0 and first["ns_per_step"] > 0:
            ratio = first["ns_per_step"] / s["ns_per_step"]
            footer.append("%s: %.1f times %s at N = %d" % (s["label"], ratio, first["label"], s["largest"])
                          if ratio >= 1 else "%s: %.1f times slower than %s at N = %d"
                          % (s["label"], 1 / ratio, first["label"], s["largest"]))
    if machine:
        footer.append(machine)
    if footer:
        fig.text(0.5, 0.01, "; ".join(footer), ha="center", va="bottom", fontsize=9)
        fig.tight_layout(rect=(0, 0.05, 1, 1))
    else:
        fig.tight_layout()
    return save(plt, fig, png_path, svg)


def save(plt, fig, png_path, svg):
    """Writes the figure as PNG (and SVG); returns the paths written."""
    outputs = [(png_path, "png")]
    if svg:
        outputs.insert(0, (os.path.splitext(png_path)[0] + ".svg", "svg"))
    umask = os.umask(0)
    os.umask(umask)
    written = []  # (temporary, target)
    try:
        for path, kind in outputs:
            if os.path.isdir(path):
                raise Output_Failed("cannot write the plot %s: Is a directory" % path)
            directory = os.path.dirname(os.path.abspath(path))
            try:
                fd, temp = tempfile.mkstemp(prefix=".plot-", suffix="." + kind, dir=directory)
            except OSError as e:
                raise Output_Failed("cannot write the plot %s: %s" % (path, e.strerror or e))
            written.append((temp, path))
            try:
                with os.fdopen(fd, "wb") as fh:
                    fig.savefig(fh, format=kind)
                os.chmod(temp, 0o666 & ~umask)
            except (OSError, ValueError, RuntimeError) as e:
                raise Output_Failed("cannot write the plot %s: %s" % (path, getattr(e, "strerror", None) or e))
        for temp, path in written:
            try:
                os.replace(temp, path)
            except OSError as e:
                raise Output_Failed("cannot write the plot %s: %s" % (path, e.strerror or e))
    finally:
        for temp, _ in written:
            if os.path.exists(temp):
                os.unlink(temp)
        plt.close(fig)
    return [p for p, _ in reversed(outputs)]


SCALING_HEADER = "threads,N,total_ms,speedup,efficiency,ceiling_ms,ceiling_speedup,valid"


def read_scaling(path):
    """The rows of a follicle-sweep --scaling CSV file."""
    lines = read_text(path, "scaling file").split("\n")
    if lines[-1] == "":
        lines.pop()
    if not lines or lines[0] != SCALING_HEADER:
        raise Bad_Input("%s:1: not a scaling file of follicle-sweep (the first line must be %s)"
                        % (path, SCALING_HEADER))
    rows = []
    for number, line in enumerate(lines[1:], start=2):
        fields = line.split(",")
        if len(fields) != 8 or fields[7] not in ("yes", "NO", "-"):
            raise Bad_Input("%s:%d: not a row of 8 fields ending in yes, NO or -: %r" % (path, number, line))
        try:
            values = [float(f) for f in fields[:7]]
        except ValueError:
            raise Bad_Input("%s:%d: not numbers: %r" % (path, number, line))
        if not all(math.isfinite(v) and 0 <= v <= MAX_TOTAL for v in values) or values[0] < 1:
            raise Bad_Input("%s:%d: values out of range: %r" % (path, number, line))
        if rows and values[0] <= rows[-1]["threads"]:
            raise Bad_Input("%s:%d: thread counts must increase: %r" % (path, number, line))
        rows.append({"threads": int(values[0]), "N": int(values[1]), "total_ms": values[2], "speedup": values[3],
                     "efficiency": values[4], "ceiling_speedup": values[6], "valid": fields[7]})
    if not rows:
        raise Bad_Input("%s: no rows" % path)
    return rows


def scaling_summary(path, rows):
    out = ["%s (N = %d)\n" % (path, rows[0]["N"]),
           "  threads   speed-up   efficiency   ceiling speed-up   of the ceiling\n"]
    for r in rows:
        share = r["speedup"] / r["ceiling_speedup"] if r["ceiling_speedup"] > 0 else None
        out.append("  %7d   %8.2f   %10.3f   %16.2f   %14s\n"
                   % (r["threads"], r["speedup"], r["efficiency"], r["ceiling_speedup"], fmt(share, ".1%")))
    return out


def draw_scaling(path, rows, png_path, svg, machine=""):
    """Speed-up against threads, with the ideal and the machine's ceiling."""
    matplotlib, plt = pyplot()
    fig, ax = plt.subplots(figsize=(7, 5), dpi=100)
    threads = [r["threads"] for r in rows]
    ax.plot(threads, threads, "--", color="grey", label="ideal (speed-up = threads)")
    ax.plot(threads, [r["ceiling_speedup"] for r in rows], "s-", label="ceiling: independent single-thread runs")
    ax.plot(threads, [r["speedup"] for r in rows], "o-", label="parallel stepper")
    ax.set_xlabel("threads")
    ax.set_ylabel("speed-up against one thread")
    ax.set_title("thread scaling at N = %d (%s)" % (rows[0]["N"], os.path.basename(path)))
    ax.set_xlim(left=0)
    ax.set_ylim(bottom=0)
    ax.grid(True, alpha=0.3)
    ax.legend()
    if machine:
        fig.text(0.5, 0.01, machine, ha="center", va="bottom", fontsize=9)
        fig.tight_layout(rect=(0, 0.05, 1, 1))
    else:
        fig.tight_layout()
    return save(plt, fig, png_path, svg)


def emit(text):
    """Writes text to standard output; raises Output_Failed if it cannot."""
    if sys.stdout is None:
        raise Output_Failed("cannot write to standard output: it is closed")
    try:
        sys.stdout.write(text)
        sys.stdout.flush()
    except (OSError, ValueError) as e:
        # what is left in the buffer goes nowhere at exit, instead of failing again
        try:
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, sys.stdout.fileno())
            os.close(null)
        except (OSError, ValueError):
            pass
        raise Output_Failed("cannot write to standard output: %s" % (getattr(e, "strerror", None) or e))


class Parser(argparse.ArgumentParser):
    def error(self, message):
        say("%s (see plot_times.py --help)" % message)
        sys.exit(2)


def make_parser():
    parser = Parser(prog=PROGRAM, description="Summarise and plot follicle-bench result files (Time.txt: line k "
                    "is the total of 30 stepper calls for N = 100000 k, in ms), or a follicle-sweep --scaling file.",
                    epilog="Exit status 0 on success, 1 on bad input or a failed output, 2 on a usage error.")
    parser.add_argument("files", nargs="*", default=["Time.txt"], metavar="FILE",
                        help="result files to read (default: Time.txt in the current directory)")
    parser.add_argument("-o", "--output", default="timing.png", metavar="PLOT.png",
                        help="the plot to write, a PNG that is never one of the inputs "
                             "(default: timing.png, or scaling.png with --scaling)")
    parser.add_argument("--svg", action="store_true", help="also write the plot as SVG, beside the PNG")
    parser.add_argument("--label", action="append", default=[], metavar="NAME",
                        help="a series' name in the legend, once per file in order (default: the file names)")
    parser.add_argument("--machine", default="", metavar="TEXT",
                        help="the machine the runs come from (CPU, vector path, cores), shown under the plot")
    parser.add_argument("--scaling", metavar="FILE",
                        help="plot a follicle-sweep --scaling CSV file instead: speed-up against threads, "
                             "with the ideal and the machine's ceiling")
    return parser


def main(argv):
    parser = make_parser()
    args = parser.parse_args(argv)
    if args.scaling is not None:
        if argv.count("-o") + argv.count("--output") == 0:
            args.output = "scaling.png"
        if args.files != ["Time.txt"] or args.label:
            parser.error("--scaling takes its one file and no other files or labels")
        args.files = [args.scaling]

    if args.label and len(args.label) != len(args.files):
        parser.error("%d labels for %d files" % (len(args.label), len(args.files)))
    if not args.output.lower().endswith(".png"):
        parser.error("the plot is a PNG: its name must end in .png: %s" % args.output)
    targets = [args.output] + ([os.path.splitext(args.output)[0] + ".svg"] if args.svg else [])
    for target in targets:
        for f in args.files:
            if os.path.exists(f) and os.path.exists(target) and os.path.samefile(f, target):
                parser.error("the plot %s would overwrite the input %s" % (target, f))
    try:
        import matplotlib  # noqa: F401  (only to fail before any work)
    except ImportError:
        say("needs matplotlib, which this Python (%s) lacks: install Debian's python3-matplotlib "
            "(bash tools/install-deps.sh)" % sys.executable)
        return 1

    try:
        if args.scaling is not None:
            rows = read_scaling(args.scaling)
        else:
            labels = args.label or [os.path.basename(f) for f in args.files]
            series = [summarise(label, read_totals(f)) for label, f in zip(labels, args.files)]
    except Bad_Input as e:
        say(str(e))
        return 1

    try:
        if args.scaling is not None:
            emit("".join(scaling_summary(args.scaling, rows)))
            written = draw_scaling(args.scaling, rows, args.output, args.svg, args.machine)
        else:
            summary = []
            print_summary(series, summary)
            emit("".join(summary))
            written = draw(series, args.output, args.svg, args.machine)
        emit("".join("plot: %s\n" % path for path in written))
    except Output_Failed as e:
        say(str(e))
        return 1
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:
        sys.exit(130)
