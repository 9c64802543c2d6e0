#!/usr/bin/python3
"""A full SNMPv1 walk of the daemon's agent side by side with net-snmp's snmpd, in one run:
both serve from the device namespace (snmpd with a minimal configuration of its own on UDP
1161), snmpwalk runs in the peer namespace. Reports the best walk time of each over the runs less
that of a single snmpget (the tool's own start-up),
variables per second, the daemon's rate as a multiple of snmpd's (goal: at least 2x), and the
peak resident memory (VmHWM) of both after the walks.
The daemon's tree is much smaller than snmpd's, so its walk is short next to the tool's start-up;
a second figure walks both trees with a GETNEXT client of this script (no start-up at all),
repeated to the same number of requests, and gives the agents' CPU time per request.
Run as root after a build: /usr/bin/python3 bench/snmp_walk.py [--build build] [--runs 5]"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "integration"))

PRINTER = "bus/usb/001/002"
PRODUCT = "usb304"
COMMUNITY = "vostek"
SNMPD_PORT = 1161
GOAL_RATIO = 2.0
ENV = {**os.environ, "MIBS": ""}


def timed_walk(rig, target):
    """Seconds and number of variables of one full v1 walk from the peer namespace."""
    cmd = ["ip", "netns", "exec", rig.net.peer, "snmpwalk", "-v1", "-c", COMMUNITY, "-On",
           "-t", "2", "-r", "1", target, ".1"]
    start = time.perf_counter()
    proc = subprocess.run(cmd, capture_output=True, text=True, timeout=600, env=ENV)
    seconds = time.perf_counter() - start
    if proc.returncode != 0 or "OID not increasing" in proc.stderr:
        raise RuntimeError(f"walk of {target} failed: {proc.stderr.strip()}")
    return seconds, sum(1 for line in proc.stdout.splitlines() if " = " in line)


def timed_get(rig, target):
    """Seconds of one snmpget: the tool's own start-up, taken off the walk times."""
    cmd = ["ip", "netns", "exec", rig.net.peer, "snmpget", "-v1", "-c", COMMUNITY, "-On", "-t",
           "2", "-r", "1", target, ".1.3.6.1.2.1.1.5.0"]
    start = time.perf_counter()
    subprocess.run(cmd, capture_output=True, check=True, timeout=60, env=ENV)
    return time.perf_counter() - start


CLIENT = r"""
import socket, sys, time
host, port, community, total = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode(), int(sys.argv[4])

def length(n):
    return bytes([n]) if n < 128 else bytes([0x81, n]) if n < 256 else bytes([0x82, n >> 8, n & 255])

def tlv(tag, body):
    return bytes([tag]) + length(len(body)) + body

def read_tlv(data, i):
    tag, n = data[i], data[i + 1]
    i += 2
    if n & 0x80:
        k = n & 0x7F
        n = int.from_bytes(data[i:i + k], "big")
        i += k
    return tag, data[i:i + n], i + n

def getnext(oid, request_id):
    varbind = tlv(0x30, tlv(6, oid) + b"\x05\x00")
    pdu = tlv(0xA1, tlv(2, request_id.to_bytes(4, "big")) + b"\x02\x01\x00\x02\x01\x00" +
              tlv(0x30, varbind))
    return tlv(0x30, b"\x02\x01\x00" + tlv(4, community) + pdu)

def answer(data):
    _, message, _ = read_tlv(data, 0)
    i = read_tlv(message, 0)[2]
    i = read_tlv(message, i)[2]
    _, pdu, _ = read_tlv(message, i)
    i = read_tlv(pdu, 0)[2]
    _, status, i = read_tlv(pdu, i)
    i = read_tlv(pdu, i)[2]
    _, varbinds, _ = read_tlv(pdu, i)
    _, varbind, _ = read_tlv(varbinds, 0)
    _, name, _ = read_tlv(varbind, 0)
    return int.from_bytes(status, "big"), name

s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.connect((host, port))
s.settimeout(2)
start_oid = bytes([0x2B])  # .1.3
oid, done, request_id = start_oid, 0, 1
start = time.perf_counter()
while done < total:
    s.send(getnext(oid, request_id))
    status, name = answer(s.recv(2048))
    request_id += 1
    done += 1
    oid = name if status == 0 else start_oid  # the end of the tree: walk it again
print(done, time.perf_counter() - start)
"""


def client_rate(rig, address, port, total):
    """GETNEXT requests per second of this script's own walker (end of tree: start again)."""
    proc = subprocess.run(["ip", "netns", "exec", rig.net.peer, "/usr/bin/python3", "-c", CLIENT,
                           address, str(port), COMMUNITY, str(total)], capture_output=True,
                          text=True, timeout=600, check=True)
    done, seconds = proc.stdout.split()
    return int(done) / float(seconds)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def start_snmpd(rig, workdir):
    from harness import DEVICE_ADDR

    conf = os.path.join(workdir, "snmpd.conf")
    with open(conf, "w") as f:
        f.write(f"rocommunity {COMMUNITY}\nsysName bench-anchor\n")
    cmd = ["ip", "netns", "exec", rig.net.device, "env", "MIBS=",
           f"SNMP_PERSISTENT_DIR={workdir}", "snmpd", "-f", "-C", "-c", conf, "-Lf",
           os.path.join(workdir, "snmpd.log"), f"udp:{DEVICE_ADDR}:{SNMPD_PORT}"]
    return subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def snmpd_pid(proc):
    """ip netns exec and env exec into snmpd, so the child's pid is snmpd's."""
    return proc.pid


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--requests", type=int, default=10000)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    os.environ.setdefault("PS_DAEMON", os.path.join(build, "printserverd"))
    os.environ.setdefault("PS_DEVSIM", os.path.join(build, "tools", "devsim", "devsim"))
    from harness import DEVICE_ADDR, Rig, wait_for, write_params

    rig = Rig(PRODUCT, devsim_args=["--usb-printers", "1"])
    anchor = None
    results = {}
    try:
        write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                           "ip_bootp": "off"})
        rig.net.set_peer_addr()
        daemon = rig.start_daemon()
        daemon.wait_output("ip_setaddr(192.000.002.001) by:", 30)
        workdir = tempfile.mkdtemp(prefix="snmpd-bench-")
        anchor = start_snmpd(rig, workdir)
        targets = {"daemon": DEVICE_ADDR, "snmpd": f"{DEVICE_ADDR}:{SNMPD_PORT}"}
        for target in targets.values():
            wait_for(lambda t=target: subprocess.run(
                ["ip", "netns", "exec", rig.net.peer, "snmpget", "-v1", "-c", COMMUNITY, "-t",
                 "1", "-r", "0", t, ".1.3.6.1.2.1.1.5.0"], capture_output=True,
                env=ENV).returncode == 0, 30, f"agent at {target}")
        for name, target in targets.items():
            runs = [timed_walk(rig, target) for _ in range(args.runs)]
            best, count = min(runs)
            startup = min(timed_get(rig, target) for _ in range(args.runs))
            results[name] = (max(best - startup, 1e-6), count)
        rss = {"daemon": peak_rss_kb(daemon.pid), "snmpd": peak_rss_kb(snmpd_pid(anchor))}
        pids = {"daemon": daemon.pid, "snmpd": snmpd_pid(anchor)}
        ports = {"daemon": 161, "snmpd": SNMPD_PORT}
        direct = {}
        for name in targets:
            before = cpu_seconds(pids[name])
            rate = max(client_rate(rig, DEVICE_ADDR, ports[name], args.requests)
                       for _ in range(args.runs))
            used = cpu_seconds(pids[name]) - before
            direct[name] = (rate, used / (args.requests * args.runs) * 1e6)
    finally:
        if anchor is not None:
            anchor.send_signal(signal.SIGTERM)
            try:
                anchor.wait(10)
            except subprocess.TimeoutExpired:
                anchor.kill()
                anchor.wait(10)
        rig.close()

    print(f"snmp_walk: full v1 walk from the peer namespace, best of {args.runs},"
          " less the time of one snmpget (tool start-up)")
    print(f"  {'agent':<8} {'vars':>6} {'seconds':>9} {'vars/s':>9} {'peak RSS kB':>12}")
    rate = {}
    for name, (seconds, count) in results.items():
        rate[name] = count / seconds
        print(f"  {name:<8} {count:6d} {seconds:9.3f} {rate[name]:9.0f} {rss[name]:12d}")
    ratio = rate["daemon"] / rate["snmpd"]
    print(f"  rate daemon/snmpd {ratio:.2f}x (goal >= {GOAL_RATIO:.0f}x):"
          f" {'met' if ratio >= GOAL_RATIO else 'NOT met'}")
    print(f"  peak RSS daemon/snmpd {rss['daemon'] / max(rss['snmpd'], 1):.2f}")
    print(f"GETNEXT client of this script, {args.requests} requests (best of {args.runs}):")
    print(f"  {'agent':<8} {'req/s':>9} {'agent CPU us/req':>17}")
    for name, (rate_n, cpu_us) in direct.items():
        print(f"  {name:<8} {rate_n:9.0f} {cpu_us:17.1f}")
    ratio = direct["daemon"][0] / direct["snmpd"][0]
    print(f"  rate daemon/snmpd {ratio:.2f}x (goal >= {GOAL_RATIO:.0f}x):"
          f" {'met' if ratio >= GOAL_RATIO else 'NOT met'}")


if __name__ == "__main__":
    main()
