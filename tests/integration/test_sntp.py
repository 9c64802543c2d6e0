"""The time from chronyd in the peer namespace, its server named through dnsmasq by a CNAME:
the time base is set (the status page shows the date in the configured zone) and setting the
wall clock without the right to is logged, never fatal."""
import datetime
import re

from dns_peer import DnsServer, start_device, status_date, status_page_rig
from harness import DEVICE_ADDR, PEER_ADDR


def start_chronyd(rig):
    """chronyd serving its own clock at stratum 8 (never adjusting the host's clock)."""
    work = rig.root / "chrony"  # removed with the root; chronyd stays root (-u root)
    work.mkdir()
    (work / "chrony.conf").write_text(
        f"local stratum 8\nallow 192.0.2.0/24\nbindaddress {PEER_ADDR}\n"
        f"pidfile {work}/chronyd.pid\ncmdport 0\nbindcmdaddress /\n")
    proc = rig.net.peer_popen(["chronyd", "-d", "-x", "-u", "root", "-f", str(work / "chrony.conf")],
                              stdout=(work / "out").open("w"), stderr=(work / "err").open("w"))
    return proc


def test_time_base_from_chronyd_through_a_cname(make_rig):
    rig = status_page_rig(make_rig)
    dns = DnsServer(rig)
    start_chronyd(rig)
    daemon = start_device(rig, {"sntp": "on", "sntp_server": "clock.example",
                                "time_zone": "JST", "sntp_update": "64"})
    dns.wait_log(rf"query\[A\] clock\.example from {DEVICE_ADDR}")
    # An accepted answer sets the time base and tries the wall clock, which is refused here.
    daemon.wait_output("settimeofday: Operation not permitted", 15, stream="stderr")
    date = status_date(rig)
    match = re.fullmatch(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\+0900 JST", date)
    assert match, date
    shown = datetime.datetime.fromisoformat(match.group(1))
    tokyo = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=9)
    assert abs((tokyo.replace(tzinfo=None) - shown).total_seconds()) < 120, (date, tokyo)
    # Answered: the next request waits sntp_update seconds, so one query was enough.
    assert len(dns.matching(r"query\[A\] clock\.example")) == 1
    assert daemon.running()
