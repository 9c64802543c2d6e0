"""Job ids across restarts: three jobs, an orderly restart (SIGINT), three more, a crash
(SIGKILL): after the start that follows the crash no job gets an id that was given out before,
although the crashed run never saved its table; the jobs saved before it keep theirs."""
import signal

from raw_print import history, restart, send, start, stop_and_read_jobs


def print_jobs(rig, names):
    for name in names:
        data = f"job {name}\n".encode()
        base = len(rig.printer.printed())
        send(rig, data)
        rig.printer.wait_printed(b"x" * (base + len(data)), what=f"job {name} printed")


def test_ids_given_before_a_crash_are_never_given_again(make_rig):
    rig = make_rig(product="serial1", printer="pty")
    daemon = start(rig)
    print_jobs(rig, ["1", "2", "3"])
    daemon.send_signal(signal.SIGINT)
    assert daemon.wait_exit(20) == 1

    daemon = restart(rig)
    print_jobs(rig, ["4", "5", "6"])
    daemon.send_signal(signal.SIGKILL)
    assert daemon.wait_exit(20) == -signal.SIGKILL

    daemon = restart(rig)
    print_jobs(rig, ["7", "8", "9"])
    jobs = history(stop_and_read_jobs(rig, daemon))
    ids = [j["id"] for j in jobs]
    assert ids[:3] == [1, 2, 3]
    after = ids[3:]
    assert len(after) == 3 and len(set(after)) == 3
    assert min(after) > 6, f"ids given again after the crash: {after}"
