#!/usr/bin/python3
"""Resident memory of an idle daemon: VmRSS and its parts from /proc/PID/status, then Rss, Pss
and private dirty memory per mapped file from /proc/PID/smaps (the heap, stacks and anonymous
memory apart), with the share of libcrypto and libssl called out: they are mapped at start even
when nothing uses them yet. Goal: VmRSS at most 5 MB (5000 kB) with TLS linked.
Shared clean pages of a library are counted in every process that maps it (Rss) but shared with
the others (Pss); private dirty pages (relocations, .data, .bss) are the process's own.
Run as root after a build: /usr/bin/python3 bench/idle_rss.py [--build build] [--runs 5]
[--daemon PATH] (another daemon binary, e.g. one linked with other flags)."""
import argparse
import os
import statistics
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "integration"))

GOAL_KB = 5000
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


def measure(settle):
    from harness import Rig

    rig = Rig("usb1")
    try:
        rig.start_daemon()
        time.sleep(settle)  # past the start-up work and the lamp test: the daemon is idle
        pid = rig.daemon.pid
        return status_kb(pid), smaps_by_object(pid)
    finally:
        rig.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--daemon", help="the daemon binary (default: the build's)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=15.0, help="seconds before measuring")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    os.environ["PS_DAEMON"] = os.path.abspath(args.daemon or os.path.join(build, "printserverd"))
    os.environ.setdefault("PS_DEVSIM", os.path.join(build, "tools", "devsim", "devsim"))

    runs = [measure(args.settle) for _ in range(args.runs)]
    med = lambda values: statistics.median(values)
    status = {k: med([r[0].get(k, 0) for r in runs]) for k in runs[0][0]}
    names = sorted({n for r in runs for n in r[1]})
    per = {n: {f: med([r[1].get(n, {}).get(f, 0) for r in runs]) for f in FIELDS} for n in names}

    print(f"idle_rss: {os.environ['PS_DAEMON']}, medians of {args.runs} runs")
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
    verdict = "met" if status["VmRSS"] <= GOAL_KB else "NOT met"
    print(f"  goal VmRSS <= {GOAL_KB} kB: {verdict} ({status['VmRSS']:.0f} kB)")


if __name__ == "__main__":
    main()
