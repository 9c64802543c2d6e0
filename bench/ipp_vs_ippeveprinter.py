#!/usr/bin/python3
"""IPP Print-Job, the daemon side by side with ippeveprinter (cups-ipp-utils), in one run. Both
run in a device namespace joined to a peer namespace (tests/integration/harness.py); the client,
a small Python IPP client, runs in the peer namespace and talks HTTP/1.1 POST with a
Content-Length body, one request per connection.

- The daemon: product "multi" with two USB printers on devsim (lp1 and lp2 are USB ports 1 and
  2; the printers' data goes to devsim's capture files), or usb304 with one (`--printers 1`).
- ippeveprinter: one printer ("ipp/print") that keeps every document in a spool directory
  (-k) and "prints" it with /bin/true (-c) instead of its simulated print time, with a private
  system D-Bus in a private mount namespace, as it needs one to start. That dbus-daemon leaves
  the process group (it forks into a session of its own): its pid is kept and it is ended too.

Both servers run at once, each in namespaces of its own, and the runs alternate between them
(the order turning from run to run), so that both see the same machine load.

Measured (median over `--runs`): the Print-Job rate of `--jobs` small jobs of `--small` bytes,
one client after the other and with one client per printer at once (the daemon takes jobs on
its printers at once, ippeveprinter one at a time), and the throughput of one job of `--mib`
MiB (until the client has its answer: both answer after the whole document was taken), and
the rate of the small jobs with each count of clients at once of `--clients` beyond one (4 and
16 by default; each client from an address of its own, spread over the printers in turn). A
server-error-busy answer (ippeveprinter while it still prints the job before; the daemon for a
job over the share of the jobs that wait for a port) is sent again after 5 ms; "busy answers"
counts them per phase, summed over the runs.

Run as root after a build: /usr/bin/python3 bench/ipp_vs_ippeveprinter.py [--build build]
[--runs 5] [--jobs 200] [--mib 100] [--clients 1,4,16] [--baseline PREVIOUS_PRINTSERVERD]
[--json PATH] (the goal rows for bench/run_all.py). With --baseline, the previous release's
build takes its turn in every round too, and the small jobs of each count of clients are set
against it (the one-client figures with the CPU time and context switches per job of both).
--smoke: one tiny round, its figures checked (the build's check that the bench still runs)."""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "integration"))
import build_commit  # noqa: E402
import goal_rows  # noqa: E402
import smoke  # noqa: E402

# Runs in the peer namespace: argv address, port, path, jobs, bytes per job, clients, the
# clients' source addresses (comma-separated, one a client in turn); prints the seconds all
# jobs took, the number that got successful-ok and the number answered busy.
CLIENT = r"""
import socket, struct, sys, threading, time
addr, port, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
jobs, size, clients = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
paths = path.split(",")
sources = sys.argv[7].split(",")

def attr(tag, name, value):
    return bytes([tag]) + struct.pack(">H", len(name)) + name + struct.pack(">H", len(value)) + value

def request(p, n):
    uri = f"ipp://{addr}:{port}{p}".encode()
    return (struct.pack(">HHI", 0x0101, 0x0002, n + 1) + b"\x01" +
            attr(0x47, b"attributes-charset", b"utf-8") +
            attr(0x48, b"attributes-natural-language", b"en") +
            attr(0x45, b"printer-uri", uri) +
            attr(0x42, b"requesting-user-name", b"bench") +
            attr(0x49, b"document-format", b"text/plain") + b"\x03")

piece = bytes(range(256)) * 4096
ok = [0]
busy = [0]

def one(p, n, source):
    # A printer busy with another job answers server-error-busy: the client sends it again,
    # as a print client does.
    while send(p, n, source) == 0x0507:
        time.sleep(0.005)

def send(p, n, source):
    head = request(p, n)
    deadline = time.monotonic() + 30
    while True:
        try:
            s = socket.create_connection((addr, port), 600, (source, 0))
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)
    s.sendall((f"POST {p} HTTP/1.1\r\nHost: {addr}\r\nContent-Type: application/ipp\r\n"
               f"Content-Length: {len(head) + size}\r\nConnection: close\r\n\r\n").encode() + head)
    left = size
    while left > 0:
        k = min(left, len(piece))
        s.sendall(piece[:k])
        left -= k
    back = b""
    while b"\r\n\r\n" not in back:
        chunk = s.recv(65536)
        if not chunk:
            break
        back += chunk
    headers, _, body = back.partition(b"\r\n\r\n")
    length = 0
    for line in headers.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            break
        body += chunk
    s.close()
    status = struct.unpack(">H", body[2:4])[0] if len(body) >= 4 else -1
    if status == 0x0507:
        busy[0] += 1
    elif 0 <= status < 0x0100:
        ok[0] += 1
    elif not ok[0]:
        print("answer:", headers[:60], body[50:190], file=sys.stderr)
    return status

def worker(k):
    for n in range(k, jobs, clients):
        one(paths[k % len(paths)], n, sources[k % len(sources)])

t0 = time.monotonic()
threads = [threading.Thread(target=worker, args=(k,)) for k in range(clients)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(time.monotonic() - t0, ok[0], busy[0])
"""


# The clients' source addresses in the peer namespace, one a client (--clients at most).
def client_addrs(count):
    return [f"192.0.2.{10 + k}" for k in range(count)]


def add_client_addrs(net, count):
    for addr in client_addrs(count):
        net.set_peer_addr(addr)


def listening(net, addr, port):
    out = net.device_run(["ss", "-Hltn", f"sport = :{port}"]).stdout
    return f":{port}" in out


class Daemon:
    name = "printserverd"
    paths = ["/ipp/lp1", "/ipp/lp2"]

    def __init__(self, printers, clients, binary=None):
        from harness import DEVICE_ADDR, wait_for, Rig
        from raw_print import start

        if binary:  # another build of the daemon (the previous release), in the same rounds
            self.name = "baseline"
        product = "multi" if printers > 1 else "usb304"
        self.rig = Rig(product, devsim_args=["--usb-printers", str(printers)])
        saved = os.environ["PS_DAEMON"]
        os.environ["PS_DAEMON"] = binary or saved
        try:
            start(self.rig, {"job_rcvtmout": "1"})
        finally:
            os.environ["PS_DAEMON"] = saved
        self.paths = self.paths[:printers]
        self.net, self.addr = self.rig.net, DEVICE_ADDR
        add_client_addrs(self.net, clients)
        sim = self.rig.root / "sim"
        wait_for(lambda: sum("GET_DEVICE_ID" in p.read_text() for p in sim.glob("*.log"))
                 >= printers, 30, "USB printers connected")
        wait_for(lambda: listening(self.net, self.addr, 631), 20, "ippd listening")
        goal_rows.pin(self.rig.daemon.pid)
        goal_rows.pin(self.rig.devsim.proc.pid, goal_rows.PRINTER_CPU)
        self.pid = self.rig.daemon.pid

    def close(self):
        self.rig.close()


class IppEvePrinter:
    name = "ippeveprinter"
    paths = ["/ipp/print"]

    def __init__(self, clients):
        from harness import NetPair

        self.net, self.root, self.log, self.proc = NetPair(), None, None, None
        try:
            self.start()
            add_client_addrs(self.net, clients)
        except BaseException:
            self.close()
            raise

    def start(self):
        from harness import DEVICE_ADDR, make_root, wait_for

        self.net.set_device_addr()
        self.net.set_peer_addr()
        self.addr = DEVICE_ADDR
        self.root = make_root(None)
        spool = self.root / "out" / "spool"
        spool.mkdir(parents=True, exist_ok=True)
        self.log = open(self.root / "out" / "ippeveprinter.log", "w")
        self.dbus_pid_file = self.root / "out" / "dbus.pid"
        script = (f"mount -t tmpfs tmpfs /run && mkdir -p /run/dbus && "
                  f"dbus-daemon --system --fork --print-pid >{self.dbus_pid_file} && "
                  f"HOME={self.root} exec ippeveprinter -r off "
                  f"-p 631 -k -c /bin/true -f application/octet-stream,text/plain -d {spool} lp1")
        self.proc = subprocess.Popen(["ip", "netns", "exec", self.net.device, "unshare", "-m",
                                      "--propagation", "private", "sh", "-c", script],
                                     stdout=self.log, stderr=self.log, start_new_session=True)
        wait_for(lambda: listening(self.net, self.addr, 631), 20, "ippeveprinter listening")
        goal_rows.pin(self.proc.pid)  # the shell exec'd ippeveprinter: the pid is the server's
        self.pid = self.proc.pid

    def end_dbus(self):
        """Ends the private dbus-daemon by its pid, once it is known, and waits until it is gone."""
        from harness import wait_for

        if self.root is None:
            return
        try:
            pid = int(self.dbus_pid_file.read_text().split()[0])
        except (OSError, ValueError, IndexError):
            return
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        wait_for(lambda: not os.path.exists(f"/proc/{pid}"), 10, "dbus-daemon ended")

    def close(self):
        # Its own session: ippeveprinter and the shell that started it.
        if self.proc:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.end_dbus()
        if self.log:
            self.log.close()
        self.net.close()
        if self.root:
            shutil.rmtree(self.root, ignore_errors=True)


def run_client(server, jobs, size, clients, paths, results, phase):
    proc = server.net.peer_run(goal_rows.pinned(["/usr/bin/python3", "-c", CLIENT, server.addr,
                                                 "631", ",".join(paths), str(jobs), str(size),
                                                 str(clients),
                                                 ",".join(client_addrs(clients))]),
                               check=True, timeout=1200)
    seconds, ok, busy = proc.stdout.split()
    results.setdefault((server.name, f"busy answers, {phase}"), []).append(int(busy))
    if int(ok) != jobs:
        print(f"  {server.name}: {ok} of {jobs} jobs answered successful-ok "
              f"({proc.stderr.strip()[:400]})", file=sys.stderr)
    return float(seconds)


def switches(pid):
    """Context switches of a process so far, voluntary and not, every thread's."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                total += sum(int(line.split()[1]) for line in f if "ctxt_switches" in line)
        except OSError:
            pass  # a thread that ended meanwhile
    return total


def measure_run(server, args, big, results):
    """One run of the measures against one server; with one client also the server's CPU time
    and context switches per job."""
    cpu0, sw0 = goal_rows.cpu_seconds(server.pid, children=True), switches(server.pid)
    seq = run_client(server, args.jobs, args.small, 1, server.paths[:1], results, "one client")
    cpu = goal_rows.cpu_seconds(server.pid, children=True) - cpu0
    results.setdefault((server.name, "jobs/s, one client"), []).append(args.jobs / seq)
    results.setdefault((server.name, "CPU µs/job, one client"), []).append(
        cpu / args.jobs * 1e6)
    results.setdefault((server.name, "switches/job, one client"), []).append(
        (switches(server.pid) - sw0) / args.jobs)
    n = len(server.paths)
    phase = f"{n} printer(s) at once"
    par = run_client(server, args.jobs, args.small, n, server.paths, results, phase)
    results.setdefault((server.name, f"jobs/s, {phase}"), []).append(args.jobs / par)
    for clients in args.clients:
        if clients == 1:
            continue  # the one-client phase above
        phase = f"{clients} clients"
        took = run_client(server, args.jobs, args.small, clients, server.paths, results, phase)
        results.setdefault((server.name, f"jobs/s, {phase}"), []).append(args.jobs / took)
    one = run_client(server, 1, big, 1, server.paths[:1], results, "one big job")
    results.setdefault((server.name, f"MB/s, one {args.mib} MiB job"), []).append(
        big / one / 1e6)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--jobs", type=int, default=200)
    parser.add_argument("--small", type=int, default=1024)
    parser.add_argument("--mib", type=int, default=100)
    parser.add_argument("--printers", type=int, default=2, choices=(1, 2))
    parser.add_argument("--clients", default="1,4,16", help="counts of clients at once whose"
                        " small jobs are measured (1 is the one-client phase)")
    parser.add_argument("--servers", default="printserverd,ippeveprinter")
    parser.add_argument("--baseline", help="the previous release's printserverd binary, measured"
                        " in the same alternating rounds: the small jobs' goal is >= 1.0x it")
    parser.add_argument("--json", help="write the goal rows (bench/run_all.py) to this file")
    args = smoke.parse(parser, runs=1, jobs=4, mib=1)
    args.clients = [int(n) for n in args.clients.split(",") if n]
    goal_rows.end_on_sigterm()
    build = os.path.abspath(args.build)
    os.environ.setdefault("PS_DAEMON", os.path.join(build, "printserverd"))
    os.environ.setdefault("PS_DEVSIM", os.path.join(build, "tools", "devsim", "devsim"))
    if not shutil.which("ippeveprinter"):
        sys.exit("ippeveprinter is missing (package cups-ipp-utils)")
    build_commit.print_builds(os.environ["PS_DAEMON"], args.baseline)
    results = {}
    big = args.mib << 20
    most = max(args.clients + [len(Daemon.paths)])
    makers = {"printserverd": lambda: Daemon(args.printers, most),
              "ippeveprinter": lambda: IppEvePrinter(most)}
    servers = []
    try:
        for name in args.servers.split(","):
            servers.append(makers[name]())
        if args.baseline:
            servers.append(Daemon(args.printers, most, os.path.abspath(args.baseline)))
        for run in range(args.runs):
            k = run % len(servers)
            for server in servers[k:] + servers[:k]:
                measure_run(server, args, big, results)
    finally:
        for server in servers:
            server.close()
    print(f"{'server':<15} {'metric':<36} {'median':>10}")
    for (name, metric), values in sorted(results.items(), key=lambda kv: kv[0][1]):
        if metric.startswith("busy answers"):
            print(f"{name:<15} {metric:<36} {sum(values):>10} (sum over the runs)")
        else:
            print(f"{name:<15} {metric:<36} {statistics.median(values):>10.1f}")
    medians = {key: statistics.median(values) for key, values in results.items()}
    for (name, metric), ours in medians.items():
        anchor = medians.get(("ippeveprinter", metric))
        if name == "printserverd" and anchor and not metric.startswith("busy answers"):
            print(f"ratio printserverd/ippeveprinter, {metric}: {ours / anchor:.2f}")
    for (name, metric), ours in results.items():
        base = results.get(("baseline", metric))
        if name == "printserverd" and base and metric.startswith("jobs/s"):
            # The rounds alternate, so the k-th figures of both builds saw the same machine.
            ratios = [a / b for a, b in zip(ours, base)]
            print(f"ratio printserverd/baseline, {metric}: "
                  f"{statistics.median(ours) / statistics.median(base):.2f} "
                  f"(rounds {min(ratios):.2f}–{max(ratios):.2f}×)")
    print("jobs/s: jobs answered successful-ok per second, busy answers retried after 5 ms; "
          "MB/s: until the client has its answer")
    # The daemon's printers (one client each) beside ippeveprinter's one printer.
    rows = []
    for title, metric in (("one client", "jobs/s, one client"),
                          ("one client per printer", "jobs/s, {} printer(s) at once")):
        ours = medians.get(("printserverd", metric.format(args.printers)))
        anchor = medians.get(("ippeveprinter", metric.format(1)))
        if ours is not None and anchor is not None:
            rows.append(goal_rows.row(f"IPP small Print-Jobs, {title}, successful/s", ours,
                                      "ippeveprinter", anchor))
    base = results.get(("baseline", "jobs/s, one client"))
    ours = results.get(("printserverd", "jobs/s, one client"))
    if base and ours:
        # The rounds alternate, so the k-th figures of both builds saw the same machine.
        ratios = [a / b for a, b in zip(ours, base)]
        note = (f"rounds {min(ratios):.2f}–{max(ratios):.2f}×; CPU µs/job "
                f"{medians[('printserverd', 'CPU µs/job, one client')]:.0f} against "
                f"{medians[('baseline', 'CPU µs/job, one client')]:.0f}, switches/job "
                f"{medians[('printserverd', 'switches/job, one client')]:.2f} against "
                f"{medians[('baseline', 'switches/job, one client')]:.2f}")
        ratio = statistics.median(ours) / statistics.median(base)
        print(f"ratio printserverd/baseline, jobs/s, one client: {ratio:.2f} ({note})")
        rows.append(goal_rows.row("IPP small Print-Jobs, one client, successful/s, against the"
                                  " previous release", statistics.median(ours), "previous release",
                                  statistics.median(base), ("ratio", ">=", 1.0), note))
    goal_rows.write(args.json, "ipp_vs_ippeveprinter", rows)
    smoke.check_rows(args, rows, {f"{name}, {metric}": value for (name, metric), value
                                  in medians.items() if "/s" in metric})


if __name__ == "__main__":
    main()
