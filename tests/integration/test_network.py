"""Network bring-up of the daemon in its namespace: stored address, link-local address,
link monitor, -I and bad input."""
import re

from harness import wait_for, write_params
from link_local import candidates, set_by_zeroconf

BRINGUP_TIMEOUT = 30.0


def device_ipv4(rig):
    out = rig.net.device_run(["ip", "-4", "-o", "addr", "show", "dev", "eth0"]).stdout
    return re.findall(r"inet (\S+)", out)


def default_route(rig):
    return rig.net.device_run(["ip", "-4", "route", "show", "default"]).stdout


def link_led_requests(rig):
    """The link LED requests (pattern 0x33 addressed, 0x333 not) the daemon sent."""
    return [r for r in rig.sim.requests("gpio", "GPIO_SET_SIGNALS")
            if r["arg"][1:] in ([0x33, 0xFFFF, 1, 100], [0x333, 0xFFFF, 1, 100])]


def start(rig, args=()):
    daemon = rig.start_daemon(args)
    daemon.wait_output("Active Interface eth0\n", BRINGUP_TIMEOUT)
    return daemon


def test_stored_address_mask_and_gateway(make_rig):
    rig = make_rig()
    write_params(rig, {"ip_addr": "192.0.2.1", "ip_mask": "255.255.255.128",
                       "ip_gate": "192.0.2.100", "ip_set_by": "7", "ip_dhcp": "off",
                       "ip_bootp": "off"})
    rig.net.set_peer_addr()
    daemon = start(rig)
    daemon.wait_output("ip_setaddr(192.000.002.001) by:assigned via parameters file store:1\n",
                       BRINGUP_TIMEOUT)
    wait_for(lambda: "via 192.0.2.100 dev eth0" in default_route(rig), 10, "default route")
    assert device_ipv4(rig) == ["192.0.2.1/25"]
    # The device answers ping from the peer namespace.
    rig.net.peer_run(["ping", "-c", "1", "-W", "2", "192.0.2.1"])
    assert daemon.running()


def test_stored_zero_address_gives_link_local_from_mac(make_rig):
    rig = make_rig()
    write_params(rig, {"ip_addr": "0.0.0.0", "ip_dhcp": "off", "ip_bootp": "off"})
    mac_text = rig.net.device_run(["cat", "/sys/class/net/eth0/address"]).stdout.strip()
    expected = candidates(mac_text, 1)[0]
    daemon = start(rig)
    daemon.wait_output(set_by_zeroconf(expected, 1), BRINGUP_TIMEOUT)
    wait_for(lambda: device_ipv4(rig) == [f"{expected}/16"], 5, "link-local address")
    wait_for(lambda: "default dev eth0" in default_route(rig), 5, "route through the device")
    # The address, mask and gateway 0.0.0.0 were stored.
    wait_for(lambda: b"ip_gate\x000.0.0.0\x00" in rig.path("/etc/params.dat").read_bytes(), 5,
             "stored gateway")


def test_initial_address_option_sets_and_stores(make_rig):
    rig = make_rig()
    write_params(rig, {"ip_dhcp": "off", "ip_bootp": "off"})
    daemon = start(rig, ["-I", "192.0.2.1"])
    daemon.wait_output("ip_setaddr(192.000.002.001) by:assigned via printer panel store:1\n",
                       BRINGUP_TIMEOUT)
    wait_for(lambda: device_ipv4(rig) == ["192.0.2.1/24"], 5, "address from -I")
    wait_for(lambda: b"ip_addr\x00192.0.2.1\x00" in rig.path("/etc/params.dat").read_bytes(), 5,
             "stored address")


def test_link_down_and_up_on_the_peer_end(make_rig):
    rig = make_rig()
    write_params(rig, {"ip_addr": "192.0.2.1", "ip_dhcp": "off", "ip_bootp": "off"})
    daemon = start(rig)
    daemon.wait_output("ip_setaddr(", BRINGUP_TIMEOUT)
    # The LED is set at bring-up, by ip_setaddr, when the monitor starts and on every link
    # change.
    wait_for(lambda: len(link_led_requests(rig)) >= 3, 10, "link monitor start")
    before = len(link_led_requests(rig))
    rig.net.peer_run(["ip", "link", "set", "peer0", "down"])
    daemon.wait_output("msg_handler: RTM_NEWLINK: Link NOT-RUNNING eth0 Up\n", 10)
    wait_for(lambda: len(link_led_requests(rig)) == before + 1, 5, "link change on down")
    rig.net.peer_run(["ip", "link", "set", "peer0", "up"])
    daemon.wait_output("msg_handler: RTM_NEWLINK: Link RUNNING eth0 Up\n", 10)
    wait_for(lambda: len(link_led_requests(rig)) == before + 2, 5, "link change on up")
    assert daemon.running()


def test_netlink_noise_is_no_link_change(make_rig):
    rig = make_rig()
    write_params(rig, {"ip_addr": "192.0.2.1", "ip_dhcp": "off", "ip_bootp": "off"})
    daemon = start(rig)
    wait_for(lambda: len(link_led_requests(rig)) >= 3, BRINGUP_TIMEOUT, "link monitor start")
    before = len(link_led_requests(rig))
    seen = daemon.stdout().count("msg_handler: RTM_NEWLINK")
    rig.net.device_run(["ip", "link", "set", "eth0", "promisc", "on"])
    rig.net.device_run(["ip", "link", "set", "lo", "mtu", "60000"])
    wait_for(lambda: daemon.stdout().count("msg_handler: RTM_NEWLINK") >= seen + 2, 5,
             "netlink messages")
    # One more real change after the noise: exactly one link change is counted for it.
    rig.net.peer_run(["ip", "link", "set", "peer0", "down"])
    daemon.wait_output("Link NOT-RUNNING eth0", 10)
    wait_for(lambda: len(link_led_requests(rig)) >= before + 1, 5, "link change")
    assert len(link_led_requests(rig)) == before + 1
    assert daemon.running()
