"""The harness finds sanitizer reports of the daemon: a UBSan finding on standard error (the
process ends with the sanitizer's exit status), an AddressSanitizer report file, and a report of
a daemon that was started again afterwards. A stand-in shell command plays the daemon."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import SANITIZER_EXIT, SanitizerReport  # noqa: E402

UBSAN_LINE = "src/x.cpp:3:5: runtime error: load of misaligned address"


def stand_in(script):
    return ["/bin/sh", "-c", script]


def test_ubsan_finding_ends_the_daemon_and_fails_the_test(make_rig):
    rig = make_rig()
    daemon = rig.start_daemon(wait=None,
                              command=stand_in(f"echo '{UBSAN_LINE}' >&2; exit {SANITIZER_EXIT}"))
    with pytest.raises(SanitizerReport, match="misaligned address"):
        daemon.wait_exit(10)
    with pytest.raises(SanitizerReport, match="misaligned address"):
        rig.close()


def test_start_up_ended_by_a_sanitizer_is_reported_as_such(make_rig):
    rig = make_rig()
    with pytest.raises(SanitizerReport, match="misaligned address"):
        rig.start_daemon(command=stand_in(f"echo '{UBSAN_LINE}' >&2; exit {SANITIZER_EXIT}"))
    with pytest.raises(SanitizerReport):
        rig.close()


def test_report_file_fails_the_test_at_teardown(make_rig):
    rig = make_rig()
    report = "==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x1"
    daemon = rig.start_daemon(wait=None, command=stand_in(
        f"echo '{report}' > \"$DEVICE_ROOT/out/sanitizer-daemon.$$\"; exit 1"))
    assert daemon.wait_exit(10) == 1
    with pytest.raises(SanitizerReport, match="heap-use-after-free"):
        rig.close()


def test_report_of_an_earlier_daemon_survives_its_restart(make_rig):
    rig = make_rig()
    first = rig.start_daemon(wait=None, command=stand_in(f"echo '{UBSAN_LINE}' >&2; exit 1"))
    assert first.wait_exit(10) == 1
    second = rig.start_daemon(wait=None, command=stand_in("exit 1"))
    assert second.wait_exit(10) == 1
    assert "runtime error" not in second.stderr()
    with pytest.raises(SanitizerReport, match=f"pid {first.pid}"):
        rig.close()


def test_clean_run_passes(make_rig):
    rig = make_rig()
    daemon = rig.start_daemon(wait=None, command=stand_in("echo 'nothing wrong' >&2; exit 1"))
    assert daemon.wait_exit(10) == 1
    rig.close()
