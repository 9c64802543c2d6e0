"""IEEE 1284.4 to a printer behind a USB-to-parallel cable on a board that reaches its printer
through one (project 298): when the printer leaves the session (Exit), the port waits for the
cable to be ready again before it connects and starts a fresh session (devsim's cable passes
the printer's IEEE 1284.4 packets on its one setting). One daemon serves the module; its waits
pass on devsim's clock."""
import pytest

from dot4_echo import PRINTER_COMMANDS, connects
from dot4_hp import INIT, inits, printer_side, start_with_hp_printer
from usb_rig import PRINTER, sim

EXIT, EXIT_REPLY = next(c[1:3] for c in PRINTER_COMMANDS if c[0] == "exit")


def log(rig, start=0):
    return rig.sim.log(PRINTER, start)


@pytest.fixture(scope="module")
def cable_rig():
    rig = start_with_hp_printer("usb298", "0x067B 0x0901")
    try:
        rig.fast_forward(lambda: inits(rig) >= 1 and connects(rig) >= 1, timeout=60,
                         what="session connected")
        yield rig
    finally:
        rig.close()


def test_exit_waits_for_the_cable_before_a_fresh_session(cable_rig, request):
    rig = cable_rig
    request.node.ps_rigs = [rig]
    before, connected = inits(rig), connects(rig)
    printer = printer_side(rig)
    # The printer restarts after its Exit: the cable reports it busy until it is back.
    sim(rig, "cable status 0x80 0 0 0")
    earlier = log(rig)
    mark = len(earlier)
    held = {e.get("session") for e in earlier}
    printer.command(EXIT, EXIT_REPLY)

    # The port lets the printer go (waiting while it still answers), then opens the cable
    # afresh and asks its status again and again until the printer is back.
    def waiting_for_the_cable():
        fresh = [e for e in log(rig, mark)
                 if e.get("req") == "CABLE_STATUS" and e.get("session") not in held]
        return len(fresh) >= 4

    rig.fast_forward(waiting_for_the_cable, timeout=60, what="the connect waiting for the cable")
    assert inits(rig) == before
    ready_at = rig.sim.clock()
    sim(rig, "cable status 0 0 0 0")
    rig.fast_forward(lambda: inits(rig) > before and connects(rig) > connected, timeout=60,
                     what="a fresh session")
    fresh_init = next(e for e in log(rig, mark)
                      if e["op"] == "dot4" and e.get("dir") == "in" and e.get("hex") == INIT)
    assert fresh_init["t"] >= ready_at
