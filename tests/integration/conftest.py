"""pytest fixtures of the integration harness (see harness.py)."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Rig  # noqa: E402


@pytest.fixture
def make_rig(request):
    """Factory: make_rig(product="usb1", devsim_args=(), freeze_clock=False) -> Rig with root, namespaces and
    devsim running; call rig.start_daemon(...) to start the daemon. All are torn down after
    the test; on failure the daemon's and devsim's output is printed."""
    rigs = []
    request.node.ps_rigs = rigs

    def make(product="usb1", devsim_args=(), freeze_clock=False):
        rig = Rig(product, devsim_args, freeze_clock)
        rigs.append(rig)
        return rig

    yield make
    for rig in rigs:
        rig.close()


@pytest.fixture
def rig(make_rig):
    """A rig with the daemon started (no arguments) and up: the board mode has reached devsim."""
    r = make_rig()
    r.start_daemon()
    return r


@pytest.fixture
def shared(rig, request):
    """The module's one rig (a module fixture `rig` of the test's module) for one test, with its
    output in the report of a failure."""
    request.node.ps_rigs = [rig]
    return rig


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """Adds the daemon's and devsim's output to the report of a failed test."""
    outcome = yield
    rep = outcome.get_result()
    if rep.when == "call" and rep.failed:
        for rig in getattr(item, "ps_rigs", []):
            rep.sections.append(("rig output", rig.report()))
