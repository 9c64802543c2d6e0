"""An idle device whose USB port has no printer: once its names are announced the responder is
quiet. Looking for the missing printer every few seconds changes no name, so no goodbye, probe or
announcement follows it (every browser on the network would see the device leave and come
back). Board time runs on devsim's clock."""
import struct

import pytest

from avahi_peer import PARAMS, PRODUCT, add_multicast_routes
from harness import Rig, wait_for, write_params
from mdns_capture import Capture, is_probe

HUB = "bus/usb/001/001"
PRINTER = "bus/usb/001/002"
QUIET_TICKS = 2000  # 20 s of board time
LOOKS = 2  # the missing printer is looked for every few seconds


@pytest.fixture(scope="module")
def idle():
    rig = Rig(PRODUCT, ["--usb-printers", "1"], freeze_clock=True)
    try:
        rig.sim.command(f"{PRINTER} unplug")  # the root hub's port stays empty
        rig.net.set_peer_addr()
        add_multicast_routes(rig)
        write_params(rig, PARAMS)
        capture = Capture(rig)
        rig.daemon = rig.start_daemon()
        yield rig, capture
    finally:
        rig.close()


def announced(capture):
    """True once two responses followed the last probe: the names are announced."""
    responses = 0
    for _, data in capture.from_device():
        if is_probe(data):
            responses = 0
        elif struct.unpack("!H", data[2:4])[0] & 0x8000:
            responses += 1
    return responses >= 2


def looks(rig, since):
    """How often the port daemon opened the root hub to look for a printer since log index
    `since`."""
    entries = rig.sim.command(f"log {HUB} {since}")["entries"]
    return sum(1 for e in entries if e.get("op") == "open")


def test_no_multicast_while_the_port_stays_empty(idle, request):
    rig, capture = idle
    request.node.ps_rigs = [rig]
    rig.fast_forward(lambda: announced(capture), what="names announced")
    sent = len(capture.from_device())
    start = rig.sim.clock()
    since = rig.sim.log_end(HUB)
    rig.fast_forward(lambda: rig.sim.clock() >= start + QUIET_TICKS and looks(rig, since) >= LOOKS,
                     timeout=60, what="20 s of board time with the port looked at")
    quiet = capture.from_device()[sent:]
    assert quiet == [], [data.hex() for _, data in quiet]
