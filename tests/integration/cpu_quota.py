"""A daemon slowed as on a slower board: a cgroup v1 CPU quota of a group of its own, holding
only the daemon's process, for the time of a `with`; the group is removed afterwards."""
import contextlib
import os
from pathlib import Path

import pytest

CPU_CGROUP = Path("/sys/fs/cgroup/cpu")
PERIOD_US = 100_000


def writable():
    return (CPU_CGROUP / "cgroup.procs").exists() and os.access(CPU_CGROUP, os.W_OK)


def own_group(pid):
    """The cpu cgroup `pid` is in now, as /proc names it ("/" for the root)."""
    for line in Path(f"/proc/{pid}/cgroup").read_text().splitlines():
        _, controllers, path = line.split(":", 2)
        if "cpu" in controllers.split(","):
            return path
    return "/"


@contextlib.contextmanager
def cpu_quota(pid, percent):
    """The process `pid` (all of its threads) gets `percent` of one core while inside; skips the
    test when cgroup v1's cpu controller cannot be written here."""
    if not writable():
        pytest.skip("cgroup v1 cpu controller not writable")
    home = CPU_CGROUP / own_group(pid).lstrip("/")
    group = CPU_CGROUP / f"ps-quota-{os.getpid()}-{pid}"
    group.mkdir()
    try:
        (group / "cpu.cfs_period_us").write_text(str(PERIOD_US))
        (group / "cpu.cfs_quota_us").write_text(str(int(PERIOD_US * percent / 100)))
        (group / "cgroup.procs").write_text(str(pid))
        yield
    finally:
        # Back to the group it came from, so that the empty group can go.
        with contextlib.suppress(ProcessLookupError, OSError):
            (home / "cgroup.procs").write_text(str(pid))
        group.rmdir()
