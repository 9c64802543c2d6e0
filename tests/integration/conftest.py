"""pytest fixtures of the integration harness (see harness.py)."""
import os
import random
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Rig, changed_settings, put_back_settings, stored_settings,  # noqa: E402
                     wait_for)
from raw_print import PtyPrinter  # noqa: E402


def _rig_factory(rigs):
    """make(product="usb1", devsim_args=(), freeze_clock=False, printer=None) -> Rig with root,
    namespaces and devsim running, kept in `rigs` for the teardown. printer="pty" (or
    "packet": the pty in packet mode, see PtyPrinter, or a PtyPrinter subclass) puts the serial
    printer on ttyS1 as rig.printer; it goes away before the rig."""
    def make(product="usb1", devsim_args=(), freeze_clock=False, printer=None):
        rig = Rig(product, devsim_args, freeze_clock)
        rigs.append(rig)
        if isinstance(printer, type) and issubclass(printer, PtyPrinter):
            rig.printer = printer(rig.path("/dev/ttyS1"))
        elif printer:
            assert printer in ("pty", "packet"), printer
            rig.printer = PtyPrinter(rig.path("/dev/ttyS1"), packet=printer == "packet")
        return rig
    return make


def _close_rigs(rigs):
    for rig in rigs:
        printer = getattr(rig, "printer", None)
        if printer:
            printer.close()
        rig.close()


@pytest.fixture
def make_rig(request):
    """Factory (see _rig_factory): rigs for one test; call rig.start_daemon(...) to start the
    daemon. All are torn down after the test; on failure the daemon's and devsim's output is
    printed."""
    rigs = []
    request.node.ps_rigs = rigs
    yield _rig_factory(rigs)
    _close_rigs(rigs)


@pytest.fixture(scope="module")
def make_module_rig():
    """Factory (see _rig_factory): rigs that the tests of one module share, torn down after the
    module's last test. A per-test fixture puts them in request.node.ps_rigs (see `shared`)."""
    rigs = []
    yield _rig_factory(rigs)
    _close_rigs(rigs)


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


@pytest.fixture(autouse=True)
def shared_rigs_serving():
    """Before each test, a rig of its module (every rig alive now: a test's own come later)
    whose daemon an earlier test ended is started again as it was."""
    for rig in list(Rig.live):
        rig.serve_again()


@pytest.fixture
def settings_put_back(shared_settings_kept):
    """For a test that stores settings on its module's shared device where no client takes
    them back as they were (a whole new file, a setting that restarts the device): after the
    test, each rig of the module gets its stored settings back as the test found them
    (put_back_settings: a restart where they differ), before shared_settings_kept compares
    them with the same record."""
    yield
    for rig, settings in shared_settings_kept:
        if rig in Rig.live:
            put_back_settings(rig, settings)


# Stored settings the device writes on its own, whatever a test asked: they are not compared.
# ip_set_by records who set the address last (the panel, a lease, ZeroConf): a test that
# moves the address and puts it back leaves the device's record of who did it, which no
# client sets. The runs of every module showed no other.
DEVICE_OWN_SETTINGS = ("ip_set_by",)

# How long a difference may take to go: a setting put back as the test ends (a restart, a
# form answered before its file is written) reaches the file a moment later.
SETTINGS_SETTLE = 5.0


@pytest.fixture(autouse=True)
def shared_settings_kept(shared_rigs_serving):
    """After each test, the stored settings ("/etc/params.dat") of every rig of its module are
    as they were before it (DEVICE_OWN_SETTINGS aside): a test that changes one puts it back,
    or it fails naming each setting that differs, its value before and after. Yields the
    record of them before the test, [(rig, settings)]."""
    before = [(rig, stored_settings(rig.root)) for rig in Rig.live]
    yield before
    differing = []
    for rig, settings in before:
        if rig not in Rig.live:
            continue  # closed by the test: nothing shared is left of it
        try:
            wait_for(lambda: not changed_settings(settings, stored_settings(rig.root),
                                                  DEVICE_OWN_SETTINGS),
                     SETTINGS_SETTLE, "stored settings put back")
        except TimeoutError:
            changes = changed_settings(settings, stored_settings(rig.root), DEVICE_OWN_SETTINGS)
            differing += [f"  {name}: {old!r} before, {new!r} after ({rig.root})"
                          for name, old, new in changes]
    if differing:
        pytest.fail("the test left stored settings of its module's shared device changed "
                    "(None: not stored); put them back as the test ends:\n" +
                    "\n".join(differing), pytrace=False)


def pytest_addoption(parser):
    parser.addoption("--reverse", action="store_true",
                     help="run each module's tests in reverse order (a test must not rely on "
                          "the ones before it)")
    parser.addoption("--shuffle", type=int, metavar="SEED",
                     help="run each module's tests in an order drawn from SEED, the modules in "
                          "theirs (the same SEED gives a module the same order, alone or not)")


def _shuffle_each_module(items, seed):
    """Shuffles the tests of every module among themselves; a module's tests stay together, so
    that its module fixtures still serve them all."""
    modules = {}
    for item in items:
        modules.setdefault(item.nodeid.split("::")[0], []).append(item)
    items[:] = []
    for module, tests in modules.items():
        random.Random(f"{seed} {module}").shuffle(tests)
        items.extend(tests)


def pytest_collection_modifyitems(config, items):
    seed = config.getoption("--shuffle")
    if seed is not None:
        _shuffle_each_module(items, seed)
        reporter = config.pluginmanager.get_plugin("terminalreporter")
        if reporter:
            reporter.write_line(f"each module's tests shuffled with seed {seed} (--shuffle {seed})")
    if config.getoption("--reverse"):
        items.reverse()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """Adds the daemon's and devsim's output to the report of a failed test."""
    outcome = yield
    rep = outcome.get_result()
    if rep.when == "call" and rep.failed:
        for rig in getattr(item, "ps_rigs", []):
            rep.sections.append(("rig output", rig.report()))
