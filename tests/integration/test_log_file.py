"""The log file named with -o: created with mode 0640 whatever the umask of the starter, and
holding every message the daemon writes on standard output and standard error once the
command line has been read (they keep going to both streams as well)."""
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import daemon_path  # noqa: E402

BANNER = "#################### S T A R T ###################"


def test_log_file_has_mode_0640_and_every_message_after_the_command_line(make_rig):
    rig = make_rig()
    log = rig.root / "out" / "daemon.log"
    # Started with umask 0: the file's mode comes from the daemon alone.
    daemon = rig.start_daemon(args=["-o", str(log)],
                              command=["/bin/sh", "-c", 'umask 0; exec "$0" "$@"', daemon_path()])
    assert oct(log.stat().st_mode & 0o777) == "0o640"
    rig.wait_output("Active Interface eth0")
    daemon.send_signal(signal.SIGINT)
    assert daemon.wait_exit(20) == 1

    logged = log.read_text(errors="replace").splitlines()
    out = daemon.stdout().splitlines()
    err = daemon.stderr().splitlines()
    # The banner comes before the command line is read: from there on standard output counts.
    after_banner = out[out.index(BANNER) + 1:]
    assert "Active Interface eth0" in logged
    assert "###### SIGINT ########" in logged  # written by the signal handler
    # Nothing lost, nothing added: the log is the two streams interleaved, each in its order.
    assert sorted(logged) == sorted(after_banner + err)
    assert [line for line in logged if line in set(err)] == err
