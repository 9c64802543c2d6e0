#!/usr/bin/python3
"""Web server requests per second and latency with wrk, in one run: a fixed page (home.html), a
page behind Basic authentication (manuals.html with a password and access control on) and the
two most visited generated pages, status/general and config/general (behind the password too),
each idle and while 8 raw TCP jobs are sent to the USB printer's port 9100 (the port prints
one at a time: one streams, the others wait their turn). Goal: p99 below 20 ms under that load.
Then the size of every main generated page while the jobs stream, against the output area the
pages are written into (a page that reaches it is cut short). Peak resident memory (VmHWM) of
the daemon at the end.
wrk runs in the peer namespace; the daemon serves one request per connection, so every request
is a new connection, as a browser of the device's pages sees it.
Run as root after a build: /usr/bin/python3 bench/web_wrk.py [--build build] [--seconds 10]
[--connections 8]"""
import argparse
import base64
import os
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "integration"))

PRINTER = "bus/usb/001/002"
PRODUCT = "usb304"
PASSWORD = "bench-secret"
GOAL_P99_MS = 20.0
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


def wrk(rig, url, seconds, connections, auth):
    from harness import DEVICE_ADDR

    cmd = ["wrk", "-t2", f"-c{connections}", f"-d{seconds}s", "--latency",
           f"http://{DEVICE_ADDR}/{url}"]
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--connections", type=int, default=8)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    os.environ.setdefault("PS_DAEMON", os.path.join(build, "printserverd"))
    os.environ.setdefault("PS_DEVSIM", os.path.join(build, "tools", "devsim", "devsim"))
    from harness import DEVICE_ADDR, Rig, wait_for, write_params

    rig = Rig(PRODUCT, devsim_args=["--usb-printers", "1"])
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
        rows = []
        sizes = []
        for load in ("idle", "8 raw jobs"):
            senders = []
            if load != "idle":
                senders = [rig.net.peer_popen(["/usr/bin/python3", "-c", streaming_job(),
                                               DEVICE_ADDR, "9100"]) for _ in range(8)]
                wait_for(lambda: rig.sim.command(f"{PRINTER} state")["printed"] > 1 << 20, 30,
                         "raw jobs streaming")
            for page, auth in WRK_PAGES:
                rows.append((load, page, auth, *wrk(rig, page, args.seconds, args.connections,
                                                     auth)))
            if senders:
                sizes = page_sizes(rig)
            for s in senders:
                s.kill()
                s.wait(10)
        peak = peak_rss_kb(daemon.pid)
    finally:
        rig.close()

    print(f"web_wrk: {args.connections} connections, {args.seconds} s each")
    print(f"  {'load':<11} {'page':<24} {'auth':<5} {'req/s':>8} {'p50 ms':>8} {'p99 ms':>8}"
          f" {'non-2xx':>8}")
    for load, page, auth, rate, p50, p99, errors in rows:
        print(f"  {load:<11} {page:<24} {'yes' if auth else 'no':<5} {rate:8.0f} {p50:8.2f}"
              f" {p99:8.2f} {errors:8d}")
    for name, pages in (("all pages", None), ("status/config general", GENERATED)):
        worst = max(r[5] for r in rows if r[0] != "idle" and (pages is None or r[1] in pages))
        print(f"  p99 under load, {name}: {worst:.2f} ms (goal < {GOAL_P99_MS:.0f} ms):"
              f" {'met' if worst < GOAL_P99_MS else 'NOT met'}")
    area = output_area_size()
    print(f"page sizes while the jobs stream (output area {area} bytes):")
    for page, code, size in sizes:
        print(f"  {page:<26} {code:4d} {size:7d} bytes {100.0 * size / area:5.1f} %")
    largest = max(size for _, _, size in sizes)
    failed = [page for page, code, _ in sizes if code != 200]
    print(f"  largest {largest} bytes: {'under the area' if largest < area else 'REACHES the area'}"
          f"{'; not 200: ' + ', '.join(failed) if failed else ''}")
    print(f"  peak RSS {peak} kB")


if __name__ == "__main__":
    main()
