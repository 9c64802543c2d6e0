#!/usr/bin/python3
"""GETNEXT rate of SNMPv1 walks of the daemon's agent next to net-snmp's snmpd, in one run.
Both agents serve from the device namespace (snmpd with a minimal configuration of its own on
UDP 1161); the walker (bench_snmp_getnext_client, a C++ program without start-up cost) runs in
the peer namespace and walks the SAME subtree of each agent again and again (--subtree, by
default the interfaces group, which both serve in full for the namespace's interfaces: a walk
of each whole tree would compare 469 variables with snmpd's 8,789). Rounds take turns between
the agents; each figure is the median over the rounds:
  - closed loop: one walk at a time, one request in flight (what snmpwalk does);
  - parallel: several walkers at once (the agent is the bottleneck, not the round trip).
For each: wall requests per second and the agent's CPU time per request (/proc/<pid>/stat).
Also: the variables of one walk of each tree (cross-checked with one snmpwalk) and the idle
and peak resident memory of both. With --before PATH a second daemon binary (e.g. a build of
the previous version) runs at the same time in namespaces of its own and takes its turn in every
round, so that old and new are compared under the same machine load.
Run as root after a build: /usr/bin/python3 bench/snmp_walk.py [--build build] [--rounds 7]
[--json PATH] (the goal rows for bench/run_all.py) [--smoke] (one tiny round, its figures
checked: the build's check that the bench still runs)"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "integration"))
import goal_rows  # noqa: E402
import smoke  # noqa: E402

PRODUCT = "usb304"
COMMUNITY = "vostek"
SNMPD_PORT = 1161
GOAL_RATIO = 2.0
ENV = {**os.environ, "MIBS": ""}
SUBTREE = ".1.3.6.1.2.1.2"  # interfaces


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


class Walker:
    def __init__(self, rig, client, address, subtree):
        self.rig, self.client, self.address, self.subtree = rig, client, address, subtree

    def run(self, port, walks, walkers=1):
        """The client's figures of `walks` walks of the subtree with `walkers` sockets in flight."""
        proc = subprocess.run(["ip", "netns", "exec", self.rig.net.peer,
                               *goal_rows.pinned([self.client, self.address, str(port),
                                                  COMMUNITY, str(walks), str(walkers),
                                                  self.subtree])],
                              capture_output=True, text=True, timeout=600)
        if proc.returncode != 0:
            raise RuntimeError(f"walk of port {port} failed: {proc.stderr.strip()}")
        values = dict(item.split("=") for item in proc.stdout.split())
        return {k: float(v) for k, v in values.items()}

    def snmpwalk_vars(self, target):
        """Variables of one snmpwalk: the walker's own count is checked against it."""
        proc = subprocess.run(["ip", "netns", "exec", self.rig.net.peer, "snmpwalk", "-v1", "-c",
                               COMMUNITY, "-On", "-t", "2", "-r", "1", target, self.subtree],
                              capture_output=True, text=True, timeout=600, env=ENV)
        if proc.returncode != 0 or "OID not increasing" in proc.stderr:
            raise RuntimeError(f"snmpwalk of {target} failed: {proc.stderr.strip()}")
        return sum(1 for line in proc.stdout.splitlines() if " = " in line)


def start_snmpd(rig, workdir, address):
    conf = os.path.join(workdir, "snmpd.conf")
    with open(conf, "w") as f:
        f.write(f"rocommunity {COMMUNITY}\nsysName bench-anchor\n")
    # ip netns exec and env exec in place: the child's pid is snmpd's.
    cmd = ["ip", "netns", "exec", rig.net.device, "env", "MIBS=",
           f"SNMP_PERSISTENT_DIR={workdir}", "snmpd", "-f", "-C", "-c", conf, "-Lf",
           os.path.join(workdir, "snmpd.log"), f"udp:{address}:{SNMPD_PORT}"]
    return subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(10)


def measure(agents, rounds, requests, walkers):
    """Median wall rate and CPU us/request per agent; agents = {name: (walker, pid, port, vars)}.
    Rounds take turns between the agents, the order rotating from round to round."""
    samples = {name: [] for name in agents}
    names = list(agents)
    for r in range(rounds):
        k = r % len(names)
        for name in names[k:] + names[:k]:
            walker, pid, port, size = agents[name]
            walks = max(walkers, requests // (size + 1))
            before = cpu_seconds(pid)
            got = walker.run(port, walks, walkers)
            used = cpu_seconds(pid) - before
            samples[name].append((got["requests"] / got["seconds"],
                                  used / got["requests"] * 1e6))
    return {name: (statistics.median(s[0] for s in v), statistics.median(s[1] for s in v),
                   min(s[0] for s in v), max(s[0] for s in v)) for name, v in samples.items()}


def start_daemon(rig, command, address):
    daemon = rig.start_daemon(command=command)
    goal_rows.pin(daemon.pid)
    goal_rows.pin(rig.devsim.proc.pid, goal_rows.PRINTER_CPU)
    rig.wait_serving(30)
    return daemon


def wait_answering(rig, target):
    from harness import wait_for
    wait_for(lambda: subprocess.run(
        ["ip", "netns", "exec", rig.net.peer, "snmpget", "-v1", "-c", COMMUNITY, "-t", "1", "-r",
         "0", target, ".1.3.6.1.2.1.1.5.0"], capture_output=True, env=ENV).returncode == 0, 30,
        f"agent at {target}")


def report(title, results):
    print(title)
    print(f"  {'agent':<8} {'req/s (median)':>15} {'min..max':>17} {'agent CPU us/req':>17}")
    for name, (rate, cpu, low, high) in results.items():
        print(f"  {name:<8} {rate:15.0f} {f'{low:.0f}..{high:.0f}':>17} {cpu:17.1f}")
    anchor = results["snmpd"]
    for name in results:
        if name == "snmpd":
            continue
        rate, cpu = results[name][0], results[name][1]
        ratio = rate / anchor[0]
        cpu_ratio = anchor[1] / cpu if cpu > 0 else float("inf")
        print(f"  {name}/snmpd: rate {ratio:.2f}x, CPU per request {cpu_ratio:.2f}x less"
              f" (goal >= {GOAL_RATIO:.0f}x: {'met' if ratio >= GOAL_RATIO else 'NOT met'})")


def start_rig(command, address):
    from harness import Rig, write_params
    rig = Rig(PRODUCT, devsim_args=["--usb-printers", "1"])
    try:
        write_params(rig, {"ip_addr": address, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                           "ip_bootp": "off"})
        rig.net.set_peer_addr()
        daemon = start_daemon(rig, command, address)
        wait_answering(rig, address)
    except BaseException:
        rig.close()
        raise
    return rig, daemon


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--requests", type=int, default=20000, help="per round and agent")
    parser.add_argument("--walkers", type=int, default=8)
    parser.add_argument("--subtree", default=SUBTREE, help="the OID both agents are walked under")
    parser.add_argument("--before", help="a second daemon binary (e.g. the previous version),"
                        " run at the same time in namespaces of its own and measured in turn")
    parser.add_argument("--json", help="write the goal rows (bench/run_all.py) to this file")
    args = smoke.parse(parser, rounds=1, requests=200, walkers=2)
    goal_rows.end_on_sigterm()
    build = os.path.abspath(args.build)
    os.environ.setdefault("PS_DAEMON", os.path.join(build, "printserverd"))
    os.environ.setdefault("PS_DEVSIM", os.path.join(build, "tools", "devsim", "devsim"))
    client = os.path.join(build, "bench", "bench_snmp_getnext_client")
    from harness import DEVICE_ADDR

    rigs, snmpd = [], None
    workdir = tempfile.mkdtemp(prefix="snmpd-bench-")
    try:
        rig, daemon = start_rig(None, DEVICE_ADDR)
        rigs.append(rig)
        snmpd = start_snmpd(rig, workdir, DEVICE_ADDR)
        goal_rows.pin(snmpd.pid)
        wait_answering(rig, f"{DEVICE_ADDR}:{SNMPD_PORT}")
        walker = Walker(rig, client, DEVICE_ADDR, args.subtree)
        agents = {"daemon": [walker, daemon.pid, 161, DEVICE_ADDR],
                  "snmpd": [walker, snmpd.pid, SNMPD_PORT, f"{DEVICE_ADDR}:{SNMPD_PORT}"]}
        if args.before:
            before_rig, before = start_rig([os.path.abspath(args.before)], DEVICE_ADDR)
            rigs.append(before_rig)
            agents["before"] = [Walker(before_rig, client, DEVICE_ADDR, args.subtree),
                                before.pid, 161, DEVICE_ADDR]
        idle = {name: status_kb(a[1], "VmRSS") for name, a in agents.items()}
        print(f"snmp_walk: SNMPv1 GETNEXT walks of {args.subtree}, daemon next to net-snmp"
              " snmpd")
        print(f"  {'agent':<8} {'vars/walk':>10} {'snmpwalk':>9} {'idle RSS kB':>12}")
        for name, a in agents.items():
            walker, pid, port, target = a
            size = int(walker.run(port, 1)["vars_max"])
            checked = walker.snmpwalk_vars(target)
            a[3] = size
            print(f"  {name:<8} {size:10d} {checked:9d} {idle[name]:12d}")
        print(f"  idle RSS daemon/snmpd {idle['daemon'] / max(idle['snmpd'], 1):.2f}")
        closed = measure(agents, args.rounds, args.requests, 1)
        parallel = measure(agents, args.rounds, args.requests, args.walkers)
        report(f"closed loop (1 walker), median of {args.rounds} rounds of ~{args.requests}"
               " requests", closed)
        report(f"{args.walkers} walkers in parallel", parallel)
        peak = {name: status_kb(a[1], "VmHWM") for name, a in agents.items()}
        print("  peak RSS kB after the walks: " +
              ", ".join(f"{name} {kb}" for name, kb in peak.items()))
        rows = [goal_rows.row(f"SNMP GETNEXT, same subtree, {label}, req/s", got["daemon"][0],
                              "snmpd", got["snmpd"][0], ("ratio", ">=", GOAL_RATIO))
                for label, got in (("1 walker", closed), (f"{args.walkers} walkers", parallel))]
        goal_rows.write(args.json, "snmp_walk", rows)
        smoke.check_rows(args, rows, {f"{name} vars/walk": a[3] for name, a in agents.items()})
    finally:
        try:
            if snmpd is not None:
                stop(snmpd)
            for rig in rigs:
                rig.close()
        finally:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
