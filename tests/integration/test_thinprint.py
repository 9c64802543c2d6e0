"""The ThinPrint receiver against the client of thinprint_client.py in the peer namespace,
printing to the USB printer played by devsim: the greeting and the one-shot queries, the
printer lists, print jobs of zlib packets (byte-exact at the printer), job information blocks,
a corrupt packet, a second connection kept waiting, a job over TLS, clients that stall or
vanish, and a sender the access filter refuses. One daemon serves the module."""
import os
import struct
import subprocess
import zlib

import pytest

import usb_rig as usb_print  # the USB printer's capture and set-up checks
import web_forms as web_config  # the configuration form helpers
from harness import DEVICE_ADDR, PEER_ADDR, Rig, wait_for, write_params
from raw_print import history, job_list, stop_and_read_jobs
from thinprint_client import (BAD_PACKET, CMD_BANDWIDTH, CMD_LIST, CMD_LIST_WIDE, CMD_PRINT,
                              CMD_PRINT_INFO, CMD_TLS, CMD_VALUE, GREETING, OK, REFUSED, WAIT,
                              Peer, header, job_info, packet, printer_list)

PORT = 4000
OTHER_PEER = "192.0.2.3"  # a peer address the sender list does not admit
BANDWIDTH = 512000
RECEIVE_TIMEOUT = 4  # job_rcvtmout, seconds: longer than the waits a test makes inside a job
JOB_PROTO_THINPRINT = 6
JOB_ABORTED = 8
JOB_COMPLETED = 9
LISTED = {1: ("Office", "PCL5", "HP LaserJet 4"), 3: ("Büro", "PS", "")}


def plain(count, state=JOB_COMPLETED):
    """A job without information: no name, the default user, the peer as host."""
    return ("", "anonymous", PEER_ADDR, count, state)


def make_certificate(rig):
    """A key and a self-signed certificate in place, so that the device makes none of its own."""
    certs = rig.path("/etc/certs")
    certs.mkdir(parents=True, exist_ok=True)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
                    "-subj", "/CN=device", "-keyout", str(certs / "cert_pkey.pem"),
                    "-out", str(certs / "cert_srv.pem")], check=True, capture_output=True)
    os.chmod(certs / "cert_pkey.pem", 0o600)


def kernel_rules_flushed(rig):
    """The access filter's kernel rules flushed, once for each start of the daemon (it installs
    them before its services listen): the daemon's own check refuses the second address; the
    kernel rules would drop it first."""
    if getattr(rig, "rules_flushed_for", None) == rig.daemon.pid:
        return
    wait_for(lambda: "-A INPUT" in rig.net.device_run(["iptables-legacy", "-S", "INPUT"]).stdout,
             10, "packet filter rules")
    rig.net.device_run(["iptables-legacy", "-F", "INPUT"])
    rig.rules_flushed_for = rig.daemon.pid


@pytest.fixture(scope="module")
def tp_rig():
    rig = Rig(product="usb304", devsim_args=["--usb-printers", "1"])
    try:
        make_certificate(rig)
        params = {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                  "ip_bootp": "off", "job_rcvtmout": str(RECEIVE_TIMEOUT),
                  "tp_bandwidth": "on", "tp_bandwidthval": str(BANDWIDTH),
                  "ip1_sender": PEER_ADDR}
        for number, (name, klass, driver) in LISTED.items():
            params.update({f"lp{number}_prt_name": name, f"lp{number}_prt_class": klass,
                           f"lp{number}_prt_driver": driver})
        write_params(rig, params)
        rig.net.set_peer_addr()
        rig.daemon = rig.start_daemon()
        rig.wait_serving()
        wait_for(lambda: usb_print.connected(rig), 30, "USB printer connected")
        kernel_rules_flushed(rig)
        rig.net.set_peer_addr(OTHER_PEER)
        rig.expected_jobs = []  # (name, user, host, bytes, state) in the order printed
        yield rig
    finally:
        rig.close()


@pytest.fixture
def shared(tp_rig, request):
    """The module's rig as its tests expect it, also after a stop of an earlier test."""
    request.node.ps_rigs = [tp_rig]
    kernel_rules_flushed(tp_rig)
    yield tp_rig


def connect(rig, source=None, timeout=20):
    peer = Peer(rig, DEVICE_ADDR, PORT, timeout, source)
    assert peer.greeting() == bytes([GREETING])
    return peer


def start_print(peer, printer="1", info=None):
    """A print command up to the device's go: the wait replies, then 1 (and with an
    information block its own 1)."""
    peer.send(header(CMD_PRINT_INFO if info is not None else CMD_PRINT, printer))
    waits, byte = peer.reply()
    assert waits >= 1 and byte == OK
    if info is not None:
        peer.send(info)
        assert peer.reply() == (0, OK)


def job_file(rig, name, data):
    path = rig.root / "out" / name
    path.write_bytes(data)
    return path


def print_job(rig, data, printer="1", info=None, chunk=16384):
    base = len(usb_print.capture(rig))
    peer = connect(rig)
    start_print(peer, printer, info)
    assert peer.job(job_file(rig, "job.bin", data), chunk) == f"ok {-(-len(data) // chunk)}"
    assert peer.drain() == b""
    peer.close()
    wait_for(lambda: len(usb_print.capture(rig)) >= base + len(data), 30, "job printed")
    assert usb_print.capture(rig)[base:] == data


@pytest.mark.parametrize("command,printer,answer", [
    (CMD_VALUE, "1", bytes([OK]) + struct.pack("<I", 32120)),
    (CMD_VALUE, "9", bytes([OK]) + struct.pack("<I", 32120)),
    (CMD_BANDWIDTH, "1", bytes([OK]) + struct.pack("<I", BANDWIDTH)),
    (5, "1", bytes([REFUSED])),
    (0x10000007, "1", bytes([REFUSED])),
])
def test_one_shot_commands_answer_and_close(shared, command, printer, answer):
    peer = connect(shared)
    peer.send(header(command, printer))
    assert peer.drain() == answer
    peer.close()


@pytest.mark.parametrize("command,wide", [(CMD_LIST, False), (CMD_LIST_WIDE, True)])
def test_printer_list_names_every_named_printer(shared, command, wide):
    peer = connect(shared)
    peer.send(header(command))
    assert peer.drain() == bytes([OK]) + printer_list(LISTED, wide)
    peer.close()


def test_a_short_header_ends_the_connection(shared):
    peer = connect(shared)
    peer.send(header(CMD_VALUE)[:20])
    peer.shut()
    assert peer.drain() == b""
    peer.close()


BLOCK_CHUNK = 32632  # one ring block of raw data per packet


def test_compressed_job_of_5_mb_prints_byte_exact(shared):
    line = b"ThinPrint line %07d: the quick brown fox jumps over the lazy dog\r\n"
    data = b"".join(line % k for k in range(5 * 1024 * 1024 // len(line)))
    data += os.urandom(70000)  # a part that does not compress: its packets grow a little
    print_job(shared, data, chunk=32000)
    shared.expected_jobs.append(plain(len(data)))


@pytest.mark.parametrize("printer", ["9", "0", "12"])
def test_a_printer_number_not_1_to_8_prints_on_lp1(shared, printer):
    data = f"job for printer {printer}\f".encode()
    print_job(shared, data, printer=printer)
    shared.expected_jobs.append(plain(len(data)))


def test_job_information_names_the_job(shared):
    data = b"named job\f" * 100
    print_job(shared, data, info=job_info("alice", "report.pdf", "ws17"))
    shared.expected_jobs.append(("report.pdf", "alice", "ws17", len(data), JOB_COMPLETED))


def bad_blocks():
    good = job_info("bob", "x", "h")
    return {
        "too short": struct.pack("<H", 11),  # refused on its length word alone
        "offset at the end": good[:4] + struct.pack("<H", len(good)) + good[6:],
        "offset past the end": good[:10] + struct.pack("<H", 500) + good[12:],
        "text not terminated": good[:-1] + b"x",
        "length word larger than sent": struct.pack("<H", len(good) + 40) + good[2:],
    }


@pytest.mark.parametrize("case", sorted(bad_blocks()))
def test_malformed_job_information_is_refused(shared, case):
    block = bad_blocks()[case]
    peer = connect(shared)
    peer.send(header(CMD_PRINT_INFO))
    assert peer.reply()[1] == OK
    peer.send(block)
    # A block shorter than its length word is refused after the receive time-out.
    assert peer.reply() == (0, REFUSED)
    assert peer.drain() == b""
    peer.close()
    shared.expected_jobs.append(plain(0))


def test_refusal_flag_answers_0_and_prints_nothing(shared):
    base = len(usb_print.capture(shared))
    peer = connect(shared)
    peer.send(header(CMD_PRINT_INFO))
    assert peer.reply()[1] == OK
    peer.send(job_info("carol", "refused", "h", refused=1))
    assert peer.reply() == (0, BAD_PACKET)
    assert peer.drain() == b""
    peer.close()
    assert len(usb_print.capture(shared)) == base
    shared.expected_jobs.append(plain(0))


def test_corrupt_packet_answers_0_and_ends_the_job_with_what_came(shared):
    base = len(usb_print.capture(shared))
    first = b"before the corrupt packet\n" * 40
    peer = connect(shared)
    start_print(peer)
    peer.send(packet(first))
    assert peer.reply() == (0, OK)
    peer.send(packet(compressed=b"\x78\x9c this is no deflate stream"))
    assert peer.reply() == (0, BAD_PACKET)
    assert peer.drain() == b""
    peer.close()
    wait_for(lambda: len(usb_print.capture(shared)) >= base + len(first), 30,
             "first packet printed")
    assert usb_print.capture(shared)[base:] == first
    # The job's data broke off before its end: what came printed, the job did not print whole.
    shared.expected_jobs.append(plain(len(first), JOB_ABORTED))
    # A packet that inflates beyond one ring block is refused the same way.
    peer = connect(shared)
    start_print(peer)
    peer.send(packet(compressed=zlib.compress(b"x" * (BLOCK_CHUNK + 1))))
    assert peer.reply() == (0, BAD_PACKET)
    assert peer.drain() == b""
    peer.close()
    shared.expected_jobs.append(plain(0, JOB_ABORTED))
    after = b"after the corrupt packets\f"
    print_job(shared, after)
    shared.expected_jobs.append(plain(len(after)))


def test_second_connection_waits_until_the_first_is_done(shared):
    base = len(usb_print.capture(shared))
    first, second = b"first job\n" * 300, b"second job\n" * 300
    a = connect(shared)
    start_print(a)
    a.send(packet(first))
    assert a.reply() == (0, OK)
    b = connect(shared)
    b.send(header(CMD_PRINT))
    assert b.recv(1) == bytes([WAIT])
    # The first job goes on after the second heard its "wait": a packet more, answered, and
    # the second has heard nothing since (kept waiting while the first holds the ring).
    more = b"first job goes on\n" * 100
    a.send(packet(more))
    assert a.reply() == (0, OK)
    assert b.pending() == "none"
    first += more
    a.send(packet(b""))
    assert a.drain() == b""
    a.close()
    waits, byte = b.reply()
    assert byte == OK
    assert b.job(job_file(shared, "second.bin", second), 16384) == "ok 1"
    assert b.drain() == b""
    b.close()
    wait_for(lambda: len(usb_print.capture(shared)) >= base + len(first) + len(second), 30,
             "jobs printed")
    assert usb_print.capture(shared)[base:] == first + second
    shared.expected_jobs += [plain(len(first)), plain(len(second))]


def test_job_over_tls(shared):
    base = len(usb_print.capture(shared))
    data = b"over TLS\n" * 5000
    peer = connect(shared)
    peer.send(header(CMD_TLS))
    assert peer.recv(1) == bytes([OK])
    assert peer.tls().startswith("ok TLSv1.")
    start_print(peer)
    assert peer.job(job_file(shared, "tls.bin", data), 8192) == "ok 6"
    assert peer.drain() == b""
    peer.close()
    wait_for(lambda: len(usb_print.capture(shared)) >= base + len(data), 30, "job printed")
    assert usb_print.capture(shared)[base:] == data
    shared.expected_jobs.append(plain(len(data)))


@pytest.mark.parametrize("leave", ["stall", "reset"])
def test_a_client_that_stalls_or_vanishes_frees_the_printer(shared, leave):
    base = len(usb_print.capture(shared))
    first = f"cut off by a {leave}\n".encode() * 50
    peer = connect(shared)
    start_print(peer)
    peer.send(packet(first))
    assert peer.reply() == (0, OK)
    peer.send(packet(b"half a packet")[:12])
    if leave == "reset":
        peer.reset()
    else:
        # The device gives up after its receive time-out and closes the connection.
        assert peer.drain() == b""
    peer.close()
    print_job(shared, b"the next job\f")
    assert usb_print.capture(shared)[base:] == first + b"the next job\f"
    shared.expected_jobs += [plain(len(first), JOB_ABORTED), plain(13)]


def test_a_sender_the_filter_refuses_cannot_print(shared):
    peer = connect(shared, source=OTHER_PEER)
    peer.send(header(CMD_PRINT))
    assert peer.drain() == bytes([REFUSED])
    peer.close()
    # Queries stay open to it.
    peer = connect(shared, source=OTHER_PEER)
    peer.send(header(CMD_VALUE))
    assert peer.drain() == bytes([OK]) + struct.pack("<I", 32120)
    peer.close()


def bandwidth(rig):
    peer = connect(rig)
    peer.send(header(CMD_BANDWIDTH))
    answer = peer.drain()
    peer.close()
    assert answer[:1] == bytes([OK]) and len(answer) == 5
    return struct.unpack("<I", answer[1:])[0]


def test_bandwidth_answer_follows_the_setting(shared):
    """The ThinPrint page's bandwidth box, saved without a restart, changes the next answer."""
    assert bandwidth(shared) == BANDWIDTH
    form = web_config.page_form(shared, "config/thinprint.html")
    cleared = [f for f in form.fields if not (f[0] == "tp_bandwidth" and f[1] == "on")]
    assert len(cleared) == len(form.fields) - 1
    assert web_config.submit(shared, form, cleared).startswith("HTTP/1.0 200")
    assert bandwidth(shared) == 0
    assert web_config.submit(shared, form, form.fields).startswith("HTTP/1.0 200")
    assert bandwidth(shared) == BANDWIDTH


def test_zz_history_lists_the_jobs_as_thinprint(shared):
    """Last in the module, as it stops the daemon (started again for a test after it). A job
    of its own first, so that the history has one to list also when the test runs alone; the
    status page names the protocol; the job table lists every job the module printed, in
    order."""
    rig = shared
    data = b"listed job\f" * 10
    print_job(rig, data, info=job_info("dave", "listed.txt", "ws9"))
    rig.expected_jobs.append(("listed.txt", "dave", "ws9", len(data), JOB_COMPLETED))
    page = subprocess.run(["ip", "netns", "exec", rig.net.peer, "curl", "-s",
                           f"http://{DEVICE_ADDR}/status/jobs_en.html"],
                          capture_output=True, timeout=30).stdout.decode(errors="replace")
    assert "ThinPrint" in page
    image = stop_and_read_jobs(rig, rig.daemon)
    jobs = history(image)
    got = [(j["name"], j["user"], j["host"], j["bytes"], j["state"]) for j in jobs]
    assert got[-len(rig.expected_jobs):] == rig.expected_jobs
    assert all(j["protocol"] == JOB_PROTO_THINPRINT for j in jobs)
    assert all(j["state"] in (JOB_ABORTED, JOB_COMPLETED) for j in jobs)
    assert all(j["state"] in (1, JOB_ABORTED, JOB_COMPLETED) for j in job_list(image))

