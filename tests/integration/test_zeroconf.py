"""Link-local addressing: with no stored address and ZeroConf on, the device claims the first
169.254 candidate its MAC gives (reachable from a peer with a link-local address of its own),
the same one after a restart, answers mDNS on it once claimed, and gives way to a peer that
already holds a candidate by taking the next one."""
import re
import socket
import struct
import subprocess

import pytest

from harness import Rig, stored_settings, wait_for, write_params
from link_local import candidates, padded, set_by_zeroconf

PRODUCT = "usb304"
PRINTER = "bus/usb/001/002"
PRINTER_ID = "MFG:Acme;MDL:SimPrinter 100;CMD:PCL,PDF;CLS:PRINTER;"
HOST = "NP1U.local"
DEVICE_MAC = "02:9a:c3:f0:81:fe"  # bytes of 0x80 and above count negative in the derivation
PEER_LINK_LOCAL = "169.254.200.1"
PARAMS = {"ip_addr": "0.0.0.0", "ip_zconf": "on", "ip_dhcp": "off", "ip_bootp": "off",
          "bonjour": "on"}
CLAIM_TIMEOUT = 30.0
FIRST, SECOND = candidates(DEVICE_MAC, 2)


def device_ipv4(rig):
    out = rig.net.device_run(["ip", "-4", "-o", "addr", "show", "dev", "eth0"]).stdout
    return re.findall(r"inet (\S+)", out)


def ping_from_peer(rig, address):
    return rig.net.peer_run(["ping", "-c", "1", "-W", "1", address], check=False).returncode == 0


def host_address_by_mdns(rig):
    """The A record of the device's host name from a one-shot mDNS query in the peer namespace,
    or None while there is no answer."""
    code = f"""
import socket, struct, sys
q = struct.pack("!6H", 0x55, 0, 1, 0, 0, 0) + b"".join(bytes([len(l)]) + l.encode() for l in {HOST!r}.split(".")) + b"\\0" + struct.pack("!2H", 1, 1)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(1)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("{PEER_LINK_LOCAL}"))
s.sendto(q, ("224.0.0.251", 5353))
data, src = s.recvfrom(9000)
sys.stdout.write(data.hex())
"""
    done = rig.net.peer_run(["/usr/bin/python3", "-c", code], check=False)
    if done.returncode != 0 or not done.stdout:
        return None
    data = bytes.fromhex(done.stdout)
    qd, an = struct.unpack("!2H", data[4:8])
    at = 12
    for _ in range(qd):
        at = skip_name(data, at) + 4
    for _ in range(an):
        at = skip_name(data, at)
        rtype, _, _, rdlen = struct.unpack("!HHIH", data[at:at + 10])
        if rtype == 1:
            return socket.inet_ntoa(data[at + 10:at + 14])
        at += 10 + rdlen
    return None


def skip_name(data, at):
    """The offset after a (possibly compressed) name."""
    while data[at]:
        if data[at] >= 0xC0:
            return at + 2
        at += data[at] + 1
    return at + 1


@pytest.fixture(scope="module")
def rig():
    rig = Rig(PRODUCT, ["--usb-printers", "1"])
    try:
        rig.sim.command(f"{PRINTER} id {PRINTER_ID}")
        for cmd in (["ip", "link", "set", "eth0", "down"],
                    ["ip", "link", "set", "eth0", "address", DEVICE_MAC],
                    ["ip", "link", "set", "eth0", "up"]):
            rig.net.device_run(cmd)
        rig.net.set_peer_addr(PEER_LINK_LOCAL, 16)
        rig.net.peer_run(["ip", "route", "add", "224.0.0.0/4", "dev", rig.net.peer_if])
        write_params(rig, PARAMS)
        rig.start_daemon()
        first_claimed(rig)
        yield rig
    finally:
        rig.close()


def restart_with_no_address(rig):
    rig.daemon.close()
    rig.net.device_run(["ip", "addr", "flush", "dev", "eth0"])
    write_params(rig, PARAMS)
    rig.start_daemon()


def first_claimed(rig):
    """Waits until the device has claimed the first candidate and stored it: the state every
    test of the module starts from."""
    rig.daemon.wait_output(set_by_zeroconf(FIRST, 1), CLAIM_TIMEOUT)
    wait_for(lambda: stored_settings(rig.root).get("ip_addr") == FIRST, CLAIM_TIMEOUT,
             "the first candidate stored")
    wait_for(lambda: device_ipv4(rig) == [f"{FIRST}/16"], CLAIM_TIMEOUT, "the candidate on eth0")


def test_first_candidate_is_claimed_and_reachable(rig):
    rig.daemon.wait_output(set_by_zeroconf(FIRST, 1), CLAIM_TIMEOUT)
    wait_for(lambda: device_ipv4(rig) == [f"{FIRST}/16"], CLAIM_TIMEOUT, "the candidate on eth0")
    wait_for(lambda: ping_from_peer(rig, FIRST), CLAIM_TIMEOUT, "ping from the peer")
    pages = []

    def page_served():
        pages.append(subprocess.run(["ip", "netns", "exec", rig.net.peer, "curl", "-s", "-m",
                                     "5", "-o", "/dev/null", "-w", "%{http_code}",
                                     f"http://{FIRST}/"], capture_output=True, text=True))
        return pages[-1].returncode != 7  # refused: the services take up the new address
    # The web service listens on the claimed address a moment after it answers pings.
    wait_for(page_served, CLAIM_TIMEOUT, "the web service at the claimed address")
    assert pages[-1].stdout in ("200", "401"), pages[-1]
    routes = rig.net.device_run(["ip", "-4", "route", "show", "default"]).stdout
    assert "dev eth0" in routes, routes


def test_responder_answers_with_the_claimed_address(rig):
    assert wait_for(lambda: host_address_by_mdns(rig), CLAIM_TIMEOUT, "mDNS answer") == FIRST


def test_same_address_after_a_restart(rig):
    restart_with_no_address(rig)
    rig.daemon.wait_output(set_by_zeroconf(FIRST, 1), CLAIM_TIMEOUT)
    wait_for(lambda: ping_from_peer(rig, FIRST), CLAIM_TIMEOUT, "ping from the peer")
    assert SECOND not in rig.daemon.stdout().replace(padded(SECOND), SECOND)


def test_candidate_held_by_the_peer_gives_way_to_the_next(rig):
    rig.net.set_peer_addr(FIRST, 16)  # the peer's kernel answers probes for it
    try:
        restart_with_no_address(rig)
        rig.daemon.wait_output(set_by_zeroconf(SECOND, 1), CLAIM_TIMEOUT)
        wait_for(lambda: device_ipv4(rig) == [f"{SECOND}/16"], CLAIM_TIMEOUT, "the next on eth0")
        wait_for(lambda: ping_from_peer(rig, SECOND), CLAIM_TIMEOUT, "ping from the peer")
        assert wait_for(lambda: host_address_by_mdns(rig), CLAIM_TIMEOUT, "mDNS") == SECOND
    finally:
        rig.net.peer_run(["ip", "addr", "del", f"{FIRST}/16", "dev", rig.net.peer_if])
        # Back on the first candidate, which the other tests expect (and the stored address).
        restart_with_no_address(rig)
        first_claimed(rig)
