#!/usr/bin/python3
"""Web server requests per second and latency next to lighttpd, in one run: a fixed page
(home.html), a page behind Basic authentication (manuals.html with a password and access control
on) and the two most visited generated pages, status/general and config/general (behind the
password too), under three loads: idle; while 8 raw TCP jobs are sent to the USB printer's port
9100 (the port prints one at a time: one streams at the printer's full speed, the others wait
their turn); while one raw job prints on a USB printer that takes only 4 MiB/s (the printer's
pace must never make a page wait). lighttpd (apt-get install lighttpd p910nd) serves copies of
the home page and the status page from the device namespace, one request per connection too,
and takes turns with the daemon in every round. Under the 8 raw jobs the anchor is lighttpd
beside p910nd printing the same jobs (into /dev/null) on the same core, its senders paced to
the print rate the daemon reached in its last turn, and the daemon's paced to p910nd's once
p910nd falls short of it: the daemon does both jobs on one core, so it is measured against the
two general tools doing them on one core at an equal print rate.
Every server (the daemon, lighttpd, p910nd) is pinned to one core; the web clients run on
--client-cores cores of their own (2 by default: one client core measures the client, not the
servers), the job senders on the next core and devsim on another (bench/goal_rows.py). Each
row gives the server's core use over the run (its CPU time over the run's time; lighttpd's
with p910nd's under the jobs), to show that both servers' cores were full, and its CPU time per
answer. Figures are medians of the rounds, with the range of the rounds' ratios. Goals: idle
>= 1.0x lighttpd's requests per second on those two pages and <= 1.0x its CPU per request,
>= 0.8x lighttpd + p910nd under the jobs at an equal print rate, >= 0.5x under the paced job,
p99 below 20 ms under load. Then the size
of every main generated page while the jobs stream, against the output area the pages are
written into (a page that reaches it is cut short). Peak resident memory (VmHWM) of the daemon
at the end.
The client is the bench's own (bench_http_load, in the peer namespace): one request per
connection, as a browser of the device's pages sees it; it counts only complete 200 answers
and reports busy (503) answers apart (wrk counted a close-delimited answer as a read error).
Run as root after a build: /usr/bin/python3 bench/web_wrk.py [--build build] [--seconds 5]
[--rounds 5] [--connections 8] [--client-cores 2] [--loads idle,...] [--json PATH] (the goal rows for
bench/run_all.py) [--syscall-clock] (every server's fine clock reads made system calls, as on a
host whose clock source has no vDSO read) [--smoke] (one tiny round of every load, its figures
checked: the build's check that the bench still runs)"""
import argparse
import base64
import os
import re
import shutil
import signal
import statistics
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "integration"))
import goal_rows  # noqa: E402
import smoke  # noqa: E402

PRINTER = "bus/usb/001/002"
PRODUCT = "usb304"
PASSWORD = "bench-secret"
GOAL_P99_MS = 20.0
LIGHTTPD_PORT = 8080
P910ND_PORT = 9109  # p910nd numbers its ports 9100 + printer; the daemon has 9100..9107
# Goals: req/s ratio to lighttpd per load (idle: the two alone on the core; 8 raw jobs: the
# daemon printing them against lighttpd beside p910nd printing them on the same core), and
# under LOAD_JOBS the daemon's print rate against p910nd's.
GOAL_RATIO = {"idle": 1.0, "8 raw jobs": 0.8, "USB job paced": 0.5}
GOAL_PRINT_RATIO = 0.8
CLIENT = "bench_http_load"
# The web clients' cores and the job senders' core (set from --client-cores).
CLIENT_CPUS, SENDER_CPU = goal_rows.client_cpus(2)
# The pages measured against lighttpd (it serves copies of them): the home page and a status page.
ANCHOR_PAGES = ("home.html", "status/general_en.html")
LOAD_JOBS = "8 raw jobs"
JOB_SENDERS = 8  # the senders of LOAD_JOBS (fewer in a smoke run: each queued job ends slowly)
LOAD_PACED = "USB job paced"
PACED_RATE = 4 << 20  # bytes per second the printer takes in the paced load
LOADS = ("idle", LOAD_JOBS, LOAD_PACED)
# (page, with the password); the generated pages are the ones the goal is about.
WRK_PAGES = [("home.html", False), ("manuals.html", True), ("status/general_en.html", True),
             ("config/general_en.html", True)]
GENERATED = ("status/general_en.html", "config/general_en.html")
# The pages whose size is checked against the output area.
SIZED_PAGES = ["status/general_en.html", "status/pport_en.html", "status/jobs_en.html",
               "status/mail_en.html", "status/ipv6_en.html", "config/general_en.html",
               "config/pprinter_en.html", "config/tcp_en.html", "config/mail_en.html",
               "config/ntp_en.html", "config/mailnf_en.html", "config/snmp_en.html",
               "config/lprinter_en.html", "config/thinprint_en.html", "info/tasks.html",
               "info/params.html", "info/rawparams.html", "info/jobs.html", "info/memory.html",
               "action/update_en.html", "action/update1_en.html"]


def streaming_job():
    """Runs in the peer namespace: sends a pattern to the port (argv 1, 2) until it is killed,
    at most argv 3 bytes a second when given (0: as fast as the server takes it)."""
    from raw_print import CONNECT

    return CONNECT + r"""
s.settimeout(None)  # the port takes one job at a time: the others wait their turn
chunk = bytes(range(256)) * 256
rate = float(sys.argv[3]) if len(sys.argv) > 3 else 0.0
sent, t0 = 0, time.monotonic()
while True:
    s.sendall(chunk)
    sent += len(chunk)
    if rate > 0:
        ahead = sent / rate - (time.monotonic() - t0)
        if ahead > 0:
            time.sleep(ahead)
"""


def to_ms(value, unit):
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]


def auth_header():
    token = base64.b64encode(f"admin:{PASSWORD}".encode()).decode()
    return f"Authorization: Basic {token}"


def output_area_size():
    """The size of the output area every page generator writes into, from the source."""
    with open(os.path.join(here, "..", "src", "web", "http_connection.h")) as f:
        return int(re.search(r"PAGE_OUTPUT_SIZE = (\d+)", f.read()).group(1))


def page_sizes(rig):
    """(page, HTTP status, bytes of the answer with its header) of every sized page."""
    from harness import DEVICE_ADDR

    sizes = []
    for page in SIZED_PAGES:
        out = rig.net.peer_run(["curl", "-s", "-o", "/dev/null", "--max-time", "20", "-H",
                                auth_header(), "-w", "%{http_code} %{size_header} "
                                "%{size_download}", f"http://{DEVICE_ADDR}/{page}"]).stdout
        code, header, body = out.split()
        sizes.append((page, int(code), int(header) + int(body)))
    return sizes


def client_path():
    return os.path.join(os.environ["PS_BENCH_BIN"], CLIENT)


def load_client(rig, url, seconds, connections, auth, port, server_pids):
    """(ok answers a second, p50 ms, p99 ms, busy answers, failed requests, server core use,
    server CPU µs per ok answer) from the bench's own client (bench_http_load), one on each
    client core with `connections` each, all at once: only complete 200 answers count (wrk
    would count a close-delimited HTTP/1.0 answer as a read error and reconnect). Rates, busy
    and failed answers are summed over the clients, p50 is their median and p99 their highest.
    Core use: the CPU time of `server_pids` (and their reaped children) over the run's time."""
    import subprocess
    from harness import DEVICE_ADDR

    cmd = [client_path(), DEVICE_ADDR, str(port), "/" + url, str(connections), str(seconds)]
    if auth:
        cmd.append(auth_header())
    cpu0, t0 = server_cpu(server_pids), time.monotonic()
    procs = [rig.net.peer_popen(goal_rows.pinned(cmd, cpu), stdout=subprocess.PIPE, text=True)
             for cpu in CLIENT_CPUS]
    outs = [p.communicate(timeout=seconds + 60)[0] for p in procs]
    cpu, wall = server_cpu(server_pids) - cpu0, time.monotonic() - t0
    got = [dict(field.split("=") for field in out.split()) for out in outs]
    rate = sum(float(g["rate"]) for g in got)
    ok = sum(int(g["ok"]) for g in got)
    return (rate, statistics.median(float(g["p50_ms"]) for g in got),
            max(float(g["p99_ms"]) for g in got), sum(int(g["busy"]) for g in got),
            sum(int(g["failed"]) for g in got), cpu / wall, cpu / ok * 1e6 if ok else 0.0)


def server_cpu(pids):
    """CPU seconds of the servers under test: each pid with its current and reaped children."""
    return sum(goal_rows.cpu_seconds(p, children=True) + sum(goal_rows.cpu_seconds(c)
                                                             for c in goal_rows.children_of(p))
               for p in pids)


def peak_rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def listening(rig, port):
    """Something listens on the port in the device namespace."""
    return f":{port}" in rig.net.device_run(["ss", "-Hltn", f"sport = :{port}"]).stdout


class Lighttpd:
    """lighttpd in the device namespace on LIGHTTPD_PORT, one request per connection (no
    keep-alive, as the daemon answers), serving copies of the daemon's own pages."""

    def __init__(self, rig, pages, env=None):
        import subprocess
        from harness import DEVICE_ADDR, wait_for

        self.dir = rig.root / "lighttpd"
        docroot = self.dir / "www"
        for page, body in pages.items():
            (docroot / page).parent.mkdir(parents=True, exist_ok=True)
            (docroot / page).write_bytes(body)
        conf = self.dir / "lighttpd.conf"
        conf.write_text(f'server.document-root = "{docroot}"\n'
                        f'server.bind = "{DEVICE_ADDR}"\nserver.port = {LIGHTTPD_PORT}\n'
                        f'server.errorlog = "{self.dir}/error.log"\n'
                        'server.max-keep-alive-requests = 0\n'
                        'mimetype.assign = (".html" => "text/html")\n')
        # ip netns exec runs lighttpd in place: the child's pid is lighttpd's.
        self.proc = subprocess.Popen(["ip", "netns", "exec", rig.net.device, "lighttpd", "-D",
                                      "-f", str(conf)], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, env={**os.environ, **(env or {})})
        try:
            wait_for(lambda: listening(rig, LIGHTTPD_PORT), 20, "lighttpd listening")
        except BaseException:
            self.close()
            raise
        rig.lighttpd = self

    def close(self):
        import subprocess

        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(10)


class P910nd:
    """p910nd in the device namespace on P910ND_PORT, pinned to the servers' core, printing into
    /dev/null: the anchor's printer path while lighttpd serves under LOAD_JOBS. written() is what
    it and its job children wrote (their write counts, /proc/<pid>/io)."""

    def __init__(self, rig, env=None):
        import subprocess
        from harness import DEVICE_ADDR, wait_for

        binary = shutil.which("p910nd") or "/usr/sbin/p910nd"
        # p910nd forks into the background and writes its pid file; the script prints the pid and
        # keeps the private /run (its pid and lock files) alive.
        script = ("mount -t tmpfs tmpfs /run && mkdir -p /run/lock/p910nd && "
                  f"{binary} -f /dev/null -i {DEVICE_ADDR} {P910ND_PORT - 9100} && "
                  f"while [ ! -s /run/p910{P910ND_PORT - 9100}d.pid ]; do sleep 0.01; done && "
                  f"cat /run/p910{P910ND_PORT - 9100}d.pid && exec sleep infinity")
        self.pid = None
        self.proc = subprocess.Popen(["ip", "netns", "exec", rig.net.device, "unshare", "-m",
                                      "--propagation", "private", "sh", "-c", script],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True, start_new_session=True,
                                     env={**os.environ, **(env or {})})
        try:
            self.pid = int(self.proc.stdout.readline())
            goal_rows.pin(self.pid)
            wait_for(lambda: listening(rig, P910ND_PORT), 10, "p910nd listening")
        except BaseException:
            self.close()
            raise

    def written(self):
        return goal_rows.written([self.pid])

    def close(self):
        if self.pid:
            try:
                os.kill(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        self.proc.kill()  # the sleep that held the private /run
        self.proc.wait()


def fetch(rig, page):
    """The body of one of the daemon's pages."""
    from harness import DEVICE_ADDR

    import subprocess

    return subprocess.run(["ip", "netns", "exec", rig.net.peer, "curl", "-s", "--max-time", "20",
                           "-H", auth_header(), f"http://{DEVICE_ADDR}/{page}"],
                          capture_output=True, check=True).stdout


def start_load(rig, load, server="daemon", pace=0.0):
    """Starts the senders of a load for one server's turn, on the senders' core; returns them once
    the printer (the daemon's USB printer, or p910nd's sink in lighttpd's turn under LOAD_JOBS)
    takes their data. `pace`: bytes a second each sender sends at most (0: unpaced)."""
    from harness import DEVICE_ADDR, wait_for

    if load == "idle":
        return []
    count = JOB_SENDERS if load == LOAD_JOBS else 1
    anchor = server == "lighttpd" and load == LOAD_JOBS
    port = P910ND_PORT if anchor else 9100
    printed = (lambda: rig.p910nd.written()) if anchor else (
        lambda: rig.sim.command(f"{PRINTER} state")["printed"])
    if load == LOAD_PACED:
        rig.sim.command(f"{PRINTER} rate {PACED_RATE}")
    start = printed()
    senders = [rig.net.peer_popen(goal_rows.pinned(["/usr/bin/python3", "-c", streaming_job(),
                                                    DEVICE_ADDR, str(port), str(pace)],
                                                   SENDER_CPU))
               for _ in range(count)]
    mark = (1 << 20) if load == LOAD_JOBS else PACED_RATE // 4
    wait_for(lambda: printed() - start > mark, 30, f"{load} printing ({server})")
    return senders


def stop_load(rig, load, senders):
    for s in senders:
        s.kill()
        s.wait(10)
    if load == LOAD_PACED:
        rig.sim.command(f"{PRINTER} rate 0")
    if load == LOAD_JOBS:
        # The daemon's jobs of killed senders still queued for the port each take their turn
        # (and its quiet time after the end of the input): the next turn starts once they are
        # gone, or it would measure them instead of the web beside a printing job.
        from harness import wait_for

        wait_for(lambda: not rig.net.device_run(
            ["ss", "-Htn", "state", "established", "sport", "=", ":9100"]).stdout.strip(),
            120, "the killed jobs ended")


def measure(rig, load, rounds, seconds, connections):
    """{(page, server): [(req/s, p50, p99, busy, failed, core use, µs per request)]} and
    {server: [print MB/s]}: the servers take turns in every round, the daemon first in the
    first round and the order alternating after it, each turn under its own senders of the
    load. Under LOAD_JOBS both servers print at one rate (equal_print_pace); {"daemon
    unpaced": [MB/s]} holds the daemon's turns at its own pace."""
    samples, printing = {}, {}
    servers = [("daemon", 80), ("lighttpd", LIGHTTPD_PORT)]
    for r in range(rounds):
        order = servers if r % 2 == 0 else servers[::-1]
        for name, port in order:
            pace = equal_print_pace(printing, name) if load == LOAD_JOBS else 0.0
            senders = start_load(rig, load, name, pace)
            try:
                before = time.monotonic(), printed_bytes(rig, load, name)
                for page, auth in WRK_PAGES:
                    if name == "lighttpd" and page not in ANCHOR_PAGES:
                        continue
                    got = load_client(rig, page, seconds, connections, auth, port,
                                      server_pids(rig, name, load))
                    samples.setdefault((page, name), []).append(got)
                if load == LOAD_JOBS:
                    rate = (printed_bytes(rig, load, name) - before[1]) / (
                        time.monotonic() - before[0]) / 1e6
                    printing.setdefault(name, []).append(rate)
                    if name == "daemon" and pace == 0.0:
                        printing.setdefault("daemon unpaced", []).append(rate)
            finally:
                stop_load(rig, load, senders)
    return samples, printing


def equal_print_pace(printing, name):
    """Bytes a second each sender may send in a server's turn under LOAD_JOBS (0: as fast as the
    server takes them), so that the web rows compare both servers at one print rate: lighttpd's
    p910nd is paced to the daemon's rate of its last turn; the daemon prints at its own pace
    until p910nd, beside lighttpd on the same core, falls short of that rate, and from then on
    at p910nd's rate of its last turn."""
    ours, theirs = printing.get("daemon"), printing.get("lighttpd")
    if name == "lighttpd":
        return ours[-1] * 1e6 if ours else 0.0
    # Once paced, a daemon turn is missing from its unpaced ones, and it stays paced.
    paced_before = len(printing.get("daemon unpaced", [])) < len(ours or [])
    if theirs and (paced_before or theirs[-1] < 0.97 * ours[-1]):
        return theirs[-1] * 1e6
    return 0.0


def server_pids(rig, name, load):
    """The processes on the servers' core in a turn: the daemon, or lighttpd (with p910nd under
    LOAD_JOBS)."""
    if name == "daemon":
        return [rig.daemon.pid]
    return [rig.lighttpd.proc.pid] + ([rig.p910nd.pid] if load == LOAD_JOBS else [])


def printed_bytes(rig, load, server):
    if load != LOAD_JOBS:
        return 0
    if server == "lighttpd":
        return rig.p910nd.written()
    return rig.sim.command(f"{PRINTER} state")["printed"]


def median_row(values):
    """Median req/s, p50 and p99; busy answers and failed requests summed; median core use and
    CPU per request; the lowest and highest req/s of the rounds."""
    med = lambda i: statistics.median(v[i] for v in values)
    return (med(0), med(1), med(2), sum(v[3] for v in values), sum(v[4] for v in values),
            med(5), med(6), min(v[0] for v in values), max(v[0] for v in values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--connections", type=int, default=8, help="per client core")
    parser.add_argument("--client-cores", type=int, default=2,
                        help="cores of the web clients, each running one client with "
                        "--connections: as many as fill both servers' cores")
    parser.add_argument("--loads", default=",".join(LOADS),
                        help="comma-separated loads to run (of: " + ", ".join(LOADS) + ")")
    parser.add_argument("--json", help="write the goal rows (bench/run_all.py) to this file")
    parser.add_argument("--syscall-clock", action="store_true",
                        help="every server reads the fine clock by a system call, as on a host "
                        "whose clock source has no vDSO read (bench_syscall_clock preloaded)")
    args = smoke.parse(parser, seconds=0.5, rounds=1, connections=2)
    goal_rows.end_on_sigterm()
    global CLIENT_CPUS, SENDER_CPU, JOB_SENDERS
    if args.smoke:
        JOB_SENDERS = 2
    CLIENT_CPUS, SENDER_CPU = goal_rows.client_cpus(args.client_cores)
    build = os.path.abspath(args.build)
    os.environ.setdefault("PS_DAEMON", os.path.join(build, "printserverd"))
    os.environ.setdefault("PS_DEVSIM", os.path.join(build, "tools", "devsim", "devsim"))
    from harness import DEVICE_ADDR, Rig, wait_for, write_params

    os.environ["PS_BENCH_BIN"] = os.path.join(build, "bench")
    if not os.path.exists(client_path()):
        sys.exit(f"{client_path()} missing: build the benches first")
    server_env = {}
    if args.syscall_clock:
        preload = os.path.join(os.environ["PS_BENCH_BIN"], "libbench_syscall_clock.so")
        if not os.path.exists(preload):
            sys.exit(f"{preload} missing: build the benches first")
        server_env["LD_PRELOAD"] = preload
    rig = Rig(PRODUCT, devsim_args=["--usb-printers", "1"])
    lighttpd = None
    rig.p910nd = None
    try:
        write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                           "ip_bootp": "off", "http": "on", "passwd": PASSWORD,
                           "access_control": "on"})
        rig.net.set_peer_addr()
        # Every request is a new connection: without reuse the closed ones of a run use up the
        # ports of the next (namespace-local settings, the host keeps its own).
        for run in (rig.net.peer_run, rig.net.device_run):
            run(["sysctl", "-q", "-w", "net.ipv4.tcp_tw_reuse=1",
                 "net.ipv4.ip_local_port_range=1024 65000"])
        daemon = rig.start_daemon(env=server_env)
        goal_rows.pin(daemon.pid)
        goal_rows.pin(rig.devsim.proc.pid, goal_rows.PRINTER_CPU)  # the printer, not the server
        # The address line comes before port 80 listens. The board clock runs as on the board,
        # but for a smoke run, which fast-forwards the daemon's start-up waits.
        rig.wait_serving(30, move_clock=args.smoke)
        log = rig.root / "sim" / (PRINTER.replace("/", "_") + ".log")
        wait_for(lambda: log.exists() and "GET_DEVICE_ID" in log.read_text(), 30,
                 "USB printer connected")
        rig.sim.command(f"{PRINTER} capture off")
        lighttpd = Lighttpd(rig, {page: fetch(rig, page) for page in ANCHOR_PAGES}, server_env)
        goal_rows.pin(lighttpd.proc.pid)
        rig.p910nd = P910nd(rig, server_env)
        results, printing = {}, {}
        sizes = []
        for load in [name for name in LOADS if name in args.loads.split(",")]:
            results[load], rates = measure(rig, load, args.rounds, args.seconds,
                                           args.connections)
            printing.update(rates)
            if load == LOAD_JOBS:
                senders = start_load(rig, load)
                try:
                    sizes = page_sizes(rig)
                finally:
                    stop_load(rig, load, senders)
        peak = peak_rss_kb(daemon.pid)
    finally:
        if lighttpd:
            lighttpd.close()
        if rig.p910nd:
            rig.p910nd.close()
        rig.close()

    print(f"web_wrk: {args.connections} connections on each of {len(CLIENT_CPUS)} client cores"
          f" ({', '.join(map(str, CLIENT_CPUS))}), one request each, {args.seconds:g} s a run,"
          f" medians of {args.rounds} rounds (daemon and lighttpd alternating, each pinned to"
          f" core {goal_rows.SERVER_CPU}, job senders on core {SENDER_CPU}, devsim on core"
          f" {goal_rows.PRINTER_CPU}); req/s counts complete 200 answers only; core: the"
          " server's CPU time over the run (lighttpd's with p910nd's under the jobs)"
          + ("; every server's fine clock reads are system calls" if args.syscall_clock else ""))
    print(f"  {'load':<14} {'page':<24} {'server':<9} {'req/s':>8} {'range':>13} {'core':>5}"
          f" {'µs/req':>7} {'p50 ms':>7} {'p99 ms':>7} {'busy':>5} {'failed':>6}")
    for load, samples in results.items():
        for (page, server), values in samples.items():
            rate, p50, p99, busy, failed, core, cost, low, high = median_row(values)
            print(f"  {load:<14} {page:<24} {server:<9} {rate:8.0f} {low:6.0f}–{high:<6.0f}"
                  f" {100 * core:4.0f}% {cost:7.1f} {p50:7.2f} {p99:7.2f} {busy:5d} {failed:6d}")
    if printing:
        ours, theirs = print_rates(printing)
        print(f"  print rate under {LOAD_JOBS}: daemon at its own pace {ours:.1f} MB/s, p910nd"
              f" (beside lighttpd, paced to the daemon's rate) {theirs:.1f} MB/s ="
              f" {ours / theirs:.2f}x (goal >= {GOAL_PRINT_RATIO}); beside the web rows: daemon"
              f" {statistics.median(printing['daemon']):.1f} MB/s, p910nd {theirs:.1f} MB/s")
    print(f"goals: daemon's req/s against lighttpd's {GOAL_RATIO}, p99 < {GOAL_P99_MS:.0f} ms"
          " under load")
    for row in goal_figures(results, printing):
        print(f"  {row['figure']:<44} {row['ours']:9.2f} / {row['anchor']:9.2f}"
              f" {row['goal']:>8}: {'met' if row['met'] else 'NOT met'}  {row['note']}")
    goal_rows.write(args.json, "web_wrk", goal_figures(results, printing))
    smoke.check_rows(args, goal_figures(results, printing),
                     {f"size of {page}": size for page, _, size in sizes})
    area = output_area_size()
    if not sizes:
        print(f"  peak RSS {peak} kB")
        return
    print(f"page sizes while the jobs stream (output area {area} bytes):")
    for page, code, size in sizes:
        print(f"  {page:<26} {code:4d} {size:7d} bytes {100.0 * size / area:5.1f} %")
    largest = max(size for _, _, size in sizes)
    failed = [page for page, code, _ in sizes if code != 200]
    print(f"  largest {largest} bytes: {'under the area' if largest < area else 'REACHES the area'}"
          f"{'; not 200: ' + ', '.join(failed) if failed else ''}")
    print(f"  peak RSS {peak} kB")


def goal_figures(results, printing):
    """Per load and anchor page: req/s against lighttpd's, with the range of the rounds' ratios
    and both servers' core use, and the server CPU per request; under load the p99 (goal on
    ours, lighttpd's beside it); under LOAD_JOBS also the print rate against p910nd's."""
    rows = []
    for load, samples in results.items():
        for page in ANCHOR_PAGES:
            ours = median_row(samples[(page, "daemon")])
            anchor = median_row(samples[(page, "lighttpd")])
            ratios = [a[0] / b[0] for a, b in zip(samples[(page, "daemon")],
                                                  samples[(page, "lighttpd")]) if b[0]]
            name = "home" if page == "home.html" else "status page"
            anchor_name = "lighttpd + p910nd" if load == LOAD_JOBS else "lighttpd"
            cores = f"cores: ours {100 * ours[5]:.0f} %, {anchor_name} {100 * anchor[5]:.0f} %"
            spread = f"rounds {min(ratios):.2f}–{max(ratios):.2f}×; " if ratios else ""
            rows.append(goal_rows.row(f"web {name}, {load}, req/s", ours[0], anchor_name,
                                      anchor[0], ("ratio", ">=", GOAL_RATIO[load]),
                                      spread + cores))
            rows.append(goal_rows.row(f"web {name}, {load}, server CPU µs/request", ours[6],
                                      anchor_name, anchor[6],
                                      ("ratio", "<=", 1.0) if load == "idle" else None))
            if load != "idle":
                rows.append(goal_rows.row(f"web {name}, {load}, p99 ms", ours[2], anchor_name,
                                          anchor[2], ("ours", "<", GOAL_P99_MS)))
    if printing:
        ours, theirs = print_rates(printing)
        rows.append(goal_rows.row(f"print rate beside the web, {LOAD_JOBS}, MB/s", ours,
                                  "p910nd", theirs, ("ratio", ">=", GOAL_PRINT_RATIO)))
    return rows


def print_rates(printing):
    """Median MB/s under LOAD_JOBS of the daemon at its own pace and of p910nd."""
    ours = printing.get("daemon unpaced") or printing["daemon"]
    return statistics.median(ours), statistics.median(printing["lighttpd"])


if __name__ == "__main__":
    main()
