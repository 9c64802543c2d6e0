"""The responder's port from its start. With the USB port empty the device looks for its
printer's model for a while before it probes its names (board time on devsim's clock, frozen
but for the moves here). A query meanwhile is never refused: an ICMP port unreachable would end
dig at once with "connection refused". It goes unanswered until the names are probed, and dig,
asking again as it does, then gets its answer."""
import subprocess

import pytest

from avahi_peer import PARAMS, PRODUCT, PRINTER, add_multicast_routes
from harness import DEVICE_ADDR, Rig, wait_for, write_params
from mdns_capture import query_code

QUERY = "_http._tcp.local"  # the service a device without a printer offers


@pytest.fixture(scope="module")
def starting():
    rig = Rig(PRODUCT, ["--usb-printers", "1"], freeze_clock=True)
    try:
        rig.sim.command(f"{PRINTER} unplug")  # no model to learn: the look takes its full time
        rig.net.set_peer_addr()
        add_multicast_routes(rig)
        write_params(rig, PARAMS)
        rig.start_daemon()
        yield rig
    finally:
        rig.close()


def unicast_query(rig):
    """A PTR query from a connected socket in the peer namespace to the device's port 5353:
    "refused" when an ICMP port unreachable came back, "silent" without a reply in a second,
    else "answered"."""
    code = query_code(QUERY, 12) + f"""
s.connect(("{DEVICE_ADDR}", 5353))
s.settimeout(1)
s.send(q)
try:
    s.recv(9000)
    print("answered")
except ConnectionRefusedError:
    print("refused")
except TimeoutError:
    print("silent")
"""
    return rig.net.peer_run(["/usr/bin/python3", "-c", code]).stdout.strip()


def test_a_query_before_the_names_are_probed_is_not_refused_and_dig_then_gets_its_answer(
        starting, request):
    rig = starting
    request.node.ps_rigs = [rig]
    rig.wait_serving()
    # The clock stands still: the device is still looking for the model, its names unprobed.
    assert unicast_query(rig) == "silent"
    dig = rig.net.peer_popen(["dig", "-p", "5353", f"@{DEVICE_ADDR}", QUERY, "PTR", "+notcp",
                              "+tries=8", "+time=1", "+short"], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
    try:
        rig.fast_forward(lambda: dig.poll() is not None, timeout=30, what="dig's answer")
    finally:
        if dig.poll() is None:
            dig.kill()
    out = dig.communicate()[0]
    assert dig.returncode == 0 and "._http._tcp.local." in out, out
