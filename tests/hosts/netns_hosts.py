"""Test hosts on one machine: network namespaces on a bridge of their own.

A set of hosts is named by its prefix, fh<pid>- (the pid of the process
that made it), and holds these namespaces:

  fh<pid>-sw        the switch: the bridge br0 and every host's port on it,
                    and no address, so that nothing is routed anywhere
  fh<pid>-launcher  where mpirun (Open MPI's HNP) runs, 198.18.0.1
  fh<pid>-h1 ...    the hosts, 198.18.0.11, .12, ...

The addresses are of 198.18.0.0/24, inside 198.18.0.0/15, which RFC 2544
reserves for benchmarking networks: no machine's real network uses it, and
each set's addresses live in namespaces of its own, so two sets made at
once (two test runs) never meet. Every namespace but the switch has only
its loopback and its link to the bridge, and no default route; the root
namespace gets no device at all.

A host's link is a veth pair (eth0 in the host, p-<host> on the bridge),
or, for a slow network, two vde switches joined by a wirefilter that delays
every frame: the host's eth0 is the tap of one (run inside the host), and
the other's tap t-<host> is on the bridge, so that a frame between two
hosts passes two wirefilters.

Open MPI reaches a host through its rsh launcher with netns_agent.sh (beside
this file), which looks the host up in the map file that
FOLLICLE_NETNS_HOSTS names (written by Hosts.create) and runs the command
in its namespace, with the host's own host name (a UTS namespace of its
own).

Hosts.cut(host) sets a host's port on the bridge down: the host is cut off
while its processes run on.

A set is removed with every process that runs in its namespaces; a set left
by a process that was killed (its pid gone) is removed by the next
remove_stale().
"""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SUBNET = "198.18.0"
PREFIX_LENGTH = 24
LAUNCHER_ADDRESS = SUBNET + ".1"
AGENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "netns_agent.sh")
_SET_NAME = re.compile(r"^fh(\d+)-")


class Unavailable(Exception):
    """Namespaces cannot be made here (not root, no ip, no CAP_NET_ADMIN)."""


def _run(*command, check=True):
    done = subprocess.run(command, capture_output=True, text=True)
    if check and done.returncode != 0:
        raise RuntimeError("%s: status %d: %s" % (" ".join(command), done.returncode, done.stderr.strip()))
    return done


def namespaces():
    done = _run("ip", "netns", "list", check=False)
    return [line.split()[0] for line in done.stdout.splitlines() if line.strip()]


def _kill_namespace_processes(names):
    """SIGKILL every process in the namespaces named, until none is left
    (a dying orted may have just started another)."""
    for _ in range(50):
        pids = set()
        for name in names:
            pids.update(int(p) for p in _run("ip", "netns", "pids", name, check=False).stdout.split())
        pids.discard(os.getpid())
        if not pids:
            return
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.1)


def remove_set(prefix):
    names = [n for n in namespaces() if n.startswith(prefix)]
    _kill_namespace_processes(names)
    for name in names:
        _run("ip", "netns", "delete", name, check=False)


def remove_stale():
    """Remove the sets, and their temporary folders, whose maker is gone."""
    folders = glob.glob(os.path.join(tempfile.gettempdir(), "fh*-*"))
    makers = {int(m.group(1)) for m in map(_SET_NAME.match, namespaces() + [os.path.basename(f) for f in folders]) if m}
    for pid in sorted(makers):
        try:
            os.kill(pid, 0)
            continue
        except ProcessLookupError:
            pass
        except PermissionError:
            continue
        remove_set("fh%d-" % pid)
        for folder in glob.glob(os.path.join(tempfile.gettempdir(), "fh%d-*" % pid)):
            shutil.rmtree(folder, ignore_errors=True)


def check_available():
    """Raise Unavailable unless this process can make a namespace and a veth."""
    if os.geteuid() != 0:
        raise Unavailable("not root")
    if shutil.which("ip") is None:
        raise Unavailable("no ip (iproute2)")
    probe = "fh%d-probe" % os.getpid()
    try:
        done = _run("ip", "netns", "add", probe, check=False)
        if done.returncode != 0:
            raise Unavailable("ip netns add: %s" % done.stderr.strip())
        done = _run("ip", "-n", probe, "link", "add", "probe0", "type", "veth", "peer", "name", "probe1", check=False)
        if done.returncode != 0:
            raise Unavailable("a veth pair: %s" % done.stderr.strip())
    finally:
        _run("ip", "netns", "delete", probe, check=False)


class Hosts:
    """count hosts and a launcher; delay_ms, if given, a wirefilter delay
    (e.g. "0.025+0.005": 25 us, varying by up to 5 us either way) on each
    host's link, each way."""

    def __init__(self, count, delay_ms=None, name=""):
        self.prefix = "fh%d-%s" % (os.getpid(), name + "-" if name else "")
        self.switch = self.prefix + "sw"
        self.launcher = self.prefix + "launcher"
        self.hosts = ["h%d" % (i + 1) for i in range(count)]
        self.addresses = {h: "%s.%d" % (SUBNET, 11 + i) for i, h in enumerate(self.hosts)}
        self.delay_ms = delay_ms
        self.directory = None

    def namespace(self, host):
        return self.prefix + host

    def create(self):
        self.directory = tempfile.mkdtemp(prefix=self.prefix)
        for name in [self.switch, self.launcher] + [self.namespace(h) for h in self.hosts]:
            _run("ip", "netns", "add", name)
        sw = ("ip", "-n", self.switch)
        _run(*sw, "link", "add", "br0", "type", "bridge", "stp_state", "0", "forward_delay", "0")
        _run(*sw, "link", "set", "br0", "up")
        self._veth_link(self.launcher, "launcher", LAUNCHER_ADDRESS)
        for host in self.hosts:
            if self.delay_ms is None:
                self._veth_link(self.namespace(host), host, self.addresses[host])
            else:
                self._slow_link(host)
        with open(self.map_file, "w") as fh:
            for host in self.hosts:
                fh.write("%s %s %s\n" % (self.addresses[host], self.namespace(host), host))
                fh.write("%s %s %s\n" % (host, self.namespace(host), host))
        self._wait_reachable()
        return self

    @property
    def map_file(self):
        return os.path.join(self.directory, "hosts.map")

    def _address(self, namespace, address):
        ns = ("ip", "-n", namespace)
        _run(*ns, "link", "set", "lo", "up")
        _run(*ns, "addr", "add", "%s/%d" % (address, PREFIX_LENGTH), "dev", "eth0")
        _run(*ns, "link", "set", "eth0", "up")

    def _veth_link(self, namespace, name, address):
        port = "p-" + name
        _run("ip", "-n", self.switch, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", namespace)
        _run("ip", "-n", self.switch, "link", "set", port, "master", "br0", "up")
        self._address(namespace, address)

    def _vde_switch(self, namespace, name, tap):
        socket = os.path.join(self.directory, name)
        _run("ip", "netns", "exec", namespace, "vde_switch", "--hub", "--sock", socket, "--tap", tap, "--daemon",
             "--pidfile", socket + ".pid")

    def _slow_link(self, host):
        namespace = self.namespace(host)
        self._vde_switch(namespace, host + "-near", "eth0")
        self._vde_switch(self.switch, host + "-far", "t-" + host)
        _run("ip", "-n", self.switch, "link", "set", "t-" + host, "master", "br0", "up")
        self._wirefilter(host)
        self._address(namespace, self.addresses[host])

    def _wirefilter(self, host):
        # in the switch's namespace, so that removing the set ends it too
        # (its plugs are Unix sockets, reached from anywhere)
        near, far = (os.path.join(self.directory, host + side) for side in ("-near", "-far"))
        _run("ip", "netns", "exec", self.switch, "wirefilter", "-v", "%s:%s" % (near, far), "-d", self.delay_ms,
             "--daemon", "--pidfile", os.path.join(self.directory, host + "-wire.pid"))

    def set_delay(self, delay_ms):
        """Every slow link's wirefilter replaced by one of this delay (the
        hosts' addresses and processes stay)."""
        self.delay_ms = delay_ms
        for host in self.hosts:
            with open(os.path.join(self.directory, host + "-wire.pid")) as fh:
                pid = int(fh.read())
            os.kill(pid, signal.SIGTERM)
            for _ in range(100):
                try:  # the daemon's parent is init, which may reap it at any moment
                    with open("/proc/%d/stat" % pid) as fh:
                        if fh.read().split()[2] == "Z":
                            break
                except FileNotFoundError:
                    break
                time.sleep(0.05)
            else:
                raise RuntimeError("the wirefilter of %s (pid %d) does not end" % (host, pid))
            self._wirefilter(host)
        self._wait_reachable()

    def _wait_reachable(self):
        """Until the launcher reaches every host (a tap's switch may still be
        starting), at most 20 s."""
        for host in self.hosts:
            if self.round_trip_us(self.launcher, host, probes=1, patience_s=20) is None:
                raise RuntimeError("host %s (%s) is not reachable from the launcher" % (host, self.addresses[host]))

    def round_trip_us(self, source, host, probes=21, patience_s=5):
        """The median of round_trips_us, None if there are fewer than probes."""
        times = self.round_trips_us(source, host, probes, patience_s)
        return sorted(times)[len(times) // 2] if len(times) == probes else None

    def round_trips_us(self, source, host, probes=21, patience_s=5):
        """Round trips from a namespace to a host, in us, up to probes of
        them within patience_s: a TCP connection to a closed port, whose SYN
        the host's kernel answers at once with a reset."""
        script = """
import socket, sys, time
address, probes, patience = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
times, end = [], time.monotonic() + patience
while len(times) < probes and time.monotonic() < end:
    s = socket.socket()
    s.settimeout(1)
    start = time.perf_counter()
    try:
        s.connect((address, 9))
    except ConnectionRefusedError:
        times.append(time.perf_counter() - start)
    except OSError:
        time.sleep(0.1)
    finally:
        s.close()
print(" ".join("%.1f" % (t * 1e6) for t in times))
"""
        done = self.run(source, [sys.executable, "-c", script, self.addresses[host], str(probes), str(patience_s)])
        return [float(t) for t in done.stdout.split()] if done.returncode == 0 else []

    def run(self, namespace, command, **options):
        options.setdefault("capture_output", True)
        options.setdefault("text", True)
        return subprocess.run(["ip", "netns", "exec", namespace] + list(command), **options)

    def hostfile(self, slots, hosts=None):
        path = os.path.join(self.directory, "hostfile.%d" % slots)
        with open(path, "w") as fh:
            for host in hosts or self.hosts:
                fh.write("%s slots=%d\n" % (self.addresses[host], slots))
        return path

    def mpirun_flags(self, hostfile):
        """Open MPI's options for a job on these hosts: the rsh launcher with
        the agent, TCP on the subnet alone."""
        subnet = "%s.0/%d" % (SUBNET, PREFIX_LENGTH)
        return ["--hostfile", hostfile, "--mca", "plm_rsh_agent", AGENT,
                "--mca", "btl", "self,tcp", "--mca", "btl_tcp_if_include", subnet,
                "--mca", "oob_tcp_if_include", subnet]

    def environment(self):
        environment = dict(os.environ, FOLLICLE_NETNS_HOSTS=self.map_file)
        environment.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
        return environment

    def cut(self, host):
        port = ("p-" if self.delay_ms is None else "t-") + host
        _run("ip", "-n", self.switch, "link", "set", port, "down")

    def remove(self):
        remove_set(self.prefix)
        if self.directory:
            shutil.rmtree(self.directory, ignore_errors=True)

    def __enter__(self):
        try:
            return self.create()
        except BaseException:
            self.remove()
            raise

    def __exit__(self, *exception):
        self.remove()


def remove_on_signals():
    """SIGTERM, SIGINT and SIGHUP raise SystemExit, so that a `with Hosts`
    removes its set on the way out."""
    def leave(signum, frame):
        raise SystemExit(128 + signum)
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, leave)


def hosts_or_skip(name, count=3):
    """A test's hosts, made after a stale set is removed and with the
    signals that end a test removing them: Hosts(count). Where none can be
    made, says why on standard error and exits with 77 (skipped)."""
    remove_on_signals()
    try:
        check_available()
    except Unavailable as reason:
        sys.stderr.write("%s: skipped: no test hosts here (%s)\n" % (name, reason))
        sys.exit(77)
    remove_stale()
    return Hosts(count)
