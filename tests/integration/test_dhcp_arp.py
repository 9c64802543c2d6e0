"""The DHCP client checks an offered address with ARP before it takes it: dnsmasq in the peer
namespace offers an address the peer itself holds; the device declines it and takes the next
address dnsmasq offers; a scripted server that offers the held address again and again gets
one DECLINE per ten-second pause."""
import re
import select
import subprocess
import time

from harness import wait_for, write_params

BRINGUP_TIMEOUT = 30.0
CONFIGURED = "192.0.2.200"
SERVER = "192.0.2.2"
HELD = "192.0.2.50"  # reserved for the device by dnsmasq, but the peer holds it
FREE = "192.0.2.51"
FREE_PADDED = "192.000.002.051"


def device_mac(rig):
    out = rig.net.device_run(["ip", "-o", "link", "show", "dev", "eth0"]).stdout
    return re.search(r"link/ether (\S+)", out).group(1)


def device_ipv4(rig):
    out = rig.net.device_run(["ip", "-4", "-o", "addr", "show", "dev", "eth0"]).stdout
    return re.findall(r"inet (\S+)", out)


def test_offered_address_held_by_another_host_is_declined(make_rig):
    rig = make_rig()
    rig.net.set_peer_addr(SERVER)
    rig.net.set_peer_addr(HELD)
    log_path = rig.path("/out/dnsmasq.log")
    log_path.parent.mkdir(parents=True, exist_ok=True)
    with open(log_path, "w") as log:
        rig.net.peer_popen(
            ["dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--port=0", "--interface=peer0",
             "--bind-interfaces", "--no-ping", f"--dhcp-range={FREE},{FREE},255.255.255.0,2m",
             f"--dhcp-host={device_mac(rig)},{HELD}",
             f"--dhcp-leasefile={rig.path('/tmp/dnsmasq.leases')}",
             f"--pid-file={rig.path('/tmp/dnsmasq.pid')}", "--log-facility=-", "--log-dhcp"],
            stdout=log, stderr=subprocess.STDOUT)
    write_params(rig, {"ip_addr": CONFIGURED, "ip_mask": "255.255.255.0", "ip_set_by": "7",
                       "ip_dhcp": "on", "ip_bootp": "off"})
    daemon = rig.start_daemon()

    def logged(text):
        return text in log_path.read_text(errors="replace")

    wait_for(lambda: logged(f"DHCPACK(peer0) {HELD}"), BRINGUP_TIMEOUT, "the held address acked")
    wait_for(lambda: logged(f"DHCPDECLINE(peer0) {HELD}"), 10, "the held address declined")
    daemon.wait_output(f"ip_setaddr({FREE_PADDED}) by:assigned via DHCP store:0\n",
                       BRINGUP_TIMEOUT)
    wait_for(lambda: device_ipv4(rig) == [f"{FREE}/24"], 10, "the free address on eth0")
    assert "192.000.002.050" not in daemon.stdout()  # the held address was never set


# Runs in the peer namespace: a DHCP server that offers and acknowledges argv[1] to everyone,
# from argv[2] on interface argv[3], and prints "decline <seconds>" for each DECLINE.
STUBBORN_SERVER = r"""
import socket, struct, sys, time
offered, server, ifname = socket.inet_aton(sys.argv[1]), socket.inet_aton(sys.argv[2]), sys.argv[3]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, ifname.encode())
s.bind(("", 67))
print("ready", flush=True)
while True:
    data = s.recv(2048)
    if len(data) < 244 or data[236:240] != b"\x63\x82\x53\x63":
        continue
    options, at, kind = data[240:], 0, 0
    while at + 1 < len(options) and options[at] != 255:
        if options[at] == 53:
            kind = options[at + 2]
        at += 2 + options[at + 1] if options[at] else 1
    if kind == 4:
        print("decline %.3f" % time.monotonic(), flush=True)
        continue
    answer = {1: 2, 3: 5}.get(kind)
    if not answer:
        continue
    reply = bytearray(240)
    reply[0:4] = b"\x02\x01\x06\x00"
    reply[4:8] = data[4:8]
    reply[10:12] = data[10:12]
    reply[16:20] = offered
    reply[20:24] = server
    reply[28:44] = data[28:44]
    reply[236:240] = b"\x63\x82\x53\x63"
    reply += bytes([53, 1, answer, 54, 4]) + server + bytes([51, 4]) + struct.pack(">I", 600)
    reply += bytes([1, 4, 255, 255, 255, 0, 255])
    s.sendto(bytes(reply), ("255.255.255.255", 68))
"""


def test_server_offering_a_held_address_again_gets_one_decline_per_pause(make_rig):
    """A server that offers the held address again and again: after each DECLINE the device
    waits ten seconds before it asks again, and says once that the address is held."""
    rig = make_rig()
    rig.net.set_peer_addr(SERVER)
    rig.net.set_peer_addr(HELD)
    server = rig.net.peer_popen(["/usr/bin/python3", "-c", STUBBORN_SERVER, HELD, SERVER,
                                 rig.net.peer_if], stdout=subprocess.PIPE, text=True)
    assert server.stdout.readline().strip() == "ready"
    write_params(rig, {"ip_addr": CONFIGURED, "ip_mask": "255.255.255.0", "ip_set_by": "7",
                       "ip_dhcp": "on", "ip_bootp": "off"})
    daemon = rig.start_daemon()
    declines = []
    deadline = time.monotonic() + BRINGUP_TIMEOUT + 15
    while len(declines) < 2 and time.monotonic() < deadline:
        ready, _, _ = select.select([server.stdout], [], [], deadline - time.monotonic())
        line = server.stdout.readline() if ready else ""
        if line.startswith("decline "):
            declines.append(float(line.split()[1]))
    assert len(declines) == 2, declines
    assert declines[1] - declines[0] >= 10.0, declines
    assert daemon.stdout().count(f"{HELD} is in use by another host") == 1
    assert "192.000.002.050" not in daemon.stdout()
