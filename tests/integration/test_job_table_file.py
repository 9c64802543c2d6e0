"""Raw jobs when the job table file "/var/JobList.1" cannot be written: every job still prints
whole, and the daemon says so once, not once per job or per save."""
import os

import pytest

from raw_print import send, start

JOB_FILE = "/var/JobList.1"


def make_directory(path):
    path.mkdir()


def make_dangling_link(path):
    os.symlink(path.parent / "missing" / "JobList.1", path)


@pytest.mark.parametrize("obstacle", [make_directory, make_dangling_link])
def test_jobs_print_when_the_job_table_cannot_be_written(make_rig, obstacle):
    rig = make_rig(product="serial1", printer="pty")
    printer = rig.printer
    obstacle(rig.path(JOB_FILE))
    daemon = start(rig)
    expected = b""
    for n in range(3):
        job = f"job {n}\n".encode() * 50
        send(rig, job)
        expected += job
        assert printer.wait_printed(expected) == expected
    daemon.send_signal(2)
    assert daemon.wait_exit(20) == 1  # the last save fails too: no second message
    messages = [line for line in daemon.stderr().splitlines() if JOB_FILE in line]
    assert len(messages) == 1, messages
    assert os.path.lexists(rig.path(JOB_FILE))  # left as it was
