#!/usr/bin/python3
"""follicle-sweep-mpi over three hosts: network namespaces on a bridge of
their own (netns_hosts.py), reached by Open MPI's rsh launcher through
netns_agent.sh, TCP alone on the hosts' subnet. Each job's digests must be
those of one process (follicle-sweep) for the same population, and its
ranks must have run where the hostfile put them.

    hosts_test.py FOLLICLE-SWEEP FOLLICLE-SWEEP-MPI MPIRUN

Needs root and ip netns; where namespaces cannot be made it says why and
exits with 77 (skipped). Its namespaces go on every way out, SIGTERM and
SIGINT included; a set left by a killed run goes at the next run's start.
"""
import csv
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netns_hosts  # noqa: E402

NAME = "hosts_test.py"
SEED = "7"
# the digest is of the final state, after the warm-up and the timed calls
REPEATS = "2"
JOB_TIMEOUT_S = 180
# (ranks per host, follicle-sweep-mpi's scale and sizes, the population
# sizes of the same digests in one process): uneven splits, blocks cut
# across hosts, and weak scaling's per-rank offsets
JOBS = [
    (1, "strong", "999:4999:2000", [999, 2999, 4999]),
    (2, "strong", "999:4999:2000", [999, 2999, 4999]),
    (2, "weak", "500:1500:1000", [3000, 9000]),
]


def fail(message):
    sys.stderr.write("%s: %s\n" % (NAME, message))
    sys.exit(1)


def digests(path):
    """The digest of each row, in the order of the rows."""
    with open(path) as fh:
        return [row["digest"] for row in csv.DictReader(fh)]


def reference(sweep, directory, sizes):
    """One process's digest of each population size."""
    found = {}
    for size in sorted(set(sizes)):
        out = os.path.join(directory, "one-process-%d.csv" % size)
        done = subprocess.run([sweep, "--seed", SEED, "--repeats", REPEATS, "--no-validate",
                               "--sizes", "%d:%d:1" % (size, size), "--output", out], capture_output=True, text=True)
        if done.returncode != 0:
            fail("follicle-sweep --sizes %d: status %d: %s" % (size, done.returncode, done.stderr))
        found[size] = digests(out)[0]
    return found


def job(hosts, program, mpirun, per_host, scale, sizes):
    """A job of per_host ranks on every host; its CSV's digests and the host
    of each rank."""
    ranks = per_host * len(hosts.hosts)
    tag = "%d-%s" % (ranks, scale)
    out, document = (os.path.join(hosts.directory, "%s.%s" % (tag, kind)) for kind in ("csv", "json"))
    command = [mpirun, "-n", str(ranks)] + hosts.mpirun_flags(hosts.hostfile(per_host)) + [
        program, "--seed", SEED, "--scale", scale, "--sizes", sizes, "--repeats", REPEATS, "--output", out,
        "--json", document]
    try:
        done = hosts.run(hosts.launcher, command, env=hosts.environment(), timeout=JOB_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        fail("%d ranks, %s: no end within %d s: %s" % (ranks, scale, JOB_TIMEOUT_S, " ".join(command)))
    if done.returncode != 0:
        fail("%d ranks, %s: status %d\n%s\n%s" % (ranks, scale, done.returncode, done.stdout, done.stderr))
    with open(document) as fh:
        details = json.load(fh)["context"]["rank_details"]
    return digests(out), [d["host"] for d in sorted(details, key=lambda d: d["rank"])]


def check_hosts(hosts):
    """No host has a route off its subnet, and the agent takes ssh's words:
    options (with and without a value) and a user before the host, the
    command after it, run on that host; an unknown host is ssh's 255."""
    for namespace in [hosts.launcher] + [hosts.namespace(h) for h in hosts.hosts]:
        routes = hosts.run(namespace, ["ip", "route"]).stdout.split("\n")
        if [r.split()[0] for r in routes if r.strip()] != ["%s.0/%d" % (netns_hosts.SUBNET, netns_hosts.PREFIX_LENGTH)]:
            fail("%s: routes beyond the hosts' subnet: %s" % (namespace, routes))
    for words, status, output in [
            (["-x", "-o", "BatchMode=yes", "-oStrictHostKeyChecking=no", "-p", "22", "root@" + hosts.addresses["h2"],
              "echo", "$(hostname)", "'a  b'"], 0, "h2 a  b"),
            (["-T", hosts.addresses["h3"], "hostname"], 0, "h3"),
            (["198.18.9.9", "hostname"], 255, "")]:
        done = hosts.run(hosts.launcher, [netns_hosts.AGENT] + words, env=hosts.environment())
        if done.returncode != status or done.stdout.strip() != output:
            fail("netns_agent.sh %s: status %d, %r (%s), not %d, %r"
                 % (" ".join(words), done.returncode, done.stdout, done.stderr.strip(), status, output))


def main():
    if len(sys.argv) != 4:
        fail("usage: %s FOLLICLE-SWEEP FOLLICLE-SWEEP-MPI MPIRUN" % NAME)
    sweep, program, mpirun = sys.argv[1:]
    with netns_hosts.hosts_or_skip(NAME) as hosts:
        check_hosts(hosts)
        expected = reference(sweep, hosts.directory, [n for case in JOBS for n in case[3]])
        for per_host, scale, sizes, populations in JOBS:
            found, placed = job(hosts, program, mpirun, per_host, scale, sizes)
            ranks = per_host * len(hosts.hosts)
            want = [h for h in hosts.hosts for _ in range(per_host)]
            if placed != want:
                fail("%d ranks, %s: the ranks ran on %s, not on %s" % (ranks, scale, placed, want))
            if found != [expected[n] for n in populations]:
                fail("%d ranks over %s, %s %s: digests %s, one process's of %s: %s"
                     % (ranks, ", ".join(hosts.hosts), scale, sizes, found, populations,
                        [expected[n] for n in populations]))
            print("%d ranks on %s, %s %s: digests %s, as one process's" % (ranks, ", ".join(placed), scale, sizes,
                                                                           " ".join(found)))


if __name__ == "__main__":
    main()
