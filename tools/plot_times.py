#!/usr/bin/python3
"""Plot and summarise follicle-bench result files ("Time.txt"), and the
sweeps of follicle-sweep and follicle-sweep-mpi.

Each result file holds up to 20 lines; line k is the summed time in
milliseconds of 30 stepper calls for N = 100000 x k follicles. A sweep's CSV
(--output) or JSON (--json) file is a series too: its rows' total_ms by N,
with the ns per follicle-step of its own rows (its columns found by name;
up to 16 MiB). For every file
the tool prints the least-squares slope (milliseconds per million
follicles), the fit's R^2 and the nanoseconds per follicle-step at the
largest N (total / (N x 30 calls x 9 steps)); with two or more files, each
file's ratios to the first. It draws total milliseconds against N for every
file, with each series' least-squares line, as PNG (and SVG on request).

usage: plot_times.py [-o PLOT.png] [--svg] [--label NAME]... [FILE]...
       plot_times.py --scaling FILE [-o PLOT.png] [--svg]
       plot_times.py --mpi-scaling FILE [-o PLOT.png] [--svg]

  FILE          result files, or follicle-sweep's and follicle-sweep-mpi's
                CSV or JSON files; "Time.txt" if none is given; at most 40
  -o PLOT.png   the plot to write (default: timing.png); never one of the inputs
  --svg         also write the plot as SVG, beside the PNG
  --label NAME  a series' label in the legend, one per file in order
                (default: the file name)
  --scaling FILE  a follicle-sweep --scaling CSV file: speed-up against
                threads with the ideal and the machine's ceiling
                (default plot: scaling.png)
  --mpi-scaling FILE  a tools/mpi_scaling.py CSV file: speed-up against
                ranks with the ideal and the slowest-rank bound
                (default plot: scaling.png)
  --version     the tool's version, which is the project's

Exit status 0 on success, 1 on bad input (the message names the file and
line) or a failed output, 2 on a usage error. Nothing is written unless every
input is good and every line reached standard output: the summary is
written first, the plot is drawn under temporary names, then come the
"plot:" lines, and only then are the old files replaced. Needs matplotlib
(Debian's python3-matplotlib).
"""
import argparse
import json
import math
import os
import re
import signal
import sys
import tempfile

# the list of columns beside this file, also when it is loaded by path
# (runpy); the installed copy has it written in (cmake/follicle_plot.cmake)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from result_columns import MPI_SCALING_CEILING, MPI_SCALING_DRAWN, SCALING, SERIES, SERIES_NOTES, UNKNOWN, WHOLE  # noqa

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
# Ten colours, each in four marker and line styles: every series of a plot
# looks different from every other, and the legend beneath stays readable.
COLOURS = 10
STYLES = (("o", "-"), ("s", "--"), ("^", "-."), ("D", ":"))
MAX_SERIES = COLOURS * len(STYLES)
# Up to this many series each panel has its own legend inside it, unless
# it would take more than this share of the panel's width; beyond, one
# legend beneath both panels.
LEGENDS_INSIDE = 4
INSIDE_WIDTH = 0.75
# Labels are drawn at most this long (the summary has them whole), so that
# one long name cannot push the legend out of the picture.
MAX_LABEL = 40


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


def version():
    """The project's version, from the project() line of the CMakeLists.txt
    beside tools/ (the tool is not installed, so it is always there)."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "CMakeLists.txt")
    try:
        with open(path, encoding="utf-8", errors="replace") as fh:
            text = fh.read(MAX_BYTES)
    except OSError:
        return "unknown"
    found = re.search(r"^\s*project\s*\(\s*follicle_bench\s[^)]*?\bVERSION\s+([0-9]+(\.[0-9]+){0,3})[\s)]",
                      text, re.MULTILINE | re.IGNORECASE)
    return found.group(1) if found else "unknown"


def read_text(path, kind, larger=None):
    """The text of a small input file: read with a bound, ASCII only. A
    file beyond the bound whose start larger(data) accepts is read on up to
    SWEEP_MAX_BYTES."""
    limit = MAX_BYTES
    try:
        with open(path, "rb") as fh:
            data = fh.read(MAX_BYTES + 1)
            if len(data) > MAX_BYTES and larger is not None and larger(data):
                limit = SWEEP_MAX_BYTES
                data += fh.read(SWEEP_MAX_BYTES + 1 - len(data))
    except OSError as e:
        raise Bad_Input("cannot read %s: %s" % (path, e.strerror or e))
    if len(data) > limit:
        raise Bad_Input("%s: more than %d bytes, far more than a %s holds" % (path, limit, kind))
    try:
        return data.decode("ascii")
    except UnicodeDecodeError as e:
        raise Bad_Input("%s:%d: not text: byte 0x%02x at offset %d"
                        % (path, data.count(b"\n", 0, e.start) + 1, data[e.start], e.start))


def split_lines(path, text):
    """The lines of a text, as a program or an editor leaves them."""
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()  # the line break that ends the last line
    else:
        warn("%s:%d: the last line has no line break; read as it stands" % (path, len(lines)))
    if lines and lines[-1] == "":
        lines.pop()  # one empty line after the last, as an editor may leave
    return lines


def read_lines(path, kind):
    """The lines of a small input file, as a program or an editor leaves them."""
    return split_lines(path, read_text(path, kind))


def read_totals(path, lines):
    """The totals of one result file's lines, as floats in milliseconds."""
    totals = []
    for number, line in enumerate(lines, start=1):
        if number > SIZES_PER_RUN:
            raise Bad_Input("%s:%d: more than %d lines; a run writes one line per population size"
                            % (path, number, SIZES_PER_RUN))
        if not TOTAL.fullmatch(line):
            raise Bad_Input("%s:%d: not a number: %s (%s)" % (path, number, quoted(line), FORMATS))
        value = float(line)
        if value < 0:
            raise Bad_Input("%s:%d: negative total: %s" % (path, number, quoted(line)))
        if not value <= MAX_TOTAL:
            raise Bad_Input("%s:%d: total too large for a run: %s" % (path, number, quoted(line)))
        totals.append(value)
    if not totals:
        raise Bad_Input("%s: no lines (%s)" % (path, FORMATS))
    if len(totals) < SIZES_PER_RUN:
        warn("%s: only %d of %d lines (a run cut short keeps the finished sizes)"
             % (path, len(totals), SIZES_PER_RUN))
    return totals


# What a series may be read from, as the error for any other file says.
FORMATS = ("the files plotted are follicle-bench's Time.txt (one total in ms per line), or the CSV (--output) or "
           "JSON (--json) of follicle-sweep or follicle-sweep-mpi")
# A sweep's files grow with its sizes: a row per size, each under 400 bytes.
SWEEP_MAX_BYTES = 16 * 1024 * 1024
# whole numbers and decimals as the programs write them: no sign, no
# exponent, no underscore, no space
WHOLE_NUMBER = re.compile(r"[0-9]+")
WHOLE_DIGITS = len(str(int(MAX_TOTAL)))
DECIMAL = re.compile(r"[0-9]+(\.[0-9]+)?")


def looks_like_sweep(data):
    """Whether a file (its bytes or its text) is a sweep's JSON or CSV, not a result file."""
    if isinstance(data, bytes):
        data = data.decode("ascii", "replace")
    return data.lstrip().startswith(("{", "[")) or "total_ms" in data.split("\n", 1)[0]


def read_sweep_rows(path, rows, where):
    """Sizes, totals and ns per follicle-step of a sweep's rows, each a dict
    of column name to value; where(k) names row k in messages."""
    sizes, totals, per_step = [], [], []
    for k, row in enumerate(rows):
        if row["N"] < 1 or row["N"] > MAX_TOTAL:
            raise Bad_Input("%s: N out of range: %s" % (where(k), quoted(row["N"])))
        if sizes and row["N"] <= sizes[-1]:
            raise Bad_Input("%s: N = %d after N = %d: a sweep's rows go up in N" % (where(k), row["N"], sizes[-1]))
        for column in SERIES[1:]:
            if not 0 <= row[column] <= MAX_TOTAL:
                raise Bad_Input("%s: %s out of range: %s" % (where(k), column, quoted(row[column])))
        if row.get("valid") in ("NO", False):
            warn("%s: N = %d did not pass the validation against the plain stepper; drawn as it ran"
                 % (where(k), row["N"]))
        sizes.append(row["N"])
        totals.append(row["total_ms"])
        per_step.append(row["ns_per_follicle_step"])
    if not sizes:
        raise Bad_Input("%s: no rows (a sweep stopped before its first size)" % path)
    return sizes, totals, per_step


def names_once(header, columns):
    """Whether a CSV header names each of the columns exactly once."""
    return all(header.count(c) == 1 for c in columns)


def plausible(column, value):
    """Whether a value of a scaling file, of threads or of ranks, could be
    measured: no more than any run takes, a whole number at least 1, a
    steal at most 100 %."""
    return value <= MAX_TOTAL and (column not in WHOLE or value >= 1) and (column != "steal_percent" or value <= 100)


def csv_rows(path, lines, numbers, texts=(), checked=False, check=None):
    """The rows of a CSV file whose first line names its columns, each a
    dict of the columns `numbers` (whole numbers where WHOLE names them,
    else decimals; None for "-" where UNKNOWN names them) and `texts` (as
    written), found by name. With `checked`, a value that is not
    plausible() is refused; check(row, where, rows) may refuse a row, or
    warn of it, before it is kept."""
    header = lines[0].split(",")
    at = {c: header.index(c) for c in numbers + texts}
    rows = []
    for number, line in enumerate(lines[1:], start=2):
        where = "%s:%d" % (path, number)
        fields = line.split(",")
        if len(fields) != len(header):
            raise Bad_Input("%s: %d fields where the first line names %d: %s" % (where, len(fields), len(header), quoted(line)))
        row = {c: fields[at[c]] for c in texts}
        for column in numbers:
            text = fields[at[column]]
            if column in UNKNOWN and text == "-":
                row[column] = None
                continue
            whole = column in WHOLE
            if not (WHOLE_NUMBER if whole else DECIMAL).fullmatch(text):
                raise Bad_Input("%s: %s is not a %s: %s" % (where, column, "whole number" if whole else "number", quoted(text)))
            # more digits than any plausible value has: out of range, not converted
            # (Python converts at most 4300 digits)
            if whole and len(text) > WHOLE_DIGITS:
                raise Bad_Input("%s: %s out of range: %s" % (where, column, quoted(text)))
            row[column] = int(text) if whole else float(text)
            if checked and not plausible(column, row[column]):
                raise Bad_Input("%s: %s out of range: %s" % (where, column, quoted(text)))
        if check is not None:
            check(row, where, rows)
        rows.append(row)
    return rows


def sweep_csv_rows(path, lines):
    """The rows of a follicle-sweep or follicle-sweep-mpi CSV file (--output)."""
    header = lines[0].split(",")
    if "speedup" in header:
        raise Bad_Input("%s:1: a follicle-sweep --scaling file: plot it with --scaling" % path)
    if not names_once(header, SERIES):
        raise Bad_Input("%s:1: not a CSV file of follicle-sweep: the first line must name the columns %s (%s)"
                        % (path, ",".join(SERIES), FORMATS))
    rows = csv_rows(path, lines, SERIES, tuple(c for c in SERIES_NOTES if c in header))
    return rows, lambda k: "%s:%d" % (path, k + 2)


def sweep_json_rows(path, text):
    """The rows of a follicle-sweep or follicle-sweep-mpi JSON file (--json)."""
    try:
        document = json.loads(text)
    except RecursionError:
        raise Bad_Input("%s: not JSON that this tool reads: nested too deeply (%s)" % (path, FORMATS))
    except ValueError as e:  # also a whole number of more than 4300 digits
        raise Bad_Input("%s: not JSON: %s (%s)" % (path, e, FORMATS))
    context = document.get("context") if isinstance(document, dict) else None
    rows = document.get("rows") if isinstance(document, dict) else None
    if not isinstance(context, dict) or not isinstance(rows, list):
        raise Bad_Input("%s: not a JSON file of follicle-sweep (no \"context\" and \"rows\") (%s)" % (path, FORMATS))
    if context.get("scaling") is True:
        raise Bad_Input("%s: a follicle-sweep --scaling run: plot its CSV file (--output) with --scaling" % path)
    read = []
    for k, row in enumerate(rows):
        where = "%s: rows[%d]" % (path, k)
        if not isinstance(row, dict):
            raise Bad_Input("%s: not an object" % where)
        for column in SERIES:
            value = row.get(column)
            whole = column in WHOLE
            number = isinstance(value, int) if whole else isinstance(value, (int, float)) and math.isfinite(value)
            if isinstance(value, bool) or not number:
                raise Bad_Input("%s: %s is not a %s: %s" % (where, column, "whole number" if whole else "number", quoted(value)))
        read.append(row)
    return read, lambda k: "%s: rows[%d]" % (path, k)


def read_series(path, label):
    """One series of a result file, or of a sweep's CSV or JSON file."""
    text = read_text(path, "result file", larger=looks_like_sweep)
    if looks_like_sweep(text):
        if text.lstrip().startswith(("{", "[")):
            rows, where = sweep_json_rows(path, text)
        else:
            rows, where = sweep_csv_rows(path, split_lines(path, text))
        # follicle-sweep-mpi's rows name the ranks of the job
        program = "follicle-sweep-mpi" if rows and "ranks" in rows[0] else "follicle-sweep"
        sizes, totals, per_step = read_sweep_rows(path, rows, where)
        return dict(summarise(label, totals, sizes, per_step), program=program)
    return summarise(label, read_totals(path, split_lines(path, text)))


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


def summarise(label, totals, sizes=None, per_step=None):
    """A series: by default a result file's, whose line k is N = 100000 k
    and 30 calls of 9 steps; a sweep's gives its sizes and ns per step."""
    if sizes is None:
        sizes = [N_STEP * k for k in range(1, len(totals) + 1)]
        per_step = [t * 1e6 / (n * CALLS * STEPS_PER_CALL) for n, t in zip(sizes, totals)]
    slope, intercept, r2 = least_squares(sizes, totals)
    return {"label": label, "sizes": sizes, "totals": totals, "per_step": per_step, "slope": slope,
            "intercept": intercept, "r2": r2, "largest": sizes[-1], "ns_per_step": per_step[-1],
            "program": "follicle-bench"}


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


def shorten(label):
    """A label as drawn: its start and its end, which is where file names
    of one set of runs differ."""
    if len(label) <= MAX_LABEL:
        return label
    head = MAX_LABEL * 2 // 3
    return label[:head] + "\u2026" + label[len(label) - (MAX_LABEL - head - 1):]


def quoted(value):
    """A value as a message quotes it, cut as a label is."""
    return repr(shorten(value)) if isinstance(value, str) else shorten(repr(value))


def style(index):
    """The look of series `index`: a colour of the default cycle, and past
    the tenth colour a marker and line style of its own."""
    marker, line = STYLES[index // COLOURS]
    return {"color": "C%d" % (index % COLOURS), "marker": marker, "linestyle": line}


# Margins of the picture, in pixels at the figures' 100 dpi.
PAD = 6
FOOTER_ROOM = 25  # what a plot of one footer line has below its axes


def text_width(fig, text, fontsize):
    t = fig.text(0, 0, text, fontsize=fontsize)
    width = t.get_window_extent(fig.canvas.get_renderer()).width
    t.remove()
    return width


def wrap(fig, pieces, fontsize):
    """The pieces, joined by "; ", in lines as wide as the figure at most:
    broken between words, and a word wider than a line between characters."""
    width = fig.get_figwidth() * fig.dpi - 4 * PAD
    words = []
    for k, piece in enumerate(pieces):
        piece_words = piece.split() or [""]
        if k < len(pieces) - 1:
            piece_words[-1] += ";"
        words.extend(piece_words)
    lines, current = [], ""
    for word in words:
        while text_width(fig, word, fontsize) > width:  # no space to break at
            cut = len(word) - 1
            while cut > 1 and text_width(fig, word[:cut], fontsize) > width:
                cut = max(1, cut * 9 // 10)
            if current:
                lines.append(current)
                current = ""
            lines.append(word[:cut])
            word = word[cut:]
        candidate = word if not current else current + " " + word
        if current and text_width(fig, candidate, fontsize) > width:
            lines.append(current)
            current = word
        else:
            current = candidate
    if current:
        lines.append(current)
    return lines


def lay_out(fig, footer, legend=None):
    """Makes room beneath the axes for the footer's lines and the shared
    legend, growing the figure downwards so that the axes keep their size
    and nothing reaches past the picture's edge."""
    renderer = fig.canvas.get_renderer()
    width_px, height_px = fig.get_figwidth() * fig.dpi, fig.get_figheight() * fig.dpi
    text = fig.text(0.5, 0, "\n".join(wrap(fig, footer, 9)), ha="center", va="bottom", fontsize=9) if footer else None
    footer_px = text.get_window_extent(renderer).height + 2 * PAD if text else 0
    legend_px = legend.get_window_extent(renderer).height + PAD if legend else 0
    bottom_px = footer_px + legend_px
    if bottom_px == 0:
        fig.tight_layout()
        return
    height_px += max(0, bottom_px - FOOTER_ROOM)
    fig.set_size_inches(width_px / fig.dpi, height_px / fig.dpi)
    if text:
        text.set_y(PAD / height_px)
    if legend:
        legend.set_bbox_to_anchor((0.5, footer_px / height_px), transform=fig.transFigure)
    fig.tight_layout(rect=(0, bottom_px / height_px, 1, 1))


def shared_legend(fig, handles, labels):
    """One legend beneath the panels, in as many columns as fit the width."""
    width = fig.get_figwidth() * fig.dpi - 2 * PAD
    renderer = fig.canvas.get_renderer()
    for columns in (4, 3, 2, 1):
        legend = fig.legend(handles, labels, loc="lower center", ncol=min(columns, len(labels)), fontsize=9,
                            frameon=False, handlelength=3)
        if columns == 1 or legend.get_window_extent(renderer).width <= width:
            return legend
        legend.remove()


def draw(series, png_path, svg, machine=""):
    """Draws the plot into temporary files beside its targets; returns the
    pending (temporary, target) pairs for replace()."""
    matplotlib, plt = pyplot()
    fig, (ax, per_step) = plt.subplots(1, 2, figsize=(12, 5), dpi=100)
    handles, labels = [], []
    for index, s in enumerate(series):
        look = style(index)
        xs = [n / 1e6 for n in s["sizes"]]
        name = shorten(s["label"])
        # one legend entry per series: its points, with the slope of its fitted line
        label = name if s["slope"] is None else "%s: %.0f ms per million" % (name, s["slope"] * 1e6)
        ax.plot(xs, s["totals"], look["marker"], color=look["color"], label=label)
        if s["slope"] is not None:
            ends = [0.0, max(xs)]
            ax.plot(ends, [s["intercept"] + s["slope"] * x * 1e6 for x in ends], linestyle=look["linestyle"],
                    color=look["color"], alpha=0.6)
        line = per_step.plot(xs, s["per_step"], label=name, **look)[0]
        handles.append(line)
        labels.append(label)
    ax.set_xlabel("population size N (million follicles)")
    programs = sorted({s["program"] for s in series})
    ax.set_ylabel("total of 30 stepper calls (ms)" if programs == ["follicle-bench"]
                  else "total of the timed stepper calls (ms)")
    ax.set_title("stepper time against population size")
    per_step.set_xlabel("population size N (million follicles)")
    per_step.set_ylabel("ns per follicle-step")
    per_step.set_title("time per follicle and step")
    # a log axis only over a wide range: over a narrow one it makes noise look large
    values = [v for s in series for v in s["per_step"]]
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
    ax.set_ylim(bottom=0)
    fig.suptitle(", ".join(programs))
    footer = []
    legend = None
    if len(series) <= LEGENDS_INSIDE:
        inside = [a.legend() for a in (ax, per_step)]
        # a legend that takes most of its panel's width hides the points: beneath, then
        fig.tight_layout()
        renderer = fig.canvas.get_renderer()
        shares = [l.get_window_extent(renderer).width / a.get_window_extent(renderer).width
                  for l, a in zip(inside, (ax, per_step))]
        if max(shares) > INSIDE_WIDTH:
            for l in inside:
                l.remove()
            legend = shared_legend(fig, handles, labels)
        # with few series the footer says how each compares with the first;
        # with many the legend's slopes do
        first = series[0]
        for s in series[1:]:
            if s["ns_per_step"] > 0 and first["ns_per_step"] > 0:
                ratio = first["ns_per_step"] / s["ns_per_step"]
                name, first_name = shorten(s["label"]), shorten(first["label"])
                footer.append("%s: %.1f times %s at N = %d" % (name, ratio, first_name, s["largest"])
                              if ratio >= 1 else "%s: %.1f times slower than %s at N = %d"
                              % (name, 1 / ratio, first_name, s["largest"]))
    else:
        legend = shared_legend(fig, handles, labels)
    if machine:
        footer.append(machine)
    lay_out(fig, footer, legend)
    return render(plt, fig, png_path, svg)


def render(plt, fig, png_path, svg):
    """Writes the figure as PNG (and SVG) under temporary names beside the
    targets; returns the (temporary, target) pairs, the SVG first, so that
    a failed replace() leaves the PNG as it was."""
    outputs = [(png_path, "png")]
    if svg:
        outputs.insert(0, (os.path.splitext(png_path)[0] + ".svg", "svg"))
    umask = os.umask(0)
    os.umask(umask)
    pending = []
    try:
        for path, kind in outputs:
            if os.path.isdir(path):
                raise Output_Failed("cannot write the plot %s: Is a directory" % path)
            directory = os.path.dirname(os.path.realpath(path))
            try:
                fd, temp = tempfile.mkstemp(prefix=".plot-", suffix="." + kind, dir=directory)
            except OSError as e:
                raise Output_Failed("cannot write the plot %s: %s" % (path, e.strerror or e))
            pending.append((temp, path))
            try:
                with os.fdopen(fd, "wb") as fh:
                    fig.savefig(fh, format=kind)
                os.chmod(temp, 0o666 & ~umask)
            except (OSError, ValueError, RuntimeError) as e:
                raise Output_Failed("cannot write the plot %s: %s" % (path, getattr(e, "strerror", None) or e))
    except BaseException:
        discard(pending)
        raise
    finally:
        plt.close(fig)
    return pending


def replace(pending):
    """Puts the drawn files in place of the old ones; a symbolic link's
    target is replaced, and the link kept."""
    for temp, path in pending:
        try:
            os.replace(temp, os.path.realpath(path))
        except OSError as e:
            raise Output_Failed("cannot write the plot %s: %s" % (path, e.strerror or e))


def discard(pending):
    for temp, _ in pending:
        try:
            os.unlink(temp)
        except FileNotFoundError:
            pass  # already in place
        except OSError as e:
            warn("cannot remove the temporary file %s: %s" % (temp, e.strerror or e))


def read_scaling(path):
    """The rows of a follicle-sweep --scaling CSV file."""
    lines = read_lines(path, "scaling file")
    header = lines[0].split(",") if lines else []
    if not names_once(header, SCALING):
        if "ceiling_ms" in header:
            raise Bad_Input("%s:1: a scaling file of an older follicle-sweep, whose ceiling was the time of the "
                            "slowest of the threads, not the machine's limit: run follicle-sweep --scaling again"
                            % path)
        raise Bad_Input("%s:1: not a scaling file of follicle-sweep (the first line must name the columns %s)"
                        % (path, ",".join(SCALING)))

    def check(row, where, rows):
        if row["valid"] not in ("yes", "NO", "-"):
            raise Bad_Input("%s: valid is %s, not yes, NO or -" % (where, quoted(row["valid"])))
        if rows and row["N"] != rows[0]["N"]:
            raise Bad_Input("%s: N is %d where line 2 has %d: a scaling run is of one population size"
                            % (where, row["N"], rows[0]["N"]))
        # the rows give the threads that ran, which fewer CPUs or refused
        # threads can hold below what was asked for: drawn as they are
        if rows and row["threads"] <= rows[-1]["threads"]:
            warn("%s: %d threads after %d: fewer ran than were asked for (follicle-sweep warned of it); "
                 "drawn as they ran" % (where, row["threads"], rows[-1]["threads"]))

    rows = csv_rows(path, lines, SCALING[:-1], SCALING[-1:], checked=True, check=check)
    if not rows:
        raise Bad_Input("%s: no rows" % path)
    return rows


def steal_and_load(rows):
    """The steal and the load over a scaling run's rows, where both are known."""
    steal = [r["steal_percent"] for r in rows if r["steal_percent"] is not None]
    load = [r["load"] for r in rows if r["load"] is not None]
    if not (steal and load):
        return None
    # the load after each row counts the row's own threads too
    return ("steal up to %.1f %% of the CPU time; load %.2f to %.2f after the rows, their own threads included"
            % (max(steal), min(load), max(load)))


def scaling_summary(path, rows):
    out = ["%s (N = %d)\n" % (path, rows[0]["N"]),
           "  threads   speed-up   efficiency   ceiling speed-up   of the ceiling   pinned ceiling   steal    load\n"]
    for r in rows:
        out.append("  %7d   %8.2f   %10.3f   %16.2f   %14s   %14s   %5s   %5s\n"
                   % (r["threads"], r["speedup"], r["efficiency"], r["ceiling_speedup"],
                      fmt(r["share_of_ceiling"] if r["ceiling_speedup"] > 0 else None, ".1%"),
                      fmt(r["pinned_ceiling_speedup"], ".2f"), fmt(r["steal_percent"], ".1f"), fmt(r["load"], ".2f")))
    note = steal_and_load(rows)
    if note:
        out.append("  %s\n" % note)
    return out


def draw_speedups(rows, x, curves, titles, notes, png_path, svg):
    """Speed-up against threads or ranks (the column x): the ideal, then
    each of the curves (column, style, label) where its rows have values,
    under the titles (x axis, y axis, plot) and above the notes; drawn into
    temporary files, returned as for draw()."""
    matplotlib, plt = pyplot()
    fig, ax = plt.subplots(figsize=(7, 5), dpi=100)
    xs = [r[x] for r in rows]
    ax.plot(xs, xs, "--", color="grey", label="ideal (speed-up = %s)" % x)
    for column, look, label in curves:
        points = [(r[x], r[column]) for r in rows if r.get(column) is not None]
        if points:
            ax.plot([p for p, _ in points], [v for _, v in points], look, label=label)
    ax.set_xlabel(titles[0])
    ax.set_ylabel(titles[1])
    ax.set_title(titles[2])
    ax.set_xlim(left=0)
    ax.set_ylim(bottom=0)
    ax.grid(True, alpha=0.3)
    ax.legend()
    lay_out(fig, [n for n in notes if n])
    return render(plt, fig, png_path, svg)


def draw_scaling(path, rows, png_path, svg, machine=""):
    """Speed-up against threads, with the ideal and the machine's ceiling."""
    curves = (("ceiling_speedup", "s-", "ceiling: the sum of the rates of threads on private slices"),
              ("pinned_ceiling_speedup", "^:", "ceiling, one thread pinned per CPU"),
              ("speedup", "o-", "parallel stepper"))
    titles = ("threads", "speed-up against one thread",
              "thread scaling at N = %d (%s)" % (rows[0]["N"], shorten(os.path.basename(path))))
    return draw_speedups(rows, "threads", curves, titles, [machine, steal_and_load(rows)], png_path, svg)


def read_mpi_scaling(path):
    """The rows of a tools/mpi_scaling.py CSV file."""
    lines = read_lines(path, "rank scaling file")
    header = lines[0].split(",") if lines else []
    if not names_once(header, MPI_SCALING_DRAWN):
        raise Bad_Input("%s:1: not a rank scaling file of tools/mpi_scaling.py (the first line must name the "
                        "columns %s)" % (path, ",".join(MPI_SCALING_DRAWN)))

    def check(row, where, rows):
        if row["valid"] not in ("yes", "NO"):
            raise Bad_Input("%s: valid is %s, not yes or NO" % (where, quoted(row["valid"])))
        if rows and row["ranks"] <= rows[-1]["ranks"]:
            raise Bad_Input("%s: %d ranks after %d: the rows go up in ranks" % (where, row["ranks"], rows[-1]["ranks"]))

    ceiling = MPI_SCALING_CEILING if names_once(header, MPI_SCALING_CEILING) else ()
    rows = csv_rows(path, lines, MPI_SCALING_DRAWN[:-1] + ceiling, MPI_SCALING_DRAWN[-1:], checked=True, check=check)
    if not rows:
        raise Bad_Input("%s: no rows" % path)
    return rows


def mpi_scaling_summary(path, rows):
    ceiling = "share_of_ceiling" in rows[0]
    threads = rows[0]["threads_per_rank"]
    out = ["%s (%d thread%s per rank)\n" % (path, threads, "" if threads == 1 else "s"),
           "  ranks    follicles   speed-up   efficiency   bound speed-up   of the bound"
           + ("   ceiling speed-up   of the ceiling" if ceiling else "") + "\n"]
    for r in rows:
        line = "  %5d   %10d   %8.2f   %10.3f   %14.2f   %12s" % (
            r["ranks"], r["follicles"], r["speedup"], r["efficiency"], r["bound_speedup"], fmt(r["share_of_bound"], ".1%"))
        if ceiling:
            line += "   %16.2f   %14s" % (r["ceiling_speedup"], fmt(r["share_of_ceiling"], ".1%"))
        out.append(line + "\n")
    return out


def draw_mpi_scaling(path, rows, png_path, svg, machine=""):
    """Speed-up against ranks, with the ideal and the slowest-rank bound."""
    curves = (("bound_speedup", "s-", "bound: the slowest rank, no barrier between calls"),
              ("ceiling_speedup", "^-", "ceiling: the ranks' throughput, no rank waiting"),
              ("speedup", "o-", "follicle-sweep-mpi"))
    threads = rows[0]["threads_per_rank"]
    weak = any(r["follicles"] != rows[0]["follicles"] for r in rows)
    titles = ("ranks (%d thread%s each)" % (threads, "" if threads == 1 else "s"),
              "follicle-steps per second against one rank",
              "%s scaling over MPI ranks (%s)" % ("weak" if weak else "strong", shorten(os.path.basename(path))))
    return draw_speedups(rows, "ranks", curves, titles, [machine], png_path, svg)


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


class Print_And_Exit(argparse.Action):
    """--help and --version: the text on standard output and status 0, or
    a message and status 1 if it cannot be written."""
    def __init__(self, option_strings, dest, text, **kwargs):
        super().__init__(option_strings, dest, nargs=0, default=argparse.SUPPRESS, **kwargs)
        self.text = text

    def __call__(self, parser, namespace, values, option_string=None):
        try:
            emit(self.text(parser))
        except Output_Failed as e:
            say(str(e))
            sys.exit(1)
        sys.exit(0)


def make_parser():
    parser = Parser(prog=PROGRAM, add_help=False,
                    description="Summarise and plot follicle-bench result files (Time.txt: line k "
                    "is the total of 30 stepper calls for N = 100000 k, in ms), or a follicle-sweep --scaling file.",
                    epilog="Exit status 0 on success, 1 on bad input or a failed output, 2 on a usage error.")
    parser.add_argument("files", nargs="*", default=["Time.txt"], metavar="FILE",
                        help="result files, or the CSV (--output) or JSON (--json) files of follicle-sweep and "
                             "follicle-sweep-mpi, to read (default: Time.txt in the current directory), at most %d"
                        % MAX_SERIES)
    parser.add_argument("-o", "--output", metavar="PLOT.png",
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
    parser.add_argument("--mpi-scaling", metavar="FILE",
                        help="plot a tools/mpi_scaling.py CSV file instead: speed-up against ranks, "
                             "with the ideal and the slowest-rank bound")
    parser.add_argument("-h", "--help", action=Print_And_Exit, text=lambda p: p.format_help(),
                        help="show this help and exit")
    parser.add_argument("--version", action=Print_And_Exit, text=lambda p: "%s %s\n" % (PROGRAM, version()),
                        help="show the version and exit")
    return parser


def output_problem(path):
    """Why the plot cannot replace the file that path names (a symbolic
    link's target), or None."""
    written = os.path.realpath(path)
    folder = os.path.dirname(written)
    if os.path.isdir(written):
        return "Is a directory"
    if os.path.exists(written) and not os.path.isfile(written):  # renamed over, a device would be gone
        return "not a regular file (a device, a pipe or a socket)"
    if not os.path.isdir(folder):
        return "the folder %s does not exist" % folder
    if not os.access(folder, os.W_OK | os.X_OK):
        return "the folder %s is not writable" % folder
    return None


def main(argv):
    parser = make_parser()
    args = parser.parse_args(argv)
    if args.scaling is not None and args.mpi_scaling is not None:
        parser.error("--scaling and --mpi-scaling: one plot at a time")
    for option, value in (("--scaling", args.scaling), ("--mpi-scaling", args.mpi_scaling)):
        if value is not None:
            if args.files != ["Time.txt"] or args.label:
                parser.error("%s takes its one file and no other files or labels" % option)
            args.files = [value]
    if args.output is None:
        args.output = "scaling.png" if args.scaling is not None or args.mpi_scaling is not None else "timing.png"

    if len(args.files) > MAX_SERIES:
        parser.error("%d files: one plot shows at most %d series, each in its own colour and style"
                     % (len(args.files), MAX_SERIES))
    if args.label and len(args.label) != len(args.files):
        parser.error("%d labels for %d files" % (len(args.label), len(args.files)))
    if not args.output.lower().endswith(".png"):
        parser.error("the plot is a PNG: its name must end in .png: %s" % args.output)
    targets = [args.output] + ([os.path.splitext(args.output)[0] + ".svg"] if args.svg else [])
    for target in targets:
        if not os.path.exists(target):
            continue
        for f in args.files:
            if os.path.exists(f) and os.path.samefile(f, target):
                parser.error("the plot %s would overwrite the input %s" % (target, f))
        # the text written there would go with the file the plot replaces
        for fd, stream in ((1, "standard output"), (2, "standard error")):
            try:
                same = os.path.samestat(os.stat(target), os.fstat(fd))
            except OSError:
                same = False
            if same:
                parser.error("the plot %s is also %s, whose text it would replace" % (target, stream))
    # the plots' folders, before the inputs are read and drawn
    for target in targets:
        problem = output_problem(target)
        if problem:
            say("cannot write the plot %s: %s" % (target, problem))
            return 1
    try:
        import matplotlib  # noqa: F401  (only to fail before any work)
    except ImportError:
        if os.path.realpath(sys.executable) == os.path.realpath("/usr/bin/python3"):
            remedy = "install Debian's python3-matplotlib (bash tools/install-deps.sh)"
        else:  # install-deps.sh installs matplotlib for Debian's interpreter alone
            remedy = ("run it with Debian's /usr/bin/python3, for which bash tools/install-deps.sh "
                      "installs python3-matplotlib")
        say("needs matplotlib, which this Python (%s) lacks: %s" % (sys.executable, remedy))
        return 1

    try:
        if args.mpi_scaling is not None:
            rows = read_mpi_scaling(args.mpi_scaling)
        elif args.scaling is not None:
            rows = read_scaling(args.scaling)
        else:
            labels = args.label or [os.path.basename(f) for f in args.files]
            series = [read_series(f, label) for label, f in zip(labels, args.files)]
    except Bad_Input as e:
        say(str(e))
        return 1

    # The summary, then the drawing, then the "plot:" lines, and only then
    # the files: a reader that leaves early (| head -1) has gone by the
    # time the last lines come, and their failed write keeps the old plot.
    pending = []
    try:
        if args.mpi_scaling is not None:
            emit("".join(mpi_scaling_summary(args.mpi_scaling, rows)))
            pending = draw_mpi_scaling(args.mpi_scaling, rows, args.output, args.svg, args.machine)
        elif args.scaling is not None:
            emit("".join(scaling_summary(args.scaling, rows)))
            pending = draw_scaling(args.scaling, rows, args.output, args.svg, args.machine)
        else:
            summary = []
            print_summary(series, summary)
            emit("".join(summary))
            pending = draw(series, args.output, args.svg, args.machine)
        emit("".join("plot: %s\n" % target for _, target in reversed(pending)))
        replace(pending)
    except Output_Failed as e:
        say(str(e))
        return 1
    finally:
        discard(pending)
    return 0


class Stopped(BaseException):
    """SIGINT or SIGTERM: unwinds main(), which removes its temporary files."""


def stop(signum, frame):
    raise Stopped(signum)


def run_as_program(main, argv):
    """main(argv)'s status, with SIGINT and SIGTERM unwinding it (the
    tools beside this one use it too)."""
    for caught in (signal.SIGINT, signal.SIGTERM):
        signal.signal(caught, stop)
    try:
        return main(argv)
    except Stopped as e:
        # then ends as that signal would have ended it, for the caller to see
        signal.signal(e.args[0], signal.SIG_DFL)
        os.kill(os.getpid(), e.args[0])
        return 128 + e.args[0]


if __name__ == "__main__":
    sys.exit(run_as_program(main, sys.argv[1:]))
