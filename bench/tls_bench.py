#!/usr/bin/python3
"""TLS cost of the web server, next to plain HTTP, in one run:
- full TLS handshakes per second on port 443 against `openssl s_server` with the same key,
  certificate, cipher list and protocol floor on port 4433 of the same namespace, both
  measured by one C client (bench_tls_handshakes: `--clients` threads, below the 4
  connections the web serves one client address at a time, each connecting, making
  a full handshake, sending close_notify and closing), in `--rounds` alternating rounds of
  `--round-seconds` each (medians), with each server's CPU time per handshake; and the sequential
  figure of `openssl s_time -new` (one client, no page fetched);
- requests per second and p50/p99 latency of a fixed page (home.html) over HTTP and over HTTPS
  with one client for both (`--connections` threads, a new connection per request: the daemon answers
  HTTP/1.0 and ends the body with the close, so every HTTPS request is a new handshake, as a
  browser of the device's pages sees it; the client sets TCP_NODELAY, so its request leaves
  right after the handshake), and plain HTTP with the web bench's own client (bench_http_load,
  complete 200 answers only) for comparison with bench/web_wrk.py;
- resident memory (VmRSS) of the daemon idle and with 4 TLS connections open (handshake done,
  no request yet), and the growth per connection.
Clients run in the peer namespace, pinned to one core; the daemon and s_server to another
(bench/goal_rows.py). The device makes its own key and certificate at first start;
the run waits for them.
Run as root after a build: /usr/bin/python3 bench/tls_bench.py [--build build] [--seconds 10]
[--connections 4] [--rounds 5] [--round-seconds 3] [--clients 2] [--json PATH] (the goal rows
for bench/run_all.py) [--smoke] (one tiny round, its figures checked: the build's check that the
bench still runs)"""
import argparse
import os
import re
import statistics
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "integration"))
import goal_rows  # noqa: E402
import smoke  # noqa: E402

PRODUCT = "serial1"
# The web service serves at most 4 connections of one client address at a time.
OPEN_CONNECTIONS = 4
ANCHOR_PORT = 4433
# The daemon's server cipher list and protocol floor, given to the anchor too.
SERVER_CIPHERS = "ECDHE+AESGCM:ECDHE+CHACHA20:ECDHE+AES:!aNULL:!eNULL"
CLK_TCK = os.sysconf("SC_CLK_TCK")

# Runs in the peer namespace: argv address, count. Opens `count` TLS connections to port 443,
# prints "open" once every handshake is done, keeps them until stdin closes.
HOLD = r"""
import socket, ssl, sys
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
held = [ctx.wrap_socket(socket.create_connection((sys.argv[1], 443), timeout=20))
        for _ in range(int(sys.argv[2]))]
print("open %s" % held[0].version(), flush=True)
sys.stdin.read()
"""


# Runs in the peer namespace: argv address, scheme, seconds, threads. Each thread fetches
# home.html over a new connection, reads to the close and notes the time; prints
# "<requests> <failures> <p50 ms> <p99 ms>".
LOAD = r"""
import socket, ssl, sys, threading, time
address, scheme, seconds, threads = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
request = ("GET /home.html HTTP/1.1\r\nHost: %s\r\n\r\n" % address).encode()
times, failures, lock = [], [0], threading.Lock()
end = time.monotonic() + seconds

def fetch():
    s = socket.create_connection((address, 443 if scheme == "https" else 80), timeout=10)
    # The request goes out at once after the handshake's last flight, as a browser's does.
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        if scheme == "https":
            s = ctx.wrap_socket(s)
        s.sendall(request)
        data = b""
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            data += piece
        return data.startswith(b"HTTP/1.0 200") and b"</html>" in data.lower()
    finally:
        s.close()

def run():
    while time.monotonic() < end:
        start = time.monotonic()
        try:
            ok = fetch()
        except (OSError, ssl.SSLError):
            ok = False
        with lock:
            if ok:
                times.append(time.monotonic() - start)
            else:
                failures[0] += 1

workers = [threading.Thread(target=run) for _ in range(threads)]
for w in workers:
    w.start()
for w in workers:
    w.join()
times.sort()
pick = lambda q: 1000 * times[min(len(times) - 1, int(q * len(times)))] if times else 0.0
print(len(times), failures[0], pick(0.50), pick(0.99))
"""


def plain_load(rig, client, address, seconds, connections):
    """(ok answers/s, p50 ms, p99 ms, busy, failed) of home.html over plain HTTP with the
    bench's own client (complete 200 answers only)."""
    out = rig.net.peer_run(goal_rows.pinned([client, address, "80", "/home.html",
                                             str(connections), str(seconds)]),
                           timeout=seconds + 60).stdout
    got = dict(field.split("=") for field in out.split())
    return (float(got["rate"]), float(got["p50_ms"]), float(got["p99_ms"]), int(got["busy"]),
            int(got["failed"]))


def page_load(rig, address, scheme, seconds, threads):
    """(requests/s, failures, p50 ms, p99 ms) of home.html with the LOAD client."""
    out = rig.net.peer_run(goal_rows.pinned(["/usr/bin/python3", "-c", LOAD, address, scheme,
                                             str(seconds), str(threads)]),
                           timeout=seconds + 60).stdout.split()
    return int(out[0]) / seconds, int(out[1]), float(out[2]), float(out[3])


def handshakes_per_second(rig, address, seconds):
    out = rig.net.peer_run(goal_rows.pinned(["openssl", "s_time", "-connect", f"{address}:443",
                                             "-new", "-time", str(seconds)]),
                           timeout=seconds + 60).stdout
    match = re.search(r"(\d+) connections in ([\d.]+)s; ([\d.]+) connections/user sec", out)
    total = re.search(r"(\d+) connections in (\d+) real seconds", out)
    real = int(total.group(1)) / max(int(total.group(2)), 1) if total else 0.0
    return (float(match.group(3)) if match else 0.0), real


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def start_anchor(rig, address):
    """openssl s_server in the device namespace with the device's key and certificate (-www:
    the cheapest of its modes for a client that closes after the handshake)."""
    anchor = subprocess.Popen(
        ["ip", "netns", "exec", rig.net.device, "openssl", "s_server", "-quiet", "-www",
         "-accept", f"{address}:{ANCHOR_PORT}", "-key", str(rig.path("/etc/certs/cert_pkey.pem")),
         "-cert", str(rig.path("/etc/certs/cert_srv.pem")), "-cipher", SERVER_CIPHERS,
         "-min_protocol", "TLSv1.2", "-num_tickets", "0", "-no_ticket", "-no_cache"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    goal_rows.pin(anchor.pid)  # ip netns exec runs s_server in place: the pid is the server's
    from harness import wait_for

    try:
        wait_for(lambda: f":{ANCHOR_PORT} " in rig.net.device_run(["ss", "-ltnH"]).stdout, 10,
                 "openssl s_server listening")
    except BaseException:
        stop_anchor(anchor)
        raise
    return anchor


def stop_anchor(anchor):
    anchor.terminate()
    try:
        anchor.wait(10)
    except subprocess.TimeoutExpired:
        anchor.kill()
        anchor.wait()


def handshake_round(rig, client, address, port, pid, seconds, clients):
    """(handshakes/s, failures, server CPU ms per handshake, "version cipher group")."""
    cpu = cpu_seconds(pid)
    out = rig.net.peer_run(goal_rows.pinned([client, address, str(port), str(seconds),
                                             str(clients)]),
                           timeout=seconds + 60).stdout.split()
    used = cpu_seconds(pid) - cpu
    done, failed, took = int(out[0]), int(out[1]), float(out[2])
    return done / took, failed, 1000 * used / max(done, 1), " ".join(out[3:])


def versus_anchor(rig, client, daemon, anchor, address, rounds, seconds, clients):
    """Alternating rounds (the order swapped every round); medians per server."""
    runs = {"ours": [], "anchor": []}
    targets = {"ours": (443, daemon.pid), "anchor": (ANCHOR_PORT, anchor.pid)}
    for r in range(rounds):
        order = ("ours", "anchor") if r % 2 == 0 else ("anchor", "ours")
        for name in order:
            port, pid = targets[name]
            runs[name].append(handshake_round(rig, client, address, port, pid, seconds, clients))
    med = lambda name, i: statistics.median(run[i] for run in runs[name])
    return {name: (med(name, 0), sum(run[1] for run in runs[name]), med(name, 2), runs[name][0][3])
            for name in runs}


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def rss_with_open_connections(rig, daemon, address):
    """(idle VmRSS, VmRSS with the connections open, TLS version) in kB."""
    idle = rss_kb(daemon.pid)
    holder = rig.net.peer_popen(["/usr/bin/python3", "-c", HOLD, address,
                                 str(OPEN_CONNECTIONS)], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
    try:
        line = holder.stdout.readline()
        if not line.startswith("open"):
            raise RuntimeError(f"TLS connections not opened: {line!r}")
        loaded = rss_kb(daemon.pid)
    finally:
        holder.stdin.close()
        holder.wait(30)
    return idle, loaded, line.split()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--connections", type=int, default=4)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--round-seconds", type=float, default=3.0)
    parser.add_argument("--clients", type=int, default=2)
    parser.add_argument("--json", help="write the goal rows (bench/run_all.py) to this file")
    args = smoke.parse(parser, seconds=1, rounds=1, round_seconds=1.0)
    goal_rows.end_on_sigterm()
    build = os.path.abspath(args.build)
    os.environ.setdefault("PS_DAEMON", os.path.join(build, "printserverd"))
    os.environ.setdefault("PS_DEVSIM", os.path.join(build, "tools", "devsim", "devsim"))
    from harness import DEVICE_ADDR, Rig, wait_for, write_params
    client = os.path.join(build, "bench", "bench_tls_handshakes")

    rig = Rig(PRODUCT)
    try:
        write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                           "ip_bootp": "off", "http": "on"})
        rig.net.set_peer_addr()
        daemon = rig.start_daemon()
        goal_rows.pin(daemon.pid)
        rig.wait_serving(30)
        wait_for(lambda: rig.path("/etc/certs/cert_srv.pem").exists(), 120,
                 "device certificate")
        # The first handshake after the certificate appeared proves HTTPS is up.
        wait_for(lambda: rig.net.peer_run(["curl", "-sk", "-o", "/dev/null",
                                           f"https://{DEVICE_ADDR}/home.html"],
                                          check=False).returncode == 0, 30, "HTTPS answers")
        idle, loaded, version = rss_with_open_connections(rig, daemon, DEVICE_ADDR)
        anchor = start_anchor(rig, DEVICE_ADDR)
        try:
            versus = versus_anchor(rig, client, daemon, anchor, DEVICE_ADDR, args.rounds,
                                   args.round_seconds, args.clients)
        finally:
            stop_anchor(anchor)
        user_rate, real_rate = handshakes_per_second(rig, DEVICE_ADDR, args.seconds)
        rows = [(scheme, *page_load(rig, DEVICE_ADDR, scheme, args.seconds, args.connections))
                for scheme in ("http", "https")]
        plain = plain_load(rig, os.path.join(build, "bench", "bench_http_load"), DEVICE_ADDR,
                           args.seconds, args.connections)
        key = subprocess.run(["openssl", "x509", "-noout", "-text", "-in",
                              str(rig.path("/etc/certs/cert_srv.pem"))], capture_output=True,
                             text=True).stdout
        bits = re.search(r"Public-Key: \((\d+) bit\)", key)
    finally:
        rig.close()

    print(f"tls_bench: device key RSA {bits.group(1) if bits else '?'} bit, {version}")
    print(f"  full handshakes/s, {args.clients} client threads, medians of {args.rounds}"
          f" alternating rounds of {args.round_seconds:g} s:")
    for name, label in (("ours", "printserverd :443"), ("anchor", "openssl s_server :4433")):
        rate, failed, cpu_ms, agreed = versus[name]
        print(f"  {label:<24} {rate:8.1f}/s  {cpu_ms:6.2f} ms server CPU each  failed {failed}"
              f"  ({agreed})")
    ratio = versus["ours"][0] / versus["anchor"][0] if versus["anchor"][0] else 0.0
    print(f"  ratio ours / s_server: {ratio:.2f} (goal >= 0.8: {'met' if ratio >= 0.8 else 'NOT met'})")
    # On a loaded machine the rate follows each server's share of a processor; the CPU time
    # per handshake is the capacity each would have on a processor of its own.
    cpu_ratio = versus["anchor"][2] / versus["ours"][2] if versus["ours"][2] else 0.0
    print(f"  by server CPU per handshake, s_server / ours: {cpu_ratio:.2f}"
          f" (goal >= 0.8: {'met' if cpu_ratio >= 0.8 else 'NOT met'})")
    print(f"  handshakes/s (openssl s_time -new, {args.seconds} s): {real_rate:.1f} real"
          f" ({user_rate:.1f} per client CPU second)")
    print(f"  home.html, {args.connections} client threads, {args.seconds} s each:")
    print(f"  {'scheme':<7} {'req/s':>8} {'p50 ms':>8} {'p99 ms':>8} {'failed':>8}")
    for scheme, rate, failed, p50, p99 in rows:
        print(f"  {scheme:<7} {rate:8.0f} {p50:8.2f} {p99:8.2f} {failed:8d}")
    rate, p50, p99, busy, failed = plain
    print(f"  http with bench_http_load: {rate:.0f} req/s, p50 {p50:.2f} ms, p99 {p99:.2f} ms,"
          f" busy {busy}, failed {failed}")
    print(f"  VmRSS idle {idle} kB, with {OPEN_CONNECTIONS} TLS connections open {loaded} kB"
          f" (+{(loaded - idle) / OPEN_CONNECTIONS:.0f} kB per connection)")
    # The goal: >= 0.8x s_server's full handshakes; on a loaded machine the CPU time per
    # handshake (ours at most 1.25x s_server's) is the steadier form of it.
    goal = [goal_rows.row("TLS full handshakes/s, same key and suite", versus["ours"][0],
                          "openssl s_server", versus["anchor"][0], ("ratio", ">=", 0.8)),
            goal_rows.row("TLS server CPU per full handshake, ms", versus["ours"][2],
                          "openssl s_server", versus["anchor"][2], ("ratio", "<=", 1.25),
                          "<= 1.25x is >= 0.8x s_server's handshakes per CPU second")]
    goal_rows.write(args.json, "tls_bench", goal)
    pages = {f"home.html {scheme} req/s": rate for scheme, rate, *_ in rows}
    smoke.check_rows(args, goal, pages | {"http req/s, bench_http_load": plain[0],
                                          "handshakes/s, s_time": real_rate,
                                          "VmRSS with TLS connections open": loaded})


if __name__ == "__main__":
    main()
