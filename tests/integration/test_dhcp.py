"""DHCP client of the daemon against real servers in the peer namespace: dnsmasq (lease,
stored server values, renewal, link flap) and a scripted server (bad replies, lease loss)."""
import re
import subprocess
import sys
import threading

from harness import wait_for, write_params
from link_local import candidates, set_by_zeroconf

BRINGUP_TIMEOUT = 30.0
CONFIGURED = "192.0.2.200"
LEASED = "192.0.2.50"
SERVER = "192.0.2.2"
LEASED_PADDED = "192.000.002.050"


def device_ipv4(rig):
    out = rig.net.device_run(["ip", "-4", "-o", "addr", "show", "dev", "eth0"]).stdout
    return re.findall(r"inet (\S+)", out)


def stored(rig):
    """The records of "/etc/params.dat" as a dict (the last record of a name wins)."""
    data = rig.path("/etc/params.dat").read_bytes().split(b"\xff", 1)[0].split(b"\0")
    return {data[i].decode(errors="replace"): data[i + 1].decode(errors="replace")
            for i in range(0, len(data) - 1, 2)}


def start_dhcp_device(rig, server_addressed=False, time_settings=None):
    """The device with DHCP on; its time server and offset are `time_settings` (none: empty)."""
    write_params(rig, {"ip_addr": CONFIGURED, "ip_mask": "255.255.255.0", "ip_set_by": "7",
                       "ip_dhcp": "on", "ip_bootp": "off", "dns": "on",
                       **(time_settings or {"sntp_server": ""})})
    if not server_addressed:
        rig.net.set_peer_addr(SERVER)
    return rig.start_daemon()


def start_dnsmasq(rig, log):
    lease_file = rig.path("/tmp/dnsmasq.leases")
    return rig.net.peer_popen(
        ["dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--port=0", "--interface=peer0",
         "--bind-interfaces", f"--dhcp-range={LEASED},{LEASED},255.255.255.0,2m",
         f"--dhcp-leasefile={lease_file}", f"--pid-file={rig.path('/tmp/dnsmasq.pid')}",
         "--log-facility=-", "--log-dhcp",
         f"--dhcp-option=option:router,{SERVER}", f"--dhcp-option=option:dns-server,{SERVER}",
         "--dhcp-option=option:domain-name,lab.example",
         f"--dhcp-option=option:ntp-server,{SERVER}",
         "--dhcp-option=option:T1,3s", "--dhcp-option=option:T2,100s"],
        stdout=log, stderr=subprocess.STDOUT)


def test_lease_from_dnsmasq_is_applied_stored_renewed_and_restarted_by_link(make_rig):
    rig = make_rig()
    log_path = rig.path("/out/dnsmasq.log")
    # dnsmasq serves the range of the address its interface has when it starts.
    rig.net.set_peer_addr(SERVER)
    with open(log_path, "w") as log:
        start_dnsmasq(rig, log)
    daemon = start_dhcp_device(rig, server_addressed=True)
    # A DISCOVER sent before dnsmasq listens is lost and only a later try gets the lease: on a
    # loaded machine that can take longer than the bring-up bound (the wait ends on the line).
    try:
        daemon.wait_output(f"ip_setaddr({LEASED_PADDED}) by:assigned via DHCP store:0\n",
                           2 * BRINGUP_TIMEOUT)
    except TimeoutError:
        print("--- dnsmasq log\n" + log_path.read_text(errors="replace"))
        raise
    wait_for(lambda: device_ipv4(rig) == [f"{LEASED}/24"], 10, "leased address on eth0")
    wait_for(lambda: f"default via {SERVER}" in
             rig.net.device_run(["ip", "-4", "route", "show", "default"]).stdout, 10, "gateway")
    values = wait_for(lambda: (lambda v: v if v.get("sntp_server") else None)(stored(rig)), 10,
                      "stored server values")
    assert values["dns_primary"] == SERVER
    assert values["dns_domain"] == "lab.example"
    assert values["sntp_server"] == SERVER
    assert values["ip_bootp_addr"] == LEASED
    assert values["ip_addr"] == CONFIGURED  # the lease is applied, not stored as the address
    resolv = rig.path("/var/resolv.conf").read_text()
    assert f"nameserver {SERVER}" in resolv and "domain lab.example" in resolv

    def count(text):
        return log_path.read_text(errors="replace").count(text)

    # T1 of 3 s: the renewal goes to the server and keeps the address.
    wait_for(lambda: count(f"DHCPACK(peer0) {LEASED}") >= 2, 15, "renewal acknowledged")
    assert daemon.stdout().count("by:assigned via DHCP") == 1
    assert device_ipv4(rig) == [f"{LEASED}/24"]
    # A link flap sends the client back to DISCOVER.
    discovers = count("DHCPDISCOVER(peer0)")
    rig.net.peer_run(["ip", "link", "set", "peer0", "down"])
    daemon.wait_output("NOT-RUNNING", 10)
    rig.net.peer_run(["ip", "link", "set", "peer0", "up"])
    wait_for(lambda: count("DHCPDISCOVER(peer0)") > discovers, 20, "DISCOVER after the flap")
    wait_for(lambda: count(f"DHCPACK(peer0) {LEASED}") >= 3, 20, "lease after the flap")
    assert daemon.running()
    # The stop ends the client without touching the sockets it closed.
    assert rig.stop_daemon() == 1
    assert "clr_readfds" not in daemon.stderr() and "dhcp send" not in daemon.stderr()


# A DHCP server in a few lines: answers DISCOVER first with malformed offers of 192.0.2.51,
# then with a sound offer of 192.0.2.50; acknowledges the first REQUEST (with the address
# requested) with a 4 s lease (T1 2 s, T2 3 s), a time server and a time offset of 10 hours,
# and then goes silent.
SCRIPTED_SERVER = r'''
import socket, struct, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, b"peer0")
s.bind(("", 67))
print("ready", flush=True)
acked = False
def reply(req, mtype, options=b"", yiaddr=b"\xc0\x00\x02\x32", end=True):
    m = bytearray(240)
    m[0:4] = b"\x02\x01\x06\x00"
    m[4:8] = req[4:8]
    m[16:20] = yiaddr
    m[28:44] = req[28:44]
    m[236:240] = b"\x63\x82\x53\x63"
    body = bytes(m) + bytes([53, 1, mtype, 54, 4, 192, 0, 2, 2]) + options
    return body + (b"\xff" if end else b"")
def send(data):
    s.sendto(data, ("255.255.255.255", 68))
while True:
    req, peer = s.recvfrom(2048)
    opts = req[240:]
    mtype = 0
    requested = b"\xc0\x00\x02\x32"
    i = 0
    while i + 1 < len(opts) and opts[i] != 255:
        if opts[i] == 0:
            i += 1
            continue
        if opts[i] == 53:
            mtype = opts[i + 2]
        if opts[i] == 50:
            requested = opts[i + 2:i + 6]
        i += 2 + opts[i + 1]
    ciaddr = socket.inet_ntoa(req[12:16])
    print(f"got {mtype} ciaddr {ciaddr} from {peer[0]}", flush=True)
    if mtype == 1:
        bad = b"\xc0\x00\x02\x33"  # offered only by the malformed replies
        send(reply(req, 2, yiaddr=bad)[:200])                          # shorter than BOOTP
        send(reply(req, 2, bytes([6, 250, 1, 2, 3, 4]), bad, end=False))  # option past the end
        send(reply(req, 2, bytes([12]), bad, end=False))               # code without length
        send(reply(req, 2, bytes([1, 4, 255, 255, 255, 0, 51, 4, 0, 0, 0, 4])))
    elif mtype == 3 and not acked:
        acked = True
        send(reply(req, 5, bytes([1, 4, 255, 255, 255, 0, 51, 4, 0, 0, 0, 4,
                                  58, 4, 0, 0, 0, 2, 59, 4, 0, 0, 0, 3,
                                  42, 4, 192, 0, 2, 2, 2, 4, 0, 0, 0x8c, 0xa0]), requested))
'''


def test_bad_replies_ignored_and_lease_lost_at_its_end(make_rig):
    rig = make_rig()
    server = rig.net.peer_popen([sys.executable, "-c", SCRIPTED_SERVER],
                                stdout=subprocess.PIPE, text=True)
    assert server.stdout.readline().strip() == "ready"
    lines = []

    def read_lines():
        for line in server.stdout:
            lines.append(line)

    threading.Thread(target=read_lines, daemon=True).start()

    def server_said(text):
        return lambda: any(text in line for line in list(lines))

    configured_time = {"sntp_server": "clock.example", "sntp_tzone": "3"}
    daemon = start_dhcp_device(rig, time_settings=configured_time)
    mac = rig.net.device_run(["cat", "/sys/class/net/eth0/address"]).stdout.strip()
    # The peer holds the first link-local candidate: the fallback address is probed too.
    first, second = candidates(mac, 2)
    rig.net.set_peer_addr(first, 16)
    # The malformed offers are dropped; the offer that follows them is taken.
    daemon.wait_output(f"ip_setaddr({LEASED_PADDED}) by:assigned via DHCP store:0\n",
                       BRINGUP_TIMEOUT)
    assert "192.000.002.051" not in daemon.stdout()
    # The acknowledgement's time server and offset were taken before its address was set: the
    # configured ones stay.
    time_values = {name: stored(rig).get(name) for name in configured_time}
    assert time_values == configured_time
    # Renewal at T1 by unicast from the leased address, rebinding at T2 by broadcast.
    wait_for(server_said(f"got 3 ciaddr {LEASED} from {LEASED}"), 10, "unicast renewal")
    wait_for(server_said(f"got 3 ciaddr {LEASED} from 0.0.0.0"), 10, "rebinding broadcast")
    # No answer: at the end of the lease the device goes to a link-local address, and moves
    # on from the candidate the peer answers for.
    daemon.wait_output(set_by_zeroconf(second, 1), 10)
    assert set_by_zeroconf(first, 1) in daemon.stdout()
    wait_for(lambda: f"{second}/16" in device_ipv4(rig), 10, "link-local address on eth0")
    assert mac and daemon.running()
