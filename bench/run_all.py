#!/usr/bin/python3
"""Every performance goal's bench in one run, and one table: figure, ours, anchor, ratio (ours /
anchor), goal, met. The benches run one after the other, each with --json into the output
directory; their own full reports go to a log each beside it, and the table to table.md there
(markdown, for a closing note).

  raw printing vs p910nd      bench/vs_p910nd.py            one job MB/s and CPU s/GiB, 8 jobs
                                                            on 8 serial ports, first byte; the
                                                            USB print path against p910nd into
                                                            /dev/null (the goal) and into a file
  TLS vs openssl s_server     bench/tls_bench.py            full handshakes/s, CPU per handshake
  web vs lighttpd             bench/web_wrk.py              home and status page idle, while 8
                                                            raw jobs stream, while a USB job prints
  SNMP vs snmpd               bench/snmp_walk.py            GETNEXT, same subtree, 1 / 8 walkers
  IPP vs ippeveprinter        bench/ipp_vs_ippeveprinter.py small Print-Jobs per second
  idle memory vs s_server     bench/idle_rss.py             VmRSS (the goal) and Pss, TLS in use;
                                                            VmRSS after a 256 MiB USB job

Every server under test, ours and the anchor, runs pinned to one core (the first this process
may use), every client to the next, devsim to the third (bench/goal_rows.py); the web bench's
second client core and its job senders take the fourth and fifth, so pin run_all to at least
five cores (taskset -c 0-4) for web rows at the servers' capacity.
Run as root after the optimised build (tools/build-and-test's build/):
  /usr/bin/python3 bench/run_all.py [--build build] [--quick | --smoke] [--out DIR]
  [--only NAME,...] [--baseline PREVIOUS_PRINTSERVERD] (the previous release's build, for the
  IPP jobs' and the idle memory's goals)
--quick: small sizes and 3 rounds (a few minutes); without it each bench's own defaults (5 or
more alternating rounds, 1 GiB raw jobs; about 25 minutes). --smoke: each bench's --smoke, one
tiny round whose figures it checks, without --baseline (the build's check that every bench
still runs, through ctest, label bench); a bench's log is shown when it fails or gave no rows.
Ctrl-C or SIGTERM ends the running bench through its own clean-up (every process and namespace
it started, by pid); a bench that fails leaves its rows out of the table, is named under it, and
the exit status is 1."""
import argparse
import json
import os
import signal
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import build_commit  # noqa: E402

# (name, script, arguments of the full run, arguments of --quick)
BENCHES = (
    ("vs_p910nd", "vs_p910nd.py", ["--sinks", "pty,null,file"],
     ["--runs", "3", "--pty-mib", "128", "--mib", "256", "--jobs", "10", "--sinks", "pty,null,file"]),
    ("tls_bench", "tls_bench.py", [],
     ["--rounds", "3", "--round-seconds", "1", "--seconds", "2"]),
    ("web_wrk", "web_wrk.py", [], ["--rounds", "3", "--seconds", "1"]),
    ("snmp_walk", "snmp_walk.py", [], ["--rounds", "3", "--requests", "4000"]),
    ("ipp_vs_ippeveprinter", "ipp_vs_ippeveprinter.py", [],
     ["--runs", "6", "--jobs", "400", "--mib", "10"]),
    ("idle_rss", "idle_rss.py", [], ["--runs", "3", "--settle", "10"]),
)
# How long a bench may take for its clean-up after it was interrupted.
CLEANUP_SECONDS = 120


class Interrupted(Exception):
    """SIGINT or SIGTERM: the running bench is asked to end, and run_all waits for its clean-up."""


def run_bench(script, args, log_path):
    """Runs one bench in a session of its own (a Ctrl-C at the terminal reaches it once, from
    here); returns its exit status."""
    with open(log_path, "w") as log:
        proc = subprocess.Popen(["/usr/bin/python3", os.path.join(here, script), *args],
                                stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            return proc.wait()
        except Interrupted:
            proc.send_signal(signal.SIGINT)  # its finally blocks end what it started
            try:
                proc.wait(CLEANUP_SECONDS)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            raise


def number(value):
    if value is None:
        return "—"
    if abs(value) >= 100:
        return f"{value:,.0f}"
    return f"{value:.2f}" if abs(value) < 10 else f"{value:.1f}"


def table(rows):
    lines = ["| figure | ours | anchor | ratio | goal | met |", "|---|---|---|---|---|---|"]
    for r in rows:
        anchor = f"{r['anchor_name']} {number(r['anchor'])}" if r["anchor_name"] else "—"
        ratio = f"{r['ratio']:.2f}" if r["ratio"] is not None else "—"
        met = {True: "met", False: "NOT met", None: "—"}[r["met"]]
        lines.append(f"| {r['figure']} | {number(r['ours'])} | {anchor} | {ratio} | "
                     f"{r['goal'] or '—'} | {met} |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--quick", action="store_true", help="small sizes, 3 rounds")
    parser.add_argument("--smoke", action="store_true", help="one tiny round of each bench, "
                        "its figures checked")
    parser.add_argument("--out", help="directory of the logs and table.md "
                        "(default: BUILD/bench-results/<time>)")
    parser.add_argument("--only", help="comma-separated bench names (default: all)")
    parser.add_argument("--baseline", help="the previous release's printserverd: the IPP and "
                        "memory benches measure it in their rounds too, for their goals")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    stamp = time.strftime("%Y%m%d-%H%M%S", time.gmtime())
    out = os.path.abspath(args.out or os.path.join(build, "bench-results", stamp))
    os.makedirs(out, exist_ok=True)
    only = set(args.only.split(",")) if args.only else None

    def interrupt(signum, frame):
        for sig in (signal.SIGINT, signal.SIGTERM):
            signal.signal(sig, signal.SIG_IGN)  # the bench's clean-up is not cut short
        raise Interrupted

    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, interrupt)
    rows, failed, started = [], [], time.monotonic()
    mode = "smoke" if args.smoke else "quick" if args.quick else "full"
    for name, script, full, quick in BENCHES:
        if only and name not in only:
            continue
        result = os.path.join(out, name + ".json")
        log = os.path.join(out, name + ".log")
        if os.path.exists(result):
            os.unlink(result)
        bench_args = ["--build", build, "--json", result,
                      *(["--smoke"] if args.smoke else quick if args.quick else full)]
        if args.baseline and not args.smoke and name in ("ipp_vs_ippeveprinter", "idle_rss"):
            bench_args += ["--baseline", os.path.abspath(args.baseline)]
        print(f"run_all: {name} ({mode}) ... ", end="", flush=True)
        t0 = time.monotonic()
        try:
            status = run_bench(script, bench_args, log)
        except Interrupted:
            print("interrupted")
            sys.exit(130)
        got = []
        if status == 0 and os.path.exists(result):
            with open(result) as f:
                got = json.load(f)["rows"]
        if status == 0 and os.path.exists(result) and (got or not args.smoke):
            rows.extend(got)
            print(f"{time.monotonic() - t0:.0f} s")
        else:
            failed.append(name)
            print(f"FAILED (status {status}, {len(got)} rows, see {log})")
            if args.smoke:
                with open(log) as f:
                    print(f.read(), flush=True)
    text = table(rows)
    when = time.strftime("%Y-%m-%d %H:%M", time.gmtime())
    builds = f"printserverd {build_commit.commit_of(os.path.join(build, 'printserverd'))}"
    if args.baseline and not args.smoke:
        builds += f", previous release {build_commit.commit_of(args.baseline)}"
    head = (f"All goals' benches in one run ({mode}, {when} UTC, "
            f"{(time.monotonic() - started) / 60:.0f} min, load {os.getloadavg()[0]:.1f} at the"
            f" end; {builds}); ratio = ours / anchor.")
    notes = [f"- {r['figure']}: {r['note']}" for r in rows if r["note"]]
    if failed:
        notes.append("- failed (no rows): " + ", ".join(failed))
    report = "\n\n".join(part for part in (head, text, "\n".join(notes)) if part) + "\n"
    with open(os.path.join(out, "table.md"), "w") as f:
        f.write(report)
    print("\n" + report + f"\n(table and the benches' logs: {out})")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
