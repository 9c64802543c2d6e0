"""The log file named with -o: created with mode 0640 whatever the umask of the starter."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import daemon_path  # noqa: E402


def test_log_file_is_created_with_mode_0640(make_rig):
    rig = make_rig()
    log = rig.root / "out" / "daemon.log"
    # Started with umask 0: the file's mode comes from the daemon alone.
    rig.start_daemon(args=["-o", str(log)],
                     command=["/bin/sh", "-c", 'umask 0; exec "$0" "$@"', daemon_path()])
    assert oct(log.stat().st_mode & 0o777) == "0o640"
