#!/usr/bin/python3
"""A test host cut off in the middle of a long follicle-sweep-mpi job: the
ranks left name what they wait in, the rows written stay whole, and the job
ends, with mpirun itself, within a bound.

    host_cut_off.py FOLLICLE-SWEEP-MPI MPIRUN

It makes its own hosts with netns_hosts.py (beside it). Needs root and ip
netns, else it says why and exits with 77 (skipped).
"""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netns_hosts  # noqa: E402

NAME = "host_cut_off.py"
CALL_TIMEOUT_S = 2
ROWS_BEFORE_CUT = 8
# From the cut to mpirun's end: the watchdog's limit, the abort, then the
# launcher's loss of the cut host's daemon (TCP_RETRIES2), with room for a
# loaded machine.
END_WITHIN_S = 90
# The launcher's settings that end it soon after a host is lost: its
# channel to each host's daemon probes an idle connection after 5 s, every
# second, and gives it up after 3 probes unanswered (Open MPI's default:
# 300 s, every 20 s, 9 probes, 8 minutes).
LAUNCHER_FLAGS = ["--mca", "oob_tcp_keepalive_time", "5", "--mca", "oob_tcp_keepalive_intvl", "1",
                  "--mca", "oob_tcp_keepalive_probes", "3"]
# Once the launcher has a message in flight to the lost host (the order to
# end the job, after a rank's abort), keepalives stop and the kernel's
# retransmissions decide: net.ipv4.tcp_retries2, 15 by default (about 15
# minutes), 5 here (about 13 s), in each test namespace alone.
TCP_RETRIES2 = "5"
WATCHDOG_LINE = re.compile(r"^follicle-sweep-mpi: rank \d+ of \d+: .+ has not finished within %g s, " % CALL_TIMEOUT_S,
                           re.M)


def fail(message):
    sys.stderr.write("%s: %s\n" % (NAME, message))
    sys.exit(1)


def rows(path):
    try:
        with open(path) as fh:
            return fh.read()
    except FileNotFoundError:
        return ""


def check_cut_off(hosts, program, mpirun):
    """A job of one rank per host; the last host cut off after
    ROWS_BEFORE_CUT rows."""
    for namespace in [hosts.launcher] + [hosts.namespace(h) for h in hosts.hosts]:
        if hosts.run(namespace, ["sysctl", "-q", "-w", "net.ipv4.tcp_retries2=" + TCP_RETRIES2]).returncode:
            fail("cannot set net.ipv4.tcp_retries2 in %s" % namespace)
    out = os.path.join(hosts.directory, "cut.csv")
    command = [mpirun, "-n", str(len(hosts.hosts))] + hosts.mpirun_flags(hosts.hostfile(1)) + LAUNCHER_FLAGS + [
        program, "--balance", "equal", "--sizes", "20000:1073741824:20000", "--repeats", "2",
        "--call-timeout", str(CALL_TIMEOUT_S), "--output", out]
    err_path = os.path.join(hosts.directory, "cut.stderr")
    with open(os.path.join(hosts.directory, "cut.stdout"), "w") as stdout, open(err_path, "w") as stderr:
        job = subprocess.Popen(["ip", "netns", "exec", hosts.launcher] + command, env=hosts.environment(),
                               stdout=stdout, stderr=stderr)
    give_up = time.monotonic() + 300
    while rows(out).count("\n") < 1 + ROWS_BEFORE_CUT and job.poll() is None and time.monotonic() < give_up:
        time.sleep(0.05)
    if job.poll() is not None:
        fail("the job ended before the cut, status %d:\n%s" % (job.returncode, rows(err_path)))
    hosts.cut(hosts.hosts[-1])
    cut_at = time.monotonic()
    try:
        job.wait(timeout=END_WITHIN_S)
    except subprocess.TimeoutExpired:
        job.kill()
        job.wait()
        fail("no end within %d s of the cut:\n%s" % (END_WITHIN_S, rows(err_path)))
    ended_s = time.monotonic() - cut_at
    err = rows(err_path)
    if job.returncode == 0:
        fail("status 0 after the cut:\n%s" % err)
    if not WATCHDOG_LINE.search(err):
        fail("no rank named what it waits in (mpirun ended %.1f s after the cut):\n%s" % (ended_s, err))
    text = rows(out)
    lines = text.splitlines()
    if not text.endswith("\n") or len(lines) < 1 + ROWS_BEFORE_CUT:
        fail("the CSV is cut short or ends in half a line:\n%s" % text)
    for line in lines[1:]:
        if line.count(",") != lines[0].count(",") or not line.endswith(",yes"):
            fail("a row that is not whole: %r" % line)
    print("host %s cut off after %d rows: status %d, %s; mpirun ended %.1f s after the cut"
          % (hosts.hosts[-1], len(lines) - 1, job.returncode, WATCHDOG_LINE.search(err).group(0).rstrip(", "), ended_s))


def main():
    if len(sys.argv) != 3:
        fail("usage: %s FOLLICLE-SWEEP-MPI MPIRUN" % NAME)
    program, mpirun = sys.argv[1:]
    with netns_hosts.hosts_or_skip(NAME) as hosts:
        check_cut_off(hosts, program, mpirun)


if __name__ == "__main__":
    main()
