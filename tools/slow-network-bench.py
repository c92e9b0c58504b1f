#!/usr/bin/python3
"""follicle-sweep-mpi --bound over test hosts on slow links: the cost of a
call's synchronisation (sync_us) and its share of a call, against the
round trip between two hosts, measured in the same run.

The hosts are network namespaces on a bridge of their own
(tests/hosts/netns_hosts.py, addresses of 198.18.0.0/24, nothing routed
off the machine), and the job starts through Open MPI's rsh launcher with
tests/hosts/netns_agent.sh, TCP alone on that subnet. Two sets are made:
one whose hosts are joined by veth pairs (the kernel's own links, the
configuration "veth"), and one whose every host link runs through two vde
switches with a wirefilter between them, whose delay (wirefilter's -d:
"1" one millisecond each way, "LR1" from the host to the bridge alone,
"1+0.5" varying by up to half a millisecond either way) is set anew before
each configuration's runs. A frame between two hosts passes two
wirefilters. (This kernel has no netem; wirefilter applies whole
milliseconds: a delay under 1 ms adds nothing, and the vde switches' own
hops already take a few hundred microseconds a round trip.)

Each round runs every configuration, and within it every job, one after
the other (so that a slower period of the machine falls on all of them):
the round trip from host 1 to host 2 (the median of --probes TCP
connections to a closed port, which the host's kernel refuses at once),
then each job, `mpirun -n RANKS --bind-to none` over its hosts, one size
(--size follicles in all, strong, equal split, --bound). Ranks are not
bound (every host would bind its ranks to the same cores); pin the whole
run with taskset, whose CPUs the daemons, the switches and the ranks
inherit.

After each follicle-sweep-mpi job, slow-network-bench.cpp (built with
mpicxx) measures the period of the same reduction on the same ranks: the
time of back-to-back reductions over their count (31 blocks of 10). It is
kept as a cross-check of sync_us, which follicle-sweep-mpi now measures
the same way (15 blocks of 10); a single reduction's median, what sync_us
once was, can be far less on a slow link, where ranks in lockstep alternate
reductions that end at once and reductions of two latencies.

A row per run goes to the CSV (-o): the link, the round, the round trip's
median, 10th and 90th percentiles (us), the job's ranks and hosts,
sync_us, the period (us), the median call (ms), the shares of a call of
sync_us and of the period (over the median call), the period in round
trips, total_ms and bound_ms; standard output gets a table of the ranges
over the rounds. Needs root, ip netns, mpicxx and vde2
(tools/install-deps.sh --slow-network). The namespaces, switches and
wirefilters go on every way out, SIGTERM and SIGINT included.

usage: slow-network-bench.py --program FOLLICLE-SWEEP-MPI [--mpirun PATH]
           [--delays D,D,...] [--jobs RANKSxHOSTS,...] [--size N] [--repeats R]
           [--rounds K] [--probes P] -o FILE.csv
"""
import argparse
import csv
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "hosts"))
import netns_hosts  # noqa: E402

PROGRAM = "slow-network-bench.py"
JOB_TIMEOUT_S = 900
COLUMNS = ["link", "round", "rtt_median_us", "rtt_p10_us", "rtt_p90_us", "ranks", "hosts", "sync_us",
           "period_us", "median_call_ms", "sync_share_of_call", "period_share_of_call", "period_in_round_trips",
           "total_ms", "bound_ms"]
PERIOD_BLOCKS, PERIOD_CALLS = 31, 10


def fail(message):
    sys.stderr.write("%s: %s\n" % (PROGRAM, message))
    sys.exit(1)


def jobs_option(text):
    jobs = []
    for word in text.split(","):
        try:
            ranks, hosts = (int(x) for x in word.lower().split("x"))
        except ValueError:
            raise argparse.ArgumentTypeError("a job is RANKSxHOSTS, e.g. 8x4: %r" % word)
        if hosts < 2 or ranks < hosts or ranks % hosts:
            raise argparse.ArgumentTypeError("%r: at least 2 hosts, and the same whole number of ranks on each" % word)
        jobs.append((ranks, hosts))
    return jobs


def quantile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


def build_period(directory):
    """slow-network-bench.cpp beside this file, built with mpicxx."""
    program = os.path.join(directory, "allreduce-period")
    done = subprocess.run(["mpicxx", "-O2", "-DOMPI_SKIP_MPICXX", "-o", program,
                           os.path.join(os.path.dirname(os.path.abspath(__file__)), "slow-network-bench.cpp")],
                          capture_output=True, text=True)
    if done.returncode != 0:
        fail("mpicxx slow-network-bench.cpp: status %d: %s" % (done.returncode, done.stderr.strip()))
    return program


def launch(hosts, args, ranks, count, program):
    """A job of ranks over the first count hosts: its standard output."""
    per_host = ranks // count
    command = [args.mpirun, "-n", str(ranks), "--bind-to", "none"] + hosts.mpirun_flags(
        hosts.hostfile(per_host, hosts.hosts[:count])) + program
    try:
        done = hosts.run(hosts.launcher, command, env=hosts.environment(), timeout=JOB_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        fail("%d ranks over %d hosts: no end within %d s: %s" % (ranks, count, JOB_TIMEOUT_S, " ".join(program)))
    if done.returncode != 0:
        fail("%d ranks over %d hosts: status %d: %s" % (ranks, count, done.returncode, done.stderr.strip()))
    return done.stdout


def run_job(hosts, args, ranks, count, period_program):
    """follicle-sweep-mpi's CSV row, and the period of its reduction, over
    ranks on the first count hosts."""
    out = os.path.join(hosts.directory, "job.csv")
    launch(hosts, args, ranks, count, [
        args.program, "--bound", "--balance", "equal", "--sizes", "%d:%d:1" % (args.size, args.size),
        "--repeats", str(args.repeats), "--seed", "1", "--output", out])
    with open(out) as fh:
        row = next(csv.DictReader(fh))
    period = launch(hosts, args, ranks, count, [period_program, str(PERIOD_BLOCKS), str(PERIOD_CALLS)]).split()
    return row, float(period[0])


def summary(rows):
    """The ranges over the rounds, a line per link and job."""
    form = "%-7s %-24s %5s %5s %-11s %-11s %-11s %-15s %-13s %-13s"
    print(form % ("link", "round trip us (p10-p90)", "ranks", "hosts", "sync us", "period us", "round trips",
                  "median call ms", "sync share", "period share"))
    keys = []
    for row in rows:
        if (row["link"], row["ranks"], row["hosts"]) not in keys:
            keys.append((row["link"], row["ranks"], row["hosts"]))

    def span(values, form):
        low, high = min(values), max(values)
        return form % low if form % low == form % high else (form % low) + "-" + (form % high)
    for link, ranks, count in keys:
        mine = [r for r in rows if (r["link"], r["ranks"], r["hosts"]) == (link, ranks, count)]
        print(form % (
            link, span([r["rtt_median_us"] for r in mine], "%.0f") + " (%.0f-%.0f)" % (
                min(r["rtt_p10_us"] for r in mine), max(r["rtt_p90_us"] for r in mine)),
            ranks, count, span([r["sync_us"] for r in mine], "%.0f"), span([r["period_us"] for r in mine], "%.0f"),
            span([r["period_in_round_trips"] for r in mine], "%.2f"),
            span([r["median_call_ms"] for r in mine], "%.2f"),
            span([100 * r["sync_share_of_call"] for r in mine], "%.1f") + " %",
            span([100 * r["period_share_of_call"] for r in mine], "%.1f") + " %"))


def main():
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="follicle-sweep-mpi")
    parser.add_argument("--mpirun", default=shutil.which("mpirun") or "mpirun")
    parser.add_argument("--delays", default="0,LR1+1,1+0.5",
                        help="wirefilter delays (its -d), one configuration each, after veth (default 0,LR1+1,1+0.5)")
    parser.add_argument("--jobs", type=jobs_option, default=jobs_option("2x2,4x4,8x4"),
                        help="RANKSxHOSTS, comma-separated (default 2x2,4x4,8x4)")
    parser.add_argument("--size", type=int, default=2000000, help="follicles in all (default 2000000)")
    parser.add_argument("--repeats", type=int, default=30, help="timed calls (default 30)")
    parser.add_argument("--rounds", type=int, default=2, help="rounds of every configuration (default 2)")
    parser.add_argument("--probes", type=int, default=101, help="round trips measured per configuration (default 101)")
    parser.add_argument("-o", dest="output", required=True, help="the CSV of every run")
    args = parser.parse_args()
    if not os.access(args.program, os.X_OK):
        fail("--program %s: not an executable file" % args.program)
    if shutil.which(args.mpirun) is None:
        fail("--mpirun %s: not found" % args.mpirun)
    if shutil.which("mpicxx") is None:
        fail("no mpicxx (libopenmpi-dev), to build slow-network-bench.cpp")
    missing = [tool for tool in ("vde_switch", "wirefilter") if shutil.which(tool) is None]
    if missing:
        fail("no %s: install vde2 (tools/install-deps.sh --slow-network)" % " or ".join(missing))
    if args.size < 1 or args.repeats < 1 or args.rounds < 1 or args.probes < 1:
        fail("--size, --repeats, --rounds and --probes are at least 1")
    delays = [d for d in args.delays.split(",") if d]
    netns_hosts.remove_on_signals()
    try:
        netns_hosts.check_available()
    except netns_hosts.Unavailable as reason:
        fail("no test hosts here: %s" % reason)
    netns_hosts.remove_stale()
    try:
        output = open(args.output, "w", newline="")
    except OSError as error:
        fail("-o %s: %s" % (args.output, error.strerror))
    count = max(hosts for _, hosts in args.jobs)
    total, done, rows = args.rounds * (1 + len(delays)) * len(args.jobs), 0, []
    with output, tempfile.TemporaryDirectory(prefix="slow-network-bench.") as build, \
            netns_hosts.Hosts(count, name="veth") as veth, \
            netns_hosts.Hosts(count, delay_ms="0", name="vde") as vde:
        period_program = build_period(build)
        writer = csv.DictWriter(output, COLUMNS, lineterminator="\n")
        writer.writeheader()
        for round_ in range(1, args.rounds + 1):
            for link in ["veth"] + delays:
                hosts = veth if link == "veth" else vde
                if link != "veth":
                    vde.set_delay(link)
                trips = hosts.round_trips_us(hosts.namespace("h1"), "h2", probes=args.probes, patience_s=60)
                if len(trips) < args.probes:
                    fail("link %s: %d of %d round trips from h1 to h2" % (link, len(trips), args.probes))
                rtt = quantile(trips, 0.5)
                for ranks, count in args.jobs:
                    done += 1
                    sys.stderr.write("[round %d of %d] link %s, round trip %.0f us, %d ranks over %d hosts (%d of %d)\n"
                                     % (round_, args.rounds, link, rtt, ranks, count, done, total))
                    result, period = run_job(hosts, args, ranks, count, period_program)
                    sync, call = float(result["sync_us"]), float(result["median_call_ms"])
                    row = {"link": link, "round": round_, "rtt_median_us": rtt, "rtt_p10_us": quantile(trips, 0.1),
                           "rtt_p90_us": quantile(trips, 0.9), "ranks": ranks, "hosts": count, "sync_us": sync,
                           "period_us": period, "median_call_ms": call, "sync_share_of_call": sync / (1000 * call),
                           "period_share_of_call": period / (1000 * call), "period_in_round_trips": period / rtt,
                           "total_ms": float(result["total_ms"]),
                           "bound_ms": float(result["bound_ms"])}
                    rows.append(row)
                    writer.writerow({k: ("%.4g" % v if isinstance(v, float) else v) for k, v in row.items()})
                    output.flush()
    summary(rows)


if __name__ == "__main__":
    main()
