#!/usr/bin/python3
"""Raw TCP printing, the daemon side by side with p910nd (Debian's raw port 9100 daemon), in one
run. Both run in the same namespace set-up (a device and a peer namespace joined by a veth pair,
tests/integration/harness.py), the clients (bench_raw_client, in C) in the peer namespace, each
server against the same kind of sinks:

- pty: eight pseudo-terminals whose masters a C reader (bench_pty_sink) reads and counts: the
  daemon's eight serial printer ports (a product with eight serial ports, ttyS1..ttyS8, raw
  ports 9100..9107) against eight p910nd daemons (p910nd -b -f on each slave, ports 9100+n);
- file: a regular file (p910nd -f FILE; the daemon's USB printer port, product usb304, into the
  file that devsim captures the printer's data in: devsim is the extra process on this path).

p910nd runs as it does in service: as a daemon (without -d, which logs every read and write).

Like with like: the daemon keeps a connection after the client's half-close and forwards the
printer's replies until the printer has been quiet for `job_rcvtmout` seconds (2 s when it is
0); p910nd closes at once. So the daemon runs with job_rcvtmout `--rcvtmout` (1, its shortest
quiet time), p910nd runs bidirectionally (-b, the printer's replies go back to the client) on
the pty sink (not on the file sink: it would read the file back), and throughput is measured
twice: to the sink (first connect to the last byte at the sink: the data path) and turnaround
(until every client saw the close: the quiet time included, once per job).

Measured, `--runs` rounds, the servers alternating within each round (medians reported):
throughput of one job of `--pty-mib` (`--mib` on the file sink) MiB; of 8 concurrent jobs of
an eighth each, one per port on the pty sink (8 ports, 8 printers), all on the one port on the
file sink; CPU per GiB from /proc/<pid>/stat (p910nd's forked children included, devsim shown
apart); the first-byte latency of a new job on an idle server (p50 over `--jobs` jobs, pty sink
only: its reader notes each read as it comes); connections accepted and closed per second
against a trivial accept-and-close server.

Run as root after an optimised build (tools/build-and-test's build/, which holds the bench
programs too): /usr/bin/python3 bench/vs_p910nd.py [--build build] [--runs 5] [--pty-mib 1024]
[--rcvtmout 1] [--baseline OTHER_PRINTSERVERD] [--json PATH] (the goal rows for
bench/run_all.py) [--smoke] (one tiny round on every sink, its figures checked: the build's
check that the bench still runs). Installs p910nd with apt-get when it is missing.
With --baseline, another build of the daemon (e.g. the one before a change) takes its turn in
every round, and its figures are shown beside p910nd's too."""
import argparse
import mmap
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "integration"))
import build_commit  # noqa: E402
import goal_rows  # noqa: E402
import smoke  # noqa: E402

PRINTER = "bus/usb/001/002"
PORT = 9100
PTY_PORTS = 8
BENCH_BIN = {}  # program name -> path, set from --build

# Runs in the device namespace: the trivial server, accept and close.
TRIVIAL = r"""
import socket, sys
l = socket.socket()
l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
l.bind((sys.argv[1], int(sys.argv[2])))
l.listen(64)
while True:
    c, _ = l.accept()
    c.close()
"""

# Runs in the peer namespace: connects, half-closes and waits for the server's close, over and
# over for argv[3] seconds; prints the count.
ACCEPTS = r"""
import socket, sys, time
addr, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
end = time.monotonic() + seconds
done = 0
while time.monotonic() < end:
    try:
        s = socket.create_connection((addr, port), timeout=10)
        s.shutdown(socket.SHUT_WR)
        while s.recv(4096):
            pass
        s.close()
        done += 1
    except OSError:
        pass
print(done)
"""


def ensure_p910nd():
    path = shutil.which("p910nd") or "/usr/sbin/p910nd"
    if not os.path.exists(path):
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(["apt-get", "install", "-y", "p910nd"], check=True, env=env,
                       stdout=subprocess.DEVNULL)
    return path


cpu_seconds = goal_rows.cpu_seconds


class PtySink:
    """Eight pseudo-terminals read by bench_pty_sink, which counts their bytes in a mapped state
    file; with `record` on it also notes (time, total) of every read of the first."""

    appends = True
    HEAD = 2 + PTY_PORTS  # words before the events

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="ps-sink.")
        state = os.path.join(self.dir, "state")
        self.proc = subprocess.Popen(goal_rows.pinned([BENCH_BIN["pty_sink"], state,
                                                       str(PTY_PORTS)]),
                                     stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.map = None
        self.events = []
        try:
            self.paths = [self.proc.stdout.readline().strip() for _ in range(PTY_PORTS)]
            if not all(self.paths):
                raise RuntimeError("bench_pty_sink did not start")
            self.path = self.paths[0]
            with open(state, "r+b") as f:
                self.map = mmap.mmap(f.fileno(), 0)
        except BaseException:
            self.close()
            raise

    def _word(self, index):
        return struct.unpack_from("<Q", self.map, 8 * index)[0]

    @property
    def record(self):
        return self._word(0) != 0

    @record.setter
    def record(self, on):
        if on:
            struct.pack_into("<QQ", self.map, 0, 0, 0)  # no events yet
        struct.pack_into("<Q", self.map, 0, 1 if on else 0)
        if not on:
            count = self._word(1)
            self.events = [struct.unpack_from("<Qq", self.map, 8 * (self.HEAD + 2 * k))
                           for k in range(count)]
            self.events = [(ns / 1e9, total) for ns, total in self.events]

    def bytes(self, index=None):
        if index is not None:
            return self._word(2 + index)
        return sum(self._word(2 + k) for k in range(PTY_PORTS))

    def close(self):
        self.proc.kill()
        self.proc.wait()
        if self.map:
            self.map.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class FileSink:
    """A regular file. devsim appends, p910nd writes each job from the file's start: its jobs
    are complete when every client has seen it close, and the file then holds a job."""

    def __init__(self, path, appends):
        self.path = str(path)
        self.appends = appends

    def bytes(self):
        try:
            return os.path.getsize(self.path)
        except OSError:
            return 0

    def close(self):
        pass


class CountSink:
    """A sink that keeps nothing and counts what it took: the daemon's USB printer with devsim's
    capture off, p910nd printing into /dev/null (what it and its job children wrote). Polled
    every `interval` seconds: each look asks devsim or /proc."""

    appends = True

    def __init__(self, count, interval=0.01):
        self.count, self.interval = count, interval

    def bytes(self):
        return self.count()

    def close(self):
        pass


class Server:
    """One server under test: its namespace pair, address, process ids and sink."""

    name = ""

    def __init__(self, net, addr, sink):
        self.net, self.addr, self.sink = net, addr, sink

    def cpu(self):
        return {}

    def close(self):
        pass


def start_as(rig, params, binary):
    """Starts the daemon of the rig, another build's binary when given."""
    from raw_print import start

    saved = os.environ.get("PS_DAEMON")
    os.environ["PS_DAEMON"] = binary or saved
    try:
        start(rig, params)
    finally:
        os.environ["PS_DAEMON"] = saved


class Daemon(Server):
    """The daemon with devsim: on the pty sink a product with eight serial ports (ttyS1..ttyS8
    on the sink's ptys, raw ports 9100..9107), on the file sink product usb304."""

    name = "printserverd"

    def __init__(self, kind, rcvtmout, binary=None):
        from harness import DEVICE_ADDR, Rig, wait_for

        if binary:  # another build of the daemon, measured in the same rounds
            self.name = "baseline"
        params = {"job_rcvtmout": str(rcvtmout)}
        self.sink = None
        self.rig = Rig("serial1") if kind == "pty" else Rig("usb304",
                                                            devsim_args=["--usb-printers", "1"])
        rig = self.rig
        try:
            if kind == "pty":
                product = rig.root / "proc" / "product_params"
                text = product.read_text().replace("device_types=S\n",
                                                   "device_types=" + "S" * PTY_PORTS + "\n")
                product.write_text(text)
                self.sink = PtySink()
                for k, path in enumerate(self.sink.paths):
                    os.symlink(path, rig.path(f"/dev/ttyS{k + 1}"))
                    params[f"pp{k + 1}_flowcontrol"] = "none"
                start_as(rig, params, binary)  # waits until every raw port listens
            else:
                start_as(rig, params, binary)
                log = rig.root / "sim" / (PRINTER.replace("/", "_") + ".log")
                wait_for(lambda: log.exists() and "GET_DEVICE_ID" in log.read_text(), 30,
                         "USB printer connected")
                if kind == "null":  # the printer takes the data and keeps none of it
                    rig.sim.command(f"{PRINTER} capture off")
                    self.sink = CountSink(lambda: rig.sim.command(f"{PRINTER} state")["printed"])
                else:
                    self.sink = FileSink(rig.root / "sim" / (PRINTER.replace("/", "_") + ".out"),
                                         True)
        except BaseException:
            self.close()
            raise
        # The server on the servers' core; devsim, the printer, on a core of its own.
        goal_rows.pin(rig.daemon.pid)
        goal_rows.pin(rig.devsim.proc.pid, goal_rows.PRINTER_CPU)
        super().__init__(rig.net, DEVICE_ADDR, self.sink)
        self.ports = PTY_PORTS if kind == "pty" else 1

    def cpu(self):
        devsim = "devsim" if self.name == "printserverd" else self.name + " devsim"
        return {self.name: cpu_seconds(self.rig.daemon.pid),
                devsim: cpu_seconds(self.rig.devsim.proc.pid)}

    def close(self):
        try:
            if self.sink:
                self.sink.close()
        finally:
            self.rig.close()


class P910nd(Server):
    """p910nd as a daemon (no -d) in the device namespace, with a private /run for its pid and
    lock files: on the pty sink eight of them (ports 9100+n, one pty each, bidirectional -b),
    on the file sink one."""

    name = "p910nd"

    def __init__(self, binary, kind):
        from harness import DEVICE_ADDR

        self.net, self.root, self.sink, self.proc, self.log, self.pids = (None,) * 5 + ([],)
        self.ports = 0
        try:
            self.start(binary, kind)
        except BaseException:
            self.close()
            raise
        super().__init__(self.net, DEVICE_ADDR, self.sink)

    def start(self, binary, kind):
        from harness import DEVICE_ADDR, NetPair, make_root, wait_for

        self.net = net = NetPair()
        net.set_device_addr()
        net.set_peer_addr()
        self.root = make_root(None)
        if kind == "pty":
            self.sink = sink = PtySink()
            paths = sink.paths
        elif kind == "null":
            self.sink = sink = CountSink(lambda: goal_rows.written(self.pids))
            paths = ["/dev/null"]
        else:
            self.sink = sink = FileSink(self.root / "out" / "p910nd.out", False)
            open(sink.path, "wb").close()
            paths = [sink.path]
        self.ports = PTY_PORTS if kind == "pty" else 1
        both_ways = "-b " if kind == "pty" else ""
        # Each p910nd forks into the background and writes its pid file; the script waits for
        # the files and prints the pids, then keeps the mount namespace (and the pids) alive.
        starts = " && ".join(f"{binary} {both_ways}-f {path} -i {DEVICE_ADDR} {k}"
                             for k, path in enumerate(paths))
        pid_files = " ".join(f"/run/p910{k}d.pid" for k in range(self.ports))
        script = ("mount -t tmpfs tmpfs /run && mkdir -p /run/lock/p910nd && " + starts +
                  f" && for f in {pid_files}; do while [ ! -s $f ]; do sleep 0.01; done; "
                  "cat $f; done && exec sleep infinity")
        self.log = open(self.root / "out" / "p910nd.log", "w")
        self.proc = subprocess.Popen(["ip", "netns", "exec", net.device, "unshare", "-m",
                                      "--propagation", "private", "sh", "-c", script],
                                     stdout=subprocess.PIPE, stderr=self.log, text=True,
                                     start_new_session=True)
        for _ in range(self.ports):
            self.pids.append(int(self.proc.stdout.readline()))
            goal_rows.pin(self.pids[-1])  # its forked job children inherit the core
        for k in range(self.ports):
            wait_for(lambda: listening(net, DEVICE_ADDR, PORT + k), 10, "p910nd listening")

    def cpu(self):
        return {"p910nd": sum(cpu_seconds(pid, children=True) for pid in self.pids)}

    def close(self):
        if self.proc and len(self.pids) < self.ports:  # interrupted at start: the rest's pid files
            for k in range(len(self.pids), self.ports):
                try:
                    with open(f"/proc/{self.proc.pid}/root/run/p910{k}d.pid") as f:
                        self.pids.append(int(f.read()))
                except (OSError, ValueError):
                    pass
        for pid in self.pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        if self.proc:
            self.proc.kill()  # the sleep that held the namespace
            self.proc.wait()
        if self.log:
            self.log.close()
        if self.sink:
            self.sink.close()
        if self.net:
            self.net.close()
        if self.root:
            shutil.rmtree(self.root, ignore_errors=True)


class Trivial(Server):
    """A Python accept-and-close server: what accepting alone costs."""

    name = "trivial"

    def __init__(self):
        from harness import DEVICE_ADDR, NetPair, wait_for

        net = NetPair()
        super().__init__(net, DEVICE_ADDR, None)
        self.proc = None
        try:
            net.set_device_addr()
            net.set_peer_addr()
            self.proc = subprocess.Popen(["ip", "netns", "exec", net.device, "/usr/bin/python3",
                                          "-c", TRIVIAL, DEVICE_ADDR, str(PORT)],
                                         start_new_session=True)
            goal_rows.pin(self.proc.pid)
            wait_for(lambda: listening(net, DEVICE_ADDR, PORT), 10, "trivial server listening")
        except BaseException:
            self.close()
            raise

    def close(self):
        if self.proc:
            self.proc.kill()
            self.proc.wait()
        self.net.close()


def listening(net, addr, port):
    out = net.device_run(["ss", "-Hltn", f"sport = :{port}"]).stdout
    return f"{addr}:{port}" in out


def peer(server, script, *args):
    return server.net.peer_popen(goal_rows.pinned(["/usr/bin/python3", "-c", script, server.addr,
                                                   str(PORT), *map(str, args)]),
                                 stdout=subprocess.PIPE, text=True)


def client(server, *args, port=PORT):
    return server.net.peer_popen(goal_rows.pinned([BENCH_BIN["raw_client"], args[0], server.addr,
                                                   str(port), *map(str, args[1:])]),
                                 stdout=subprocess.PIPE, text=True)


def throughput(server, total, clients):
    """MB/s for `clients` concurrent jobs of total/clients bytes (one port each where the
    server has that many), to the sink and until every client saw the close; CPU seconds used
    meanwhile."""
    from harness import wait_for

    each = total // clients
    start_bytes = server.sink.bytes()
    cpu0 = server.cpu()
    t0 = time.monotonic()
    procs = [client(server, "send", each, port=PORT + k % server.ports) for k in range(clients)]
    if server.sink.appends:
        wait_for(lambda: server.sink.bytes() - start_bytes >= each * clients, 1200,
                 "every byte at the sink", interval=getattr(server.sink, "interval", 0.002))
    at_sink = time.monotonic() - t0
    for p in procs:
        p.wait(1200)  # the client has seen the server close: the job is done
    seconds = time.monotonic() - t0
    if not server.sink.appends:  # a file written from its start per job: done at the close
        at_sink = seconds
    assert all(p.returncode == 0 for p in procs), "a client failed"
    assert server.sink.bytes() >= each, "the sink holds less than a job"
    cpu1 = server.cpu()
    used = {k: cpu1[k] - cpu0[k] for k in cpu0}
    return each * clients / at_sink / 1e6, each * clients / seconds / 1e6, used


def first_byte_latency(server, jobs):
    """Seconds from a new job's connect to its first byte at the (pty) sink, one per job."""
    sink = server.sink
    base = sink.bytes(0)
    sink.record = True
    proc = client(server, "latency", jobs)
    out, _ = proc.communicate(timeout=60 + 3 * jobs)
    sink.record = False
    starts = [float(line) for line in out.split()]
    latencies = []
    for i, t0 in enumerate(starts):
        first = next((t for t, total in sink.events if total > base + i * 64), None)
        if first is not None:
            latencies.append(first - t0)
    return latencies


# The daemon's calls that carry a transfer to devsim and its answers back: the simulated
# printer's socket protocol, where the board makes its usbfs submit and reap calls. Each
# direction is a chain of kernel functions, the outer ones often left out of the call chains
# (a seqpacket send tail-calls the datagram one): a direction's share is its largest.
SIM_TRANSFER_CHAINS = (("unix_seqpacket_sendmsg", "unix_dgram_sendmsg"),
                       ("unix_seqpacket_recvmsg", "unix_dgram_recvmsg", "__unix_dgram_recvmsg"),
                       ("unix_stream_sendmsg",), ("unix_stream_recvmsg",))


def transfer_share(server, total):
    """The share of the daemon's CPU time, over one job of `total` bytes, in the socket calls
    that carry its transfers to devsim and the answers back (perf, cpu-clock samples with call
    chains; nan without perf). On the board the same data goes in usbfs submits, which copy it
    too: the share is the most the board does not pay."""
    perf = shutil.which("perf")
    if not perf:
        return float("nan")
    out = os.path.join(server.rig.root, "perf.data")
    rec = subprocess.Popen([perf, "record", "-q", "-e", "cpu-clock", "-g", "-o", out, "-p",
                            str(server.rig.daemon.pid)], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    try:
        throughput(server, total, 1)
    finally:
        rec.send_signal(signal.SIGINT)
        rec.wait(60)
    report = subprocess.run([perf, "report", "-i", out, "--stdio", "--children", "--sort",
                             "sym", "-g", "none", "--percent-limit", "0"],
                            capture_output=True, text=True).stdout
    children = {}
    for line in report.splitlines():
        fields = line.split()
        if len(fields) >= 4 and fields[0].endswith("%"):
            children[fields[-1]] = float(fields[0].rstrip("%")) / 100
    os.unlink(out)
    return sum(max(children.get(name, 0.0) for name in chain) for chain in SIM_TRANSFER_CHAINS)


def accept_rate(server, seconds, clients=4):
    """Connections a second that the clients saw accepted and closed by the server."""
    procs = [peer(server, ACCEPTS, seconds) for _ in range(clients)]
    done = sum(int(p.communicate(timeout=seconds + 60)[0]) for p in procs)
    return done / seconds


def median(values):
    return statistics.median(values) if values else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--mib", type=int, default=1024, help="job size, file and null sinks")
    parser.add_argument("--pty-mib", type=int, default=1024, help="job size, pty sink")
    parser.add_argument("--jobs", type=int, default=20, help="latency jobs per run")
    parser.add_argument("--rcvtmout", type=int, default=1,
                        help="the daemon's job_rcvtmout: its quiet time after a job, seconds")
    parser.add_argument("--sinks", default="pty", help="comma-separated of: pty, file (the"
                        " daemon's USB printer capturing into a file, p910nd into a file), null"
                        " (the USB printer keeping nothing, p910nd into /dev/null)")
    parser.add_argument("--json", help="write the goal rows (bench/run_all.py) to this file")
    parser.add_argument("--baseline", help="another printserverd binary, measured in the same "
                        "alternating rounds, e.g. the build before a change")
    parser.add_argument("--accept-seconds", type=float, default=2.0,
                        help="how long the accept rate is measured, seconds")
    args = smoke.parse(parser, runs=1, mib=1, pty_mib=1, jobs=2, sinks="pty,null,file",
                       accept_seconds=0.3)
    goal_rows.end_on_sigterm()
    build = os.path.abspath(args.build)
    os.environ.setdefault("PS_DAEMON", os.path.join(build, "printserverd"))
    os.environ.setdefault("PS_DEVSIM", os.path.join(build, "tools", "devsim", "devsim"))
    for name in ("pty_sink", "raw_client"):
        BENCH_BIN[name] = os.path.join(build, "bench", "bench_" + name)
        if not os.path.exists(BENCH_BIN[name]):
            sys.exit(f"{BENCH_BIN[name]} missing: build the benches first")
    binary = ensure_p910nd()
    results = {}  # (sink, server, metric) -> list over runs
    build_commit.print_builds(os.environ["PS_DAEMON"], args.baseline)

    def add(key, value):
        results.setdefault(key, []).append(value)

    for kind in args.sinks.split(","):
        total = (args.pty_mib if kind == "pty" else args.mib) << 20
        gib = total / (1 << 30)
        servers = []
        try:
            servers.append(Daemon(kind, args.rcvtmout))
            if args.baseline:
                servers.append(Daemon(kind, args.rcvtmout, os.path.abspath(args.baseline)))
            servers.append(P910nd(binary, kind))
            if kind == "pty":
                servers.append(Trivial())
            for run in range(args.runs):
                for s in servers:  # alternated, so drift of the machine hits all alike
                    if s.name == "trivial":
                        add((kind, s.name, "accepts/s"), accept_rate(s, args.accept_seconds))
                        continue
                    # One port takes the jobs one after the other, each with its quiet time: a
                    # smoke run queues two of them.
                    many = 2 if args.smoke and kind != "pty" else 8
                    eight = "8 jobs 8 ports" if kind == "pty" else f"{many} jobs 1 port"
                    if kind == "null" and s.name == "printserverd":
                        add((kind, s.name, "transfer share"), transfer_share(s, total))
                    for clients, label in ((1, "1 job"), (many, eight)):
                        rate, turnaround, cpu = throughput(s, total, clients)
                        add((kind, s.name, f"{label} MB/s"), rate)
                        add((kind, s.name, f"{label} turnaround MB/s"), turnaround)
                        for proc, secs in cpu.items():
                            add((kind, proc, f"{label} CPU s/GiB"), secs / gib)
                    if kind == "pty":
                        lat = first_byte_latency(s, args.jobs)
                        add((kind, s.name, "first byte p50 ms"), median(lat) * 1000)
                        add((kind, s.name, "accepts/s"), accept_rate(s, args.accept_seconds))
                print(f"{kind}: run {run + 1} of {args.runs} done", flush=True)
        finally:
            for s in servers:
                s.close()
    report(results, args)
    goal_rows.write(args.json, "vs_p910nd", goal_figures(results))
    sinks = args.sinks.split(",")
    if args.smoke and len(goal_figures(results)) < sum(g[1] in sinks for g in GOALS):
        sys.exit("smoke: a goal's figure is missing")
    smoke.check_rows(args, goal_figures(results))


def compared(sink, metric, name, value, theirs):
    """A line of the report: a server's median beside p910nd's and their ratio ("—" when
    p910nd's is 0)."""
    ratio = f"{value / theirs:6.2f}" if theirs else "     —"
    return (f"  {sink:4} {metric:20} {name:12} {value:10.3f}  p910nd {theirs:10.3f}  "
            f"ratio {ratio}")


def report(results, args):
    print(f"\nvs_p910nd: medians of {args.runs} runs; one job of {args.mib} MiB (pty: "
          f"{args.pty_mib} MiB) or 8 jobs of an eighth each; ratio = printserverd / p910nd")
    print(f"  printserverd with job_rcvtmout {args.rcvtmout}: after a half-close it forwards the "
          f"printer's replies until {args.rcvtmout or 2} s of quiet;\n  p910nd -b on the pty "
          f"sink (replies forwarded too, but it closes at the client's half-close), plain on "
          f"the file sink.\n  MB/s: to the last byte at the sink; turnaround MB/s: until the "
          f"clients saw the close, the quiet time included")
    for sink, metric in sorted({(k[0], k[2]) for k in results}):
        ours = results.get((sink, "printserverd", metric))
        theirs = results.get((sink, "p910nd", metric))
        if not ours or not theirs:
            continue
        line = compared(sink, metric, "printserverd", median(ours), median(theirs))
        devsim = results.get((sink, "devsim", metric))
        if devsim:  # the simulated board's own share, not counted above
            line += f"  (devsim {median(devsim):.3f})"
        print(line)
        base = results.get((sink, "baseline", metric))
        if base:
            print(compared(sink, metric, "baseline", median(base), median(theirs)))
    share = results.get(("null", "printserverd", "transfer share"))
    if share:
        print(f"  null: {100 * median(share):.0f} % of the daemon's CPU on one job is the simulated"
              " transfer (its socket calls to devsim and back; perf cpu-clock samples)")
    issue_rows(results)
    trivial = results.get(("pty", "trivial", "accepts/s"))
    if trivial:
        for name in ("printserverd", "p910nd"):
            ours = results.get(("pty", name, "accepts/s"))
            if ours:
                print(f"  accepts/s {name} {median(ours):.0f} vs trivial accept-and-close "
                      f"{median(trivial):.0f}: ratio {median(ours) / median(trivial):.2f}")


# The raw printing goals: (figure, sink, metric, anchor, goal on ours / anchor).
GOALS = (("raw, one job into a pty, MB/s", "pty", "1 job MB/s", "p910nd", ("ratio", ">=", 1.0)),
         ("raw, one job, CPU s/GiB", "pty", "1 job CPU s/GiB", "p910nd", ("ratio", "<=", 1.0)),
         ("raw, 8 jobs on 8 serial ports, MB/s", "pty", "8 jobs 8 ports MB/s", "8 x p910nd",
          None),
         ("raw, 8 jobs on 8 serial ports, CPU s/GiB", "pty", "8 jobs 8 ports CPU s/GiB",
          "8 x p910nd", None),
         ("first byte of a new job, idle, ms", "pty", "first byte p50 ms", "p910nd",
          ("ratio", "<=", 2.0)),
         # The USB printer port (devsim's printer on a core of its own, its CPU apart) against
         # p910nd into /dev/null: neither keeps the data.
         ("USB print path, one job, CPU s/GiB", "null", "1 job CPU s/GiB", "p910nd → /dev/null",
          ("ratio", "<=", 1.5)),
         ("USB print path, one job, MB/s", "null", "1 job MB/s", "p910nd → /dev/null", None),
         ("USB print path into a file, one job, CPU s/GiB", "file", "1 job CPU s/GiB",
          "p910nd → file", None))


def goal_figures(results):
    """The raw printing goals' rows, ours beside p910nd's, with the range of the rounds' ratios;
    the USB print path's CPU row says what share of ours the simulated transfer is."""
    rows = []
    for title, sink, metric, anchor, goal in GOALS:
        ours = results.get((sink, "printserverd", metric))
        theirs = results.get((sink, "p910nd", metric))
        if ours and theirs:
            ratios = [a / b for a, b in zip(ours, theirs) if b]
            note = f"rounds {min(ratios):.2f}–{max(ratios):.2f}×" if ratios else ""
            share = results.get((sink, "printserverd", "transfer share"))
            if share and "CPU" in metric:
                note += (f"; {100 * median(share):.0f} % of ours is the simulated transfer"
                         " (sending the data to devsim), which the board pays as its USB submits")
            rows.append(goal_rows.row(title, median(ours), anchor, median(theirs), goal, note))
    return rows


def issue_rows(results):
    """The figures of the raw printing goals, ours beside p910nd's, ratio = ours / p910nd."""
    lines = [f"  | {r['figure']} | {r['ours']:.2f} | {r['anchor_name']} {r['anchor']:.2f} | "
             f"{'—' if r['ratio'] is None else format(r['ratio'], '.2f')} |"
             for r in goal_figures(results)]
    if lines:
        print("\n  | figure | printserverd | anchor | ratio |\n  |---|---|---|---|")
        print("\n".join(lines))


if __name__ == "__main__":
    main()
