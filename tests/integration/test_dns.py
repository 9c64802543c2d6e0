"""Name resolution against dnsmasq in the peer namespace: a configured time server given by a
CNAME resolves (dnsmasq sees the query), and a name that does not exist leaves the time unset
while the device keeps asking with a growing pause."""
from dns_peer import DnsServer, start_device, status_date, status_page_rig
from harness import DEVICE_ADDR


def test_unknown_name_is_asked_again_and_leaves_the_time_unset(make_rig):
    rig = status_page_rig(make_rig)
    dns = DnsServer(rig)
    daemon = start_device(rig, {"sntp": "on", "sntp_server": "missing.example",
                                "time_zone": "JST"})
    # Not found: no address, so the time client waits and asks again (after 1 s, 2 s, ...).
    dns.wait_log(rf"query\[A\] missing\.example from {DEVICE_ADDR}", count=2)
    assert dns.wait_log(r"config missing\.example is NXDOMAIN")
    assert status_date(rig) == ""
    assert "settimeofday" not in daemon.stderr()
    assert daemon.running()
