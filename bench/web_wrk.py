#!/usr/bin/python3
"""Web server requests per second and latency with wrk next to lighttpd, in one run: a fixed page
(home.html), a page behind Basic authentication (manuals.html with a password and access control
on) and the two most visited generated pages, status/general and config/general (behind the
password too), under three loads: idle; while 8 raw TCP jobs are sent to the USB printer's port
9100 (the port prints one at a time: one streams at the printer's full speed, the others wait
their turn); while one raw job prints on a USB printer that takes only 4 MiB/s (the printer's
pace must never make a page wait). lighttpd (apt-get install lighttpd wrk) serves copies of the
home page and the status page from the device namespace, one request per connection too, and
takes turns with the daemon in every round under the same load. Figures are medians of the
rounds. Goals: the daemon >= 0.5x lighttpd's requests per second on those two pages, p99 below
20 ms under load. Then the size of every main generated page while the jobs stream, against the
output area the pages are written into (a page that reaches it is cut short). Peak resident
memory (VmHWM) of the daemon at the end.
wrk runs in the peer namespace; the daemon serves one request per connection, so every request
is a new connection, as a browser of the device's pages sees it.
Run as root after a build: /usr/bin/python3 bench/web_wrk.py [--build build] [--seconds 5]
[--rounds 5] [--connections 8] [--loads idle,...] [--json PATH] (the goal rows for
bench/run_all.py)"""
import argparse
import base64
import os
import re
import statistics
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "integration"))
import goal_rows  # noqa: E402

PRINTER = "bus/usb/001/002"
PRODUCT = "usb304"
PASSWORD = "bench-secret"
GOAL_P99_MS = 20.0
GOAL_RATIO = 0.5
LIGHTTPD_PORT = 8080
# The pages measured against lighttpd (it serves copies of them): the home page and a status page.
ANCHOR_PAGES = ("home.html", "status/general_en.html")
LOAD_JOBS = "8 raw jobs"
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
    """Runs in the peer namespace: sends a pattern to port 9100 until it is killed."""
    from raw_print import CONNECT

    return CONNECT + r"""
s.settimeout(None)  # the port takes one job at a time: the others wait their turn
chunk = bytes(range(256)) * 256
while True:
    s.sendall(chunk)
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


def wrk(rig, url, seconds, connections, auth, port=80):
    from harness import DEVICE_ADDR

    cmd = ["wrk", "-t2", f"-c{connections}", f"-d{seconds}s", "--latency",
           f"http://{DEVICE_ADDR}:{port}/{url}"]
    if auth:
        cmd[1:1] = ["-H", auth_header()]
    out = rig.net.peer_run(cmd, timeout=seconds + 60).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    lat = {p: to_ms(v, u) for p, v, u in re.findall(r"\s(50|99)%\s+([\d.]+)(us|ms|s)", out)}
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return rate, lat.get("50"), lat.get("99"), int(errors.group(1)) if errors else 0


def peak_rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class Lighttpd:
    """lighttpd in the device namespace on LIGHTTPD_PORT, one request per connection (no
    keep-alive, as the daemon answers), serving copies of the daemon's own pages."""

    def __init__(self, rig, pages):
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
                                     stderr=subprocess.DEVNULL)
        try:
            wait_for(lambda: f":{LIGHTTPD_PORT}" in rig.net.device_run(
                ["ss", "-Hltn", f"sport = :{LIGHTTPD_PORT}"]).stdout, 20, "lighttpd listening")
        except BaseException:
            self.close()
            raise

    def close(self):
        import subprocess

        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(10)


def fetch(rig, page):
    """The body of one of the daemon's pages."""
    from harness import DEVICE_ADDR

    import subprocess

    return subprocess.run(["ip", "netns", "exec", rig.net.peer, "curl", "-s", "--max-time", "20",
                           "-H", auth_header(), f"http://{DEVICE_ADDR}/{page}"],
                          capture_output=True, check=True).stdout


def start_load(rig, load):
    """Starts the senders of a load; returns them once the printer is taking their data."""
    from harness import DEVICE_ADDR, wait_for

    if load == "idle":
        return []
    count = 8 if load == LOAD_JOBS else 1
    if load == LOAD_PACED:
        rig.sim.command(f"{PRINTER} rate {PACED_RATE}")
    start = rig.sim.command(f"{PRINTER} state")["printed"]
    senders = [rig.net.peer_popen(["/usr/bin/python3", "-c", streaming_job(), DEVICE_ADDR,
                                   "9100"]) for _ in range(count)]
    mark = (1 << 20) if load == LOAD_JOBS else PACED_RATE // 4
    wait_for(lambda: rig.sim.command(f"{PRINTER} state")["printed"] - start > mark, 30,
             f"{load} printing")
    return senders


def stop_load(rig, load, senders):
    for s in senders:
        s.kill()
        s.wait(10)
    if load == LOAD_PACED:
        rig.sim.command(f"{PRINTER} rate 0")


def measure(rig, load, rounds, seconds, connections):
    """{(page, server): [(req/s, p50, p99, errors)]}: the servers take turns in every round,
    the first one alternating from round to round."""
    samples = {}
    servers = [("daemon", 80), ("lighttpd", LIGHTTPD_PORT)]
    for r in range(rounds):
        order = servers if r % 2 == 0 else servers[::-1]
        for page, auth in WRK_PAGES:
            for name, port in order:
                if name == "lighttpd" and page not in ANCHOR_PAGES:
                    continue
                got = wrk(rig, page, seconds, connections, auth, port)
                samples.setdefault((page, name), []).append(got)
    return samples


def median_row(values):
    return tuple(statistics.median(v[i] for v in values) for i in range(3)) + (
        sum(v[3] for v in values),)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--connections", type=int, default=8)
    parser.add_argument("--loads", default=",".join(LOADS),
                        help="comma-separated loads to run (of: " + ", ".join(LOADS) + ")")
    parser.add_argument("--json", help="write the goal rows (bench/run_all.py) to this file")
    args = parser.parse_args()
    goal_rows.end_on_sigterm()
    build = os.path.abspath(args.build)
    os.environ.setdefault("PS_DAEMON", os.path.join(build, "printserverd"))
    os.environ.setdefault("PS_DEVSIM", os.path.join(build, "tools", "devsim", "devsim"))
    from harness import DEVICE_ADDR, Rig, wait_for, write_params

    rig = Rig(PRODUCT, devsim_args=["--usb-printers", "1"])
    lighttpd = None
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
        daemon = rig.start_daemon()
        daemon.wait_output("ip_setaddr(192.000.002.001) by:", 30)
        log = rig.root / "sim" / (PRINTER.replace("/", "_") + ".log")
        wait_for(lambda: log.exists() and "GET_DEVICE_ID" in log.read_text(), 30,
                 "USB printer connected")
        rig.sim.command(f"{PRINTER} capture off")
        lighttpd = Lighttpd(rig, {page: fetch(rig, page) for page in ANCHOR_PAGES})
        results = {}
        sizes = []
        for load in [name for name in LOADS if name in args.loads.split(",")]:
            senders = start_load(rig, load)
            try:
                results[load] = measure(rig, load, args.rounds, args.seconds, args.connections)
                if load == LOAD_JOBS:
                    sizes = page_sizes(rig)
            finally:
                stop_load(rig, load, senders)
        peak = peak_rss_kb(daemon.pid)
    finally:
        if lighttpd:
            lighttpd.close()
        rig.close()

    print(f"web_wrk: {args.connections} connections, one request each, {args.seconds} s a run,"
          f" medians of {args.rounds} rounds (daemon and lighttpd alternating)")
    print(f"  {'load':<14} {'page':<24} {'server':<9} {'req/s':>8} {'p50 ms':>8} {'p99 ms':>8}"
          f" {'non-2xx':>8}")
    for load, samples in results.items():
        for (page, server), values in samples.items():
            rate, p50, p99, errors = median_row(values)
            print(f"  {load:<14} {page:<24} {server:<9} {rate:8.0f} {p50:8.2f} {p99:8.2f}"
                  f" {errors:8d}")
    print(f"goals: daemon >= {GOAL_RATIO}x lighttpd's req/s, p99 < {GOAL_P99_MS:.0f} ms under load")
    for load, samples in results.items():
        for page in ANCHOR_PAGES:
            ours, anchor = median_row(samples[(page, "daemon")]), median_row(
                samples[(page, "lighttpd")])
            ratio = ours[0] / anchor[0] if anchor[0] else 0.0
            met = ratio >= GOAL_RATIO and (load == "idle" or ours[2] < GOAL_P99_MS)
            print(f"  {load:<14} {page:<24} {ours[0]:8.0f} / {anchor[0]:8.0f} = {ratio:5.2f}x,"
                  f" p99 {ours[2]:6.2f} ms: {'met' if met else 'NOT met'}")
    goal_rows.write(args.json, "web_wrk", goal_figures(results))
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


def goal_figures(results):
    """Per load and anchor page: req/s against lighttpd's, and under load the p99 (goal on ours,
    lighttpd's beside it)."""
    rows = []
    for load, samples in results.items():
        for page in ANCHOR_PAGES:
            ours = median_row(samples[(page, "daemon")])
            anchor = median_row(samples[(page, "lighttpd")])
            name = "home" if page == "home.html" else "status page"
            rows.append(goal_rows.row(f"web {name}, {load}, req/s", ours[0], "lighttpd",
                                      anchor[0], ("ratio", ">=", GOAL_RATIO)))
            if load != "idle":
                rows.append(goal_rows.row(f"web {name}, {load}, p99 ms", ours[2], "lighttpd",
                                          anchor[2], ("ours", "<", GOAL_P99_MS)))
    return rows


if __name__ == "__main__":
    main()
