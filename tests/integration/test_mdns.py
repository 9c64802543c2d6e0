"""The mDNS/DNS-SD responder against avahi in the peer namespace: avahi-browse finds every
printer service with its TXT keys, the names are announced twice a second apart, a one-shot
query (our own or dig's) gets a unicast reply with the records' classes and TTLs, and SIGINT
sends goodbye records with TTL 0."""
import signal
import socket
import struct
import subprocess
import threading

import pytest

from avahi_peer import Avahi, printer_rig, unescape
from harness import DEVICE_ADDR, PEER_ADDR, wait_for
from mdns_capture import Capture, is_probe, query_code
from snmp_tools import value_of

SERVICES = ("_ipp._tcp", "_ipps._tcp", "_printer._tcp", "_pdl-datastream._tcp", "_http._tcp")
INSTANCE = "SimPrinter 100@NP1U"

@pytest.fixture(scope="module")
def device():
    rig = printer_rig({})
    avahi = None
    try:
        avahi = Avahi(rig)
        capture = Capture(rig)
        rig.start_daemon()
        yield rig, avahi, capture
    finally:
        if avahi:
            avahi.close()
        rig.close()


def test_avahi_browse_finds_every_printer_service(device):
    rig, avahi, _ = device
    for service in SERVICES:
        found = wait_for(lambda: avahi.browse(service).get(INSTANCE), 30, f"{service} resolved")
        host, address, port, txt = found
        assert host == "NP1U.local" and address == DEVICE_ADDR, found
        expected_port = {"_ipp._tcp": 631, "_ipps._tcp": 443, "_printer._tcp": 515,
                         "_pdl-datastream._tcp": 9100, "_http._tcp": 80}[service]
        assert port == expected_port, (service, found)
        if service == "_http._tcp":
            continue
        for key in ('"txtvers=1"', '"pdl=application/pdf"', '"Transparent=T"', '"Binary=T"',
                    '"adminurl=http://NP1U.local."', '"usb_MDL=SimPrinter 100"'):
            assert key in txt, (service, txt)
        priority = {"_printer._tcp": 10, "_pdl-datastream._tcp": 20, "_ipp._tcp": 30,
                    "_ipps._tcp": 40}[service]
        assert f'"priority={priority}"' in txt, txt
    _, _, _, ipp_txt = avahi.browse("_ipp._tcp")[INSTANCE]
    assert '"rp=ipp/lp1"' in ipp_txt



def test_snmp_shows_the_name_announced_for_the_port(device):
    rig, avahi, _ = device
    wait_for(lambda: avahi.browse("_ipp._tcp").get(INSTANCE), 30, "instance resolved")
    # pp1_rdzv_currname
    assert value_of(rig, ".1.3.6.1.4.1.9157.2.6.2.1.3.1") == f'STRING: "{INSTANCE}"'


def read_name(data, at):
    labels, end = [], None
    while data[at]:
        if data[at] >= 0xC0:
            end = end or at + 2
            at = (data[at] & 0x3F) << 8 | data[at + 1]
            continue
        labels.append(data[at + 1:at + 1 + data[at]].decode())
        at += 1 + data[at]
    return ".".join(labels), end or at + 1


def one_shot_query(rig, name, qtype=12):
    """A PTR query from an ephemeral port in the peer namespace; the parsed reply."""
    code = query_code(name, qtype) + f"""
s.settimeout(3)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("{PEER_ADDR}"))
s.sendto(q, ("224.0.0.251", 5353))
data, src = s.recvfrom(9000)
sys.stdout.write(src[0] + " " + data.hex())
"""
    out = rig.net.peer_run(["/usr/bin/python3", "-c", code]).stdout.split()
    return out[0], bytes.fromhex(out[1])


def parse(data):
    ident, flags, qd, an, ns, ar = struct.unpack("!6H", data[:12])
    at = 12
    for _ in range(qd):
        _, at = read_name(data, at)
        at += 4
    records = []
    for _ in range(an + ns + ar):
        name, at = read_name(data, at)
        rtype, rclass, ttl, rdlen = struct.unpack("!HHIH", data[at:at + 10])
        records.append((name, rtype, rclass, ttl, data[at + 10:at + 10 + rdlen]))
        at += 10 + rdlen
    return ident, flags, records


def test_one_shot_query_gets_a_unicast_reply(device):
    rig, avahi, _ = device
    wait_for(lambda: avahi.browse("_ipp._tcp").get(INSTANCE), 30, "announced")
    source, data = one_shot_query(rig, "_ipp._tcp.local")
    assert source == DEVICE_ADDR
    ident, flags, records = parse(data)
    assert ident == 0x77 and flags & 0x8400 == 0x8400
    by_type = {r[1]: r for r in records}
    ptr, srv, a = by_type[12], by_type[33], by_type[1]
    assert ptr[0] == "_ipp._tcp.local" and ptr[2:4] == (1, 7200)
    assert srv[0] == f"{INSTANCE}._ipp._tcp.local" and srv[2:4] == (1, 60)  # no cache-flush bit
    assert struct.unpack("!HHH", srv[4][:6]) == (0, 0, 631)
    assert a[0] == "NP1U.local" and a[2:4] == (1, 60) and socket.inet_ntoa(a[4]) == DEVICE_ADDR
    assert 16 in by_type  # the TXT as an additional record


def is_announcement(data):
    """A response without questions or additional records that gives the _ipp PTR as an
    answer (a reply to a query carries the instance's SRV and TXT as additional records)."""
    _, flags, qd, an, _, ar = struct.unpack("!6H", data[:12])
    if not flags & 0x8000 or qd or ar:
        return False
    return any(r[0] == "_ipp._tcp.local" and r[1] == 12 and r[3] == 7200
               for r in parse(data)[2][:an])


def repeated_announcement(capture):
    """The times of two announcements of one probing round (no probe between), or None."""
    first = None
    for at, data in capture.from_device():
        if is_probe(data):
            first = None
        elif is_announcement(data):
            if first is not None:
                return first, at
            first = at
    return None


def test_names_are_announced_twice_a_second_apart(device):
    rig, avahi, capture = device
    first, second = wait_for(lambda: repeated_announcement(capture), 20, "second announcement")
    # A second apart when sent; arrival stamps of a busy peer may shift by a little.
    assert second - first >= 0.5, (first, second)


def test_nothing_is_sent_before_the_address_is_set(device):
    """The responder starts while the address is still being checked: its first probe waits
    for the address, none leaves from 0.0.0.0."""
    rig, avahi, capture = device
    wait_for(lambda: repeated_announcement(capture), 20, "announced")
    assert capture.senders() <= {DEVICE_ADDR, PEER_ADDR}, capture.senders()


def dig(rig, name, qtype):
    """dig's one-shot query to the device's port 5353 over UDP (dig asks ANY over TCP by
    default; mDNS has no TCP): (answers, additional) as (name, ttl, class, type, data)."""
    out = rig.net.peer_run(["dig", "-p", "5353", f"@{DEVICE_ADDR}", name, qtype, "+notcp",
                            "+noall", "+answer", "+additional", "+comments", "+tries=1",
                            "+time=3"]).stdout
    sections, current = {"ANSWER": [], "ADDITIONAL": []}, None
    for line in out.splitlines():
        if line.startswith(";; ") and " SECTION:" in line:
            current = sections.get(line[3:].split()[0])
        elif current is not None and line and not line.startswith(";"):
            f = line.split(None, 4)
            current.append((f[0], int(f[1]), f[2], f[3], f[4] if len(f) > 4 else ""))
    return sections["ANSWER"], sections["ADDITIONAL"]


DIG_INSTANCE = "SimPrinter\\032100@NP1U._ipp._tcp.local."


@pytest.mark.parametrize("name,qtype,answers,additional", [
    ("_ipp._tcp.local.", "PTR", {("PTR", 7200)}, {("SRV", 60), ("TXT", 60), ("A", 60)}),
    ("_ipp._tcp.local.", "ANY", {("PTR", 7200)}, {("SRV", 60), ("TXT", 60), ("A", 60)}),
    (DIG_INSTANCE, "ANY", {("SRV", 60), ("TXT", 60)}, {("A", 60)}),
    ("NP1U.local.", "A", {("A", 60)}, set()),
])
def test_dig_gets_the_records_with_class_in_and_their_ttls(device, name, qtype, answers,
                                                           additional):
    rig, avahi, _ = device
    wait_for(lambda: avahi.browse("_ipp._tcp").get(INSTANCE), 30, "announced")
    answer, extra = dig(rig, name, qtype)
    assert {(r[3], r[1]) for r in answer} == answers, answer
    assert additional <= {(r[3], r[1]) for r in extra}, extra
    for record in answer + extra:  # legacy replies: plain class IN, no cache-flush bit
        assert record[2] == "IN", record
        if record[3] == "SRV":
            assert record[0].replace("\\@", "@") == DIG_INSTANCE, record
            assert record[4].split() == ["0", "0", "631", "NP1U.local."], record
        if record[3] == "PTR":
            assert record[4].replace("\\@", "@") == DIG_INSTANCE, record
        if record[3] == "A":
            assert record[0] == "NP1U.local." and record[4] == DEVICE_ADDR, record


ENUMERATION = "_services._dns-sd._udp.local."
TYPES = {f"{service}.local." for service in SERVICES}


def test_dig_enumerates_the_service_types(device):
    """A one-shot query for the service-type enumeration gets one shared PTR per offered type."""
    rig, avahi, _ = device
    wait_for(lambda: avahi.browse("_ipp._tcp").get(INSTANCE), 30, "announced")
    answer, _ = dig(rig, ENUMERATION, "PTR")
    assert sorted(r[4] for r in answer) == sorted(TYPES), answer
    for record in answer:
        assert record[:4] == (ENUMERATION, 7200, "IN", "PTR"), record


def enumeration_records(data):
    """The enumeration PTRs of a multicast response: (class, ttl, data)."""
    if not struct.unpack("!H", data[2:4])[0] & 0x8000:
        return []
    found = []
    for name, rtype, rclass, ttl, rdata in parse(data)[2]:
        if name == ENUMERATION[:-1] and rtype == 12:
            found.append((rclass, ttl, rdata))
    return found


def test_avahi_browse_all_lists_the_device(device):
    """avahi-browse -a finds the types by the enumeration, then every instance of the device;
    the multicast answers are shared records: class IN without the cache-flush bit."""
    rig, avahi, capture = device
    wait_for(lambda: avahi.browse("_ipp._tcp").get(INSTANCE), 30, "announced")

    def listed():
        out = avahi.run("avahi-browse", "-atpk").stdout  # -k: raw type names
        types = {f[4] for f in (line.split(";") for line in out.splitlines())
                 if f[0] == "+" and len(f) >= 6 and unescape(f[3]) == INSTANCE}
        return types if types >= set(SERVICES) else None
    assert wait_for(listed, 30, "every service type listed by avahi-browse -a") == set(SERVICES)
    answers = [r for _, data in capture.from_device() for r in enumeration_records(data)]
    assert answers, "no multicast enumeration answer"
    assert {(rclass, ttl) for rclass, ttl, _ in answers} == {(1, 7200)}, answers


def test_sigint_sends_goodbye_records(device):
    rig, avahi, _ = device
    wait_for(lambda: avahi.browse("_ipp._tcp").get(INSTANCE), 30, "announced")
    watcher = avahi.popen("avahi-browse", "-p", "_ipp._tcp", stdout=subprocess.PIPE, text=True)
    lines = []

    def read():
        for line in watcher.stdout:
            lines.append(line)
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        wait_for(lambda: any(l.startswith("+") and "SimPrinter" in l for l in lines), 15, "browsing")
        rig.daemon.send_signal(signal.SIGINT)
        # The goodbye (PTR with TTL 0) removes the instance from avahi's cache at once.
        wait_for(lambda: any(l.startswith("-") and "SimPrinter" in l for l in lines), 15,
                 "instance removed")
        rig.daemon.wait_exit(20)
    finally:
        watcher.terminate()
        watcher.wait(5)
