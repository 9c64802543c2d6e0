"""The DHCP client checks an offered address with ARP before it takes it: dnsmasq in the peer
namespace offers an address the peer itself holds; the device declines it and takes the next
address dnsmasq offers."""
import re
import subprocess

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
