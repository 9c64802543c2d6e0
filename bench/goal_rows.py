"""The rows of the goals' table (bench/run_all.py): a bench run with --json PATH writes its goal
figures there, each beside its anchor, as {"bench": name, "rows": [row, ...]}."""
import json
import os
import operator
import signal

# A goal is (what, op, value): what is "ratio" (ours / anchor) or "ours" (the figure itself).
OPS = {">=": operator.ge, "<=": operator.le, "<": operator.lt, ">": operator.gt}


def row(figure, ours, anchor_name, anchor, goal=None, note=""):
    """One figure: ours beside the anchor's (anchor None: no anchor), ratio ours / anchor, the
    goal and whether it is met (None: no goal for this figure). A figure the bench did not get
    (None) has no ratio and meets no goal."""
    ratio = ours / anchor if anchor and ours is not None else None
    met = None
    if goal is not None:
        what, op, value = goal
        subject = ratio if what == "ratio" else ours
        met = subject is not None and OPS[op](subject, value)
    return {"figure": figure, "ours": ours, "anchor_name": anchor_name, "anchor": anchor,
            "ratio": ratio, "goal": goal_text(goal), "met": met, "note": note}


def goal_text(goal):
    if goal is None:
        return ""
    what, op, value = goal
    return f"{op} {value:g}" + ("×" if what == "ratio" else "")


def write(path, bench, rows):
    if path:
        with open(path, "w") as f:
            json.dump({"bench": bench, "rows": rows}, f, indent=1)


def end_on_sigterm():
    """SIGTERM and SIGINT (also when started in the background, where SIGINT comes ignored) end
    the bench like Ctrl-C: through its finally blocks, which end every process and namespace it
    started."""

    def interrupt(signum, frame):
        for sig in (signal.SIGINT, signal.SIGTERM):
            signal.signal(sig, signal.SIG_IGN)  # one clean-up, not interrupted again
        raise KeyboardInterrupt

    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, interrupt)


def _cores():
    """The server, first client and printer cores: the first three this process may use (fewer:
    the printer shares the client's, and with one core all share it); then the cores left for
    more clients and for job senders, in order."""
    allowed = sorted(os.sched_getaffinity(0))
    pick = lambda k: allowed[min(k, len(allowed) - 1)]
    return (pick(0), pick(1), pick(2) if len(allowed) > 2 else pick(1), allowed[3:])


# Every server under test (ours and the anchor) runs on SERVER_CPU, every client on CLIENT_CPU,
# so that a ratio compares the servers on one core each and no server floats to a free core;
# devsim, the simulated printer, on PRINTER_CPU, so that it does not pace the clients. A bench
# that needs more than one client core to fill a server's core takes SPARE_CPUS in order.
SERVER_CPU, CLIENT_CPU, PRINTER_CPU, SPARE_CPUS = _cores()


def client_cpus(count):
    """`count` client cores: CLIENT_CPU and the spare ones after it (fewer when there are not
    that many), and the core left after them for job senders (CLIENT_CPU when none is left)."""
    cores = [CLIENT_CPU, *SPARE_CPUS][:max(1, count)]
    rest = SPARE_CPUS[len(cores) - 1:]
    return cores, rest[0] if rest else CLIENT_CPU


def cpu_seconds(pid, children=False):
    """User and system time of a process (every thread), with its reaped children's with
    `children`; 0 for a process that is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    ticks = int(fields[11]) + int(fields[12])
    if children:
        ticks += int(fields[13]) + int(fields[14])
    return ticks / os.sysconf("SC_CLK_TCK")


def pin(pid, cpu=SERVER_CPU):
    """Pins a running process, every thread it has now, to one core; the threads and children
    it makes later inherit it."""
    try:
        threads = [int(t) for t in os.listdir(f"/proc/{pid}/task")]
    except FileNotFoundError:
        threads = [pid]
    for tid in threads:
        try:
            os.sched_setaffinity(tid, {cpu})
        except ProcessLookupError:
            pass  # a thread that ended meanwhile


def pinned(cmd, cpu=CLIENT_CPU):
    """A command line run on one core (a client's, by default)."""
    return ["taskset", "-c", str(cpu), *cmd]


def children_of(pid):
    """The ids of a process's direct children."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    return found


def written(pids):
    """Bytes written by the processes and their children, reaped or running (/proc/<pid>/io)."""
    total = 0
    for pid in [*pids, *(c for p in pids for c in children_of(p))]:
        try:
            with open(f"/proc/{pid}/io") as f:
                total += int(next(line for line in f if line.startswith("wchar:")).split()[1])
        except (OSError, StopIteration):
            pass  # a job child that ended meanwhile
    return total
