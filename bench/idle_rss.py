#!/usr/bin/python3
"""Resident memory of an idle daemon: VmRSS and its parts from /proc/PID/status, then Rss, Pss
and private dirty memory per mapped file from /proc/PID/smaps (the heap, stacks and anonymous
memory apart), with the share of libcrypto and libssl called out: they are mapped at start even
when nothing uses them yet. By default TLS is in use first: the daemon makes its key and
certificate, and a client in the peer namespace fetches a page over HTTPS `--https` times
before the daemon is left idle (`--https 0`: no TLS use). Goal: VmRSS at most 6 MB (6000 kB)
with TLS in use. The goal line uses VmRSS, not Pss: on the board the daemon is the only process
that maps libssl and libcrypto, so there its Pss is its Rss; here Pss depends on how many other
processes of this host map the same libraries. Pss (smaps_rollup) is shown beside it.
Anchor: `openssl s_server` with the same key and certificate in the same namespace, idle after
one HTTPS fetch (VmRSS and Pss alike).
Shared clean pages of a library are counted in every process that maps it (Rss) but shared with
the others (Pss); private dirty pages (relocations, .data, .bss) are the process's own.
Then one raw job of `--job-mib` MiB (default 256) goes to devsim's USB printer and, once it is
printed and the daemon idle again, VmRSS is read once more: a job must not leave the heap
larger than it found it. Goal: VmRSS after the job at most JOB_GROWTH_KB above the idle figure
before it (`--job-mib 0`: no job; the printer is attached either way).
With --baseline PREVIOUS_PRINTSERVERD the previous release's build is measured the same way in
every run, beside ours (the two take turns in starting first): its VmRSS idle and after the job
against ours, goal: ours no higher.
Run as root after a build: /usr/bin/python3 bench/idle_rss.py [--build build] [--runs 5]
[--daemon PATH] (another daemon binary, e.g. one linked with other flags) [--https 8]
[--job-mib 256] [--baseline PATH] [--json PATH] (the goal rows for bench/run_all.py) [--smoke]
(one short run, its figures checked: the build's check that the bench still runs)."""
import argparse
import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "integration"))
import build_commit  # noqa: E402
import goal_rows  # noqa: E402
import smoke  # noqa: E402

GOAL_KB = 6000
# VmRSS after a USB job against before it: the transfer records the first job makes (about 40
# of 2.2 kB) and the pages its task's stack touched stay; the job's data must not.
JOB_GROWTH_KB = 256
PRINTER = "bus/usb/001/002"
FIELDS = ("Rss", "Pss", "Private_Dirty", "Private_Clean", "Shared_Clean")


def status_kb(pid):
    """The kB lines of /proc/PID/status that matter here."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "RssAnon", "RssFile", "RssShmem", "VmHWM"):
                out[key] = int(value.split()[0])
    return out


def rollup_kb(pid):
    """{field: kB} of /proc/PID/smaps_rollup (Rss, Pss, ...)."""
    out = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            head = line.split()
            if len(head) >= 2 and head[0].endswith(":") and head[1].isdigit():
                out[head[0].rstrip(":")] = int(head[1])
    return out


def smaps_by_object(pid):
    """{mapped object: {field: kB}} summed over its mappings; anonymous mappings by kind."""
    objects = {}
    current = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split()
            if "-" in head[0] and not head[0].endswith(":"):
                name = head[5] if len(head) > 5 else "[anonymous]"
                current = objects.setdefault(os.path.basename(name) if name.startswith("/")
                                             else name, dict.fromkeys(FIELDS, 0))
            elif head[0].rstrip(":") in FIELDS and current is not None:
                current[head[0].rstrip(":")] += int(head[1])
    return objects


def is_tls_library(name):
    return name.startswith("libcrypto") or name.startswith("libssl")


def use_tls(rig, fetches):
    """Waits for the device's certificate, then fetches a page over HTTPS `fetches` times."""
    from harness import DEVICE_ADDR, wait_for

    rig.wait_serving(30)
    wait_for(lambda: rig.path("/etc/certs/cert_srv.pem").exists(), 120, "device certificate")
    fetch = ["curl", "-sk", "-o", "/dev/null", "-w", "%{http_code}",
             f"https://{DEVICE_ADDR}/home.html"]
    wait_for(lambda: rig.net.peer_run(fetch, check=False).stdout == "200", 30, "HTTPS answers")
    for _ in range(fetches - 1):
        rig.net.peer_run(fetch)


def measure(settle, https, job_mib, daemon, anchor=True):
    from harness import DEVICE_ADDR, Rig, write_params

    os.environ["PS_DAEMON"] = daemon
    rig = Rig("usb1", devsim_args=["--usb-printers", "1"])
    try:
        if https or job_mib:
            write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0",
                               "ip_dhcp": "off", "ip_bootp": "off", "http": "on"})
            rig.net.set_peer_addr()
        rig.start_daemon()
        if https:
            use_tls(rig, https)
        time.sleep(settle)  # past the start-up work and the lamp test: the daemon is idle
        pid = rig.daemon.pid
        ours = status_kb(pid), smaps_by_object(pid), rollup_kb(pid)
        after_job = print_job(rig, job_mib, settle) if job_mib else None
        return ours, (anchor_kb(rig) if https and anchor else None), after_job
    finally:
        rig.close()


def print_job(rig, mib, settle):
    """VmRSS (kB) once a raw job of `mib` MiB has gone to the USB printer and the daemon has
    been idle for a while (at most `settle` seconds, 3 at least)."""
    from harness import DEVICE_ADDR, wait_for

    client = os.path.join(os.environ["PS_BENCH_BIN"], "bench_raw_client")
    start = rig.sim.command(f"{PRINTER} state")["printed"]
    rig.net.peer_run([client, "send", DEVICE_ADDR, "9100", str(mib << 20)], timeout=300)
    wait_for(lambda: rig.sim.command(f"{PRINTER} state")["printed"] - start >= mib << 20, 120,
             "the job printed")
    capture = rig.root / "sim" / (PRINTER.replace("/", "_") + ".out")
    if capture.exists():
        os.truncate(capture, 0)  # the printed job, not needed
    time.sleep(max(3.0, min(settle, 5.0)))
    return status_kb(rig.daemon.pid)["VmRSS"], smaps_by_object(rig.daemon.pid)


def anchor_kb(rig):
    """(VmRSS, Pss) of openssl s_server with the device's key and certificate, idle after one
    HTTPS fetch."""
    from harness import DEVICE_ADDR, wait_for

    port = 4433
    anchor = subprocess.Popen(
        ["ip", "netns", "exec", rig.net.device, "openssl", "s_server", "-quiet", "-www",
         "-accept", f"{DEVICE_ADDR}:{port}", "-key", str(rig.path("/etc/certs/cert_pkey.pem")),
         "-cert", str(rig.path("/etc/certs/cert_srv.pem"))],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        fetch = ["curl", "-sk", "-o", "/dev/null", "-w", "%{http_code}",
                 f"https://{DEVICE_ADDR}:{port}/"]
        wait_for(lambda: rig.net.peer_run(fetch, check=False).stdout == "200", 30,
                 "openssl s_server answers")
        return status_kb(anchor.pid)["VmRSS"], rollup_kb(anchor.pid)["Pss"]
    finally:
        anchor.terminate()
        anchor.wait(10)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--daemon", help="the daemon binary (default: the build's)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=15.0, help="seconds before measuring")
    parser.add_argument("--https", type=int, default=8, help="HTTPS fetches first (0: none)")
    parser.add_argument("--job-mib", type=int, default=256,
                        help="MiB of the USB job after the idle figure (0: none)")
    parser.add_argument("--baseline", help="the previous release's printserverd, measured in "
                        "every run beside ours")
    parser.add_argument("--json", help="write the goal rows (bench/run_all.py) to this file")
    args = smoke.parse(parser, runs=1, settle=1.0, https=1, job_mib=1)
    goal_rows.end_on_sigterm()
    build = os.path.abspath(args.build)
    daemon = os.path.abspath(args.daemon or os.path.join(build, "printserverd"))
    os.environ.setdefault("PS_DEVSIM", os.path.join(build, "tools", "devsim", "devsim"))
    os.environ.setdefault("PS_BENCH_BIN", os.path.join(build, "bench"))

    build_commit.print_builds(daemon, args.baseline)
    both, baseline = [], []
    for n in range(args.runs):
        if args.baseline and n % 2 == 1:
            baseline.append(measure(args.settle, args.https, args.job_mib,
                                    os.path.abspath(args.baseline), anchor=False))
        both.append(measure(args.settle, args.https, args.job_mib, daemon))
        if args.baseline and n % 2 == 0:
            baseline.append(measure(args.settle, args.https, args.job_mib,
                                    os.path.abspath(args.baseline), anchor=False))
    os.environ["PS_DAEMON"] = daemon
    runs = [ours for ours, _, _ in both]
    med = lambda values: statistics.median(values)
    status = {k: med([r[0].get(k, 0) for r in runs]) for k in runs[0][0]}
    names = sorted({n for r in runs for n in r[1]})
    per = {n: {f: med([r[1].get(n, {}).get(f, 0) for r in runs]) for f in FIELDS} for n in names}

    tls_use = f"after {args.https} HTTPS fetches" if args.https else "TLS unused"
    print(f"idle_rss: {os.environ['PS_DAEMON']}, {tls_use}, medians of {args.runs} runs")
    print("  " + "  ".join(f"{k} {status[k]:.0f} kB" for k in
                           ("VmRSS", "RssAnon", "RssFile", "VmHWM") if k in status))
    print(f"  {'mapped object':32} {'Rss':>7} {'Pss':>7} {'PrivDirty':>9} {'SharedClean':>11} (kB)")
    for name in sorted(per, key=lambda n: -per[n]["Rss"]):
        v = per[name]
        if v["Rss"] == 0:
            continue
        print(f"  {name[:32]:32} {v['Rss']:7.0f} {v['Pss']:7.0f} {v['Private_Dirty']:9.0f} "
              f"{v['Shared_Clean']:11.0f}")
    tls = {f: sum(per[n][f] for n in per if is_tls_library(n)) for f in FIELDS}
    print(f"  libcrypto+libssl: Rss {tls['Rss']:.0f} kB ({tls['Rss'] / status['VmRSS'] * 100:.0f}% "
          f"of VmRSS), of it private dirty {tls['Private_Dirty']:.0f} kB, Pss {tls['Pss']:.0f} kB")
    pss = sum(v["Pss"] for v in per.values())
    private = sum(v["Private_Dirty"] + v["Private_Clean"] for v in per.values())
    print(f"  Pss {pss:.0f} kB (shared library pages divided among the processes mapping them),"
          f" private {private:.0f} kB")
    # Anonymous memory: the bss, task stacks and malloc's mappings (the libraries' small bss too).
    own_names = (os.path.basename(os.environ["PS_DAEMON"]), "[heap]", "[anonymous]", "[stack]")
    own = sum(v["Rss"] for n, v in per.items() if n in own_names)
    print(f"  the daemon's own part (its binary's mappings, heap, anonymous memory, stack):"
          f" Rss {own:.0f} kB; the shared libraries the rest")
    rollup_pss = med([r[2]["Pss"] for r in runs])
    print(f"  Pss from smaps_rollup {rollup_pss:.0f} kB")
    anchor = (med([a[0] for _, a, _ in both]), med([a[1] for _, a, _ in both])) if args.https \
        else None
    after_job = med([j[0] for _, _, j in both]) if args.job_mib else None
    if after_job is not None:
        print(f"  after a {args.job_mib} MiB USB job: VmRSS {after_job:.0f} kB, "
              f"{after_job - status['VmRSS']:+.0f} kB against idle before it "
              f"(goal <= +{JOB_GROWTH_KB} kB)")
        grown = {n: med([j[1].get(n, {}).get("Rss", 0) - r[1].get(n, {}).get("Rss", 0)
                         for r, _, j in both]) for n in names}
        print("  grown by the job (Rss kB): " + ", ".join(
            f"{n} {v:+.0f}" for n, v in sorted(grown.items(), key=lambda i: -i[1]) if v >= 12))
    if anchor:
        print(f"  openssl s_server idle after one HTTPS fetch: VmRSS {anchor[0]:.0f} kB,"
              f" Pss {anchor[1]:.0f} kB")
    previous = baseline_rows(args, both, baseline, tls_use) if baseline else []
    verdict = "met" if status["VmRSS"] <= GOAL_KB else "NOT met"
    print(f"  goal VmRSS <= {GOAL_KB} kB: {verdict} ({status['VmRSS']:.0f} kB; the goal uses"
          " VmRSS: on the board no other process shares the TLS libraries' pages)")
    name = "s_server" if anchor else None
    rows = [
        goal_rows.row(f"idle VmRSS kB, {tls_use}", status["VmRSS"], name,
                      anchor and anchor[0], ("ours", "<=", GOAL_KB)),
        goal_rows.row(f"idle Pss kB, {tls_use}", rollup_pss, name, anchor and anchor[1],
                      note="shared library pages divided among the processes mapping them"),
        goal_rows.row("idle, the daemon's own part (binary, heap, anonymous, stack), kB", own,
                      None, None)] + ([
        goal_rows.row(f"idle VmRSS kB after a {args.job_mib} MiB USB job", after_job,
                      "idle before it", status["VmRSS"],
                      ("ours", "<=", status["VmRSS"] + JOB_GROWTH_KB),
                      note=f"goal: at most {JOB_GROWTH_KB} kB above the idle figure")]
        if after_job is not None else []) + previous
    goal_rows.write(args.json, "idle_rss", rows)
    smoke.check_rows(args, rows)


def baseline_rows(args, both, baseline, tls_use):
    """Prints the previous release's figures beside ours, run by run, and returns their goal rows:
    ours no higher, idle and after the job."""
    print(f"  previous release {os.path.abspath(args.baseline)}, in the same runs:")
    figures = [(f"idle VmRSS kB, {tls_use}", lambda r: r[0][0]["VmRSS"])]
    if args.job_mib:
        figures.append((f"VmRSS kB after a {args.job_mib} MiB USB job", lambda r: r[2][0]))
    rows = []
    for figure, value in figures:
        ours = [value(r) for r in both]
        theirs = [value(r) for r in baseline]
        mine, prev = statistics.median(ours), statistics.median(theirs)
        print(f"    {figure}: ours {mine:.0f} ({min(ours)} to {max(ours)}), previous release "
              f"{prev:.0f} ({min(theirs)} to {max(theirs)}), {mine - prev:+.0f} kB "
              f"({'met' if mine <= prev else 'NOT met'}: ours no higher)")
        rows.append(goal_rows.row(f"{figure}, against the previous release", mine,
                                  "previous release", prev, ("ratio", "<=", 1.0)))
    names = {n for r in both + baseline for n in r[0][1]}
    rss = lambda runs, n: statistics.median([r[0][1].get(n, {}).get("Rss", 0) for r in runs])
    apart = {n: rss(both, n) - rss(baseline, n) for n in names}
    listed = ", ".join(f"{n} {v:+.0f}" for n, v in sorted(apart.items(), key=lambda i: -abs(i[1]))
                       if abs(v) >= 8)
    print("    idle Rss of ours against the previous release's, by mapped object (kB): "
          + (listed or "none apart by 8 kB or more"))
    return rows


if __name__ == "__main__":
    main()
