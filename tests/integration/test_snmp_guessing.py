"""The write community is the device password: a wrong community from one address is counted,
trapped (to a third address) and logged once a burst, and the address's requests are dropped
unseen for the pause after it, so that the right community sent right behind it is not answered
and no counter tells it from a wrong one, while another address, the trap receiver's too, is
answered at once. A hundred addresses taking turns push no guesser out and keep the log short,
and leave the other services' bursts alone. A flood of wrong communities from addresses that
fill the table leaves the read community answered to any manager. One daemon serves the
module; each test starts with every pause and every time of log lines over."""
import json
import re
import subprocess

import pytest

from forged_flood import Flood
from harness import DEVICE_ADDR, PEER_ADDR, Rig, wait_for
from snmp_tools import ENV, snmp, start_device, start_trap_receiver, value_of

PASSWORD = "s3cret-pw"
OTHER_ADDR = "192.0.2.3"       # a second address of the peer
TRAP_ADDR = "192.0.2.4"        # the trap receiver's, a third one
MANAGER_ADDR = "192.0.2.5"     # a manager's, that never gives a wrong community
READ_COMMUNITY = "vostek"
SYS_NAME = ".1.3.6.1.2.1.1.5.0"
FLOOD_ADDRS = [f"192.0.2.{n}" for n in range(100, 200)]  # addresses taking turns
IN_PKTS = ".1.3.6.1.2.1.11.1.0"
BAD_COMMUNITY_NAMES = ".1.3.6.1.2.1.11.4.0"
GUESSES = 50
LOGIN_QUIET = 1000  # board ticks without a failed log-in that end a client's burst
LOGIN_LINES = 8     # lines with an address a service logs in that time
LOGIN_CLIENTS = 64  # clients with failures a service remembers at once

# The start of the peer scripts: argv[1] as JSON, and the bytes of a get of sysDescr.0.
PEER_SCRIPT = r"""
import json, socket, struct, sys, time
cfg = json.loads(sys.argv[1])

def tlv(tag, body):
    n = len(body)
    head = bytes([n]) if n < 128 else bytes([0x81, n])
    return bytes([tag]) + head + body

def get(community, request_id):
    sys_descr = tlv(0x30, tlv(0x06, bytes([0x2B, 6, 1, 2, 1, 1, 1, 0])) + b"\x05\x00")
    pdu = tlv(0xA0, tlv(0x02, struct.pack(">H", request_id)) + tlv(0x02, b"\x00") +
              tlv(0x02, b"\x00") + tlv(0x30, sys_descr))
    return tlv(0x30, tlv(0x02, b"\x00") + tlv(0x04, community.encode()) + pdu)
"""

# Runs in the peer namespace: argv[1] JSON {"device", "sends": [[address, community, request
# id], ...], "watch": [request ids], "wait": seconds}. Sends the gets in order, each from a
# socket bound to its address, then prints the watched ids answered within the wait.
SEND = PEER_SCRIPT + r"""
sockets = {}
for address, community, request_id in cfg["sends"]:
    if address not in sockets:
        s = sockets[address] = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((address, 0))
        s.connect((cfg["device"], 161))
    sockets[address].send(get(community, request_id))
watch, got = set(cfg["watch"]), set()
until = time.monotonic() + cfg["wait"]
while watch - got and time.monotonic() < until:
    for s in sockets.values():
        s.setblocking(False)
        try:
            data = s.recv(2048)
        except BlockingIOError:
            continue
        got |= {i for i in watch if tlv(0x02, struct.pack(">H", i)) in data}
    time.sleep(0.005)
print(json.dumps(sorted(got)))
"""

# Runs in the peer namespace: argv[1] JSON {"device", "guesser", "other", "password",
# "guesses"}. The guesser sends the wrong communities and right behind them the right one, the
# other address the right one at the same time; then the guesser sends the right one every
# 50 ms until it is answered. Prints what was answered and when, in seconds after the burst.
GUESS = PEER_SCRIPT + r"""
def answered(s, ids, until):
    # The ids answered on s until then; what has come already is always taken.
    got = set()
    while True:
        s.settimeout(max(until - time.monotonic(), 0.001))
        try:
            data = s.recv(2048)
        except socket.timeout:
            return got
        got |= {i for i in ids if tlv(0x02, struct.pack(">H", i)) in data}

def bound(address):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 0))
    s.connect((cfg["device"], 161))
    return s

guesser, other = bound(cfg["guesser"]), bound(cfg["other"])
for n in range(cfg["guesses"]):
    guesser.send(get("guess-%d" % n, 0x1000 + n))
guesser.send(get(cfg["password"], 0x201))
other.send(get(cfg["password"], 0x202))
burst = time.monotonic()
out = {"other": bool(answered(other, {0x202}, burst + 0.3)),
       "guesser": sorted(answered(guesser, {0x201} | set(range(0x1000, 0x1000 + cfg["guesses"])),
                                  burst + 0.3))}
request_id = 0x300  # ids of two bytes: encoded the same way in the answer
while time.monotonic() < burst + 5 and "later" not in out:
    guesser.send(get(cfg["password"], request_id))
    if answered(guesser, {request_id}, time.monotonic() + 0.05):
        out["later"] = time.monotonic() - burst
    request_id += 1
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def rig():
    rig = Rig()
    try:
        rig.net.set_peer_addr()
        rig.net.set_peer_addr(OTHER_ADDR)
        rig.net.set_peer_addr(TRAP_ADDR)
        rig.net.set_peer_addr(MANAGER_ADDR)
        start_trap_receiver(rig, address=TRAP_ADDR)
        start_device(rig, {"passwd": PASSWORD, "nf_trap_ip1": TRAP_ADDR,
                           "nf_trap_com1": "trapcom", "nf_trap_aut1": "on"})
        yield rig
    finally:
        rig.close()


def failed_logins(rig, address, service="snmpd"):
    return rig.daemon.stderr().count(f"{service}: failed log-in from {address}\n")


def address_lines(rig, service="snmpd"):
    """The lines with an address the service logged (not those with a count of clients)."""
    return len(re.findall(rf"^{service}: failed log-in from [^ ]+$", rig.daemon.stderr(), re.M))


def count_lines(rig, start=0):
    """The counts of "failed log-in from N more clients" lines logged from offset `start`."""
    return re.findall(r"^snmpd: failed log-in from (?:more than )?(\d+) more clients$",
                      rig.daemon.stderr()[start:], re.M)


def fresh_start(rig):
    """Every pause and every time of log lines over: the daemon as a test wants to find it.
    Returns the offset in the daemon's standard error from there on."""
    rig.sim.clock_advance(LOGIN_QUIET)
    # Two answers: the daemon's loop has run its timers since the clock moved (a time of lines
    # another test left has logged its count by then).
    answered_again(rig)
    assert read_poll(rig)
    return len(rig.daemon.stderr())


def count_logged(rig, start):
    """Ends the time of log lines a test began with more clients than lines, and waits for its
    count line (from offset `start`), so that it lands in no later test; its counts."""
    rig.sim.clock_advance(LOGIN_QUIET)
    wait_for(lambda: count_lines(rig, start), 20, "the count of more clients logged")
    return count_lines(rig, start)


def read_poll(rig, community=READ_COMMUNITY, timeout="1"):
    """One get by net-snmp's snmpget from the manager's address: whether it was answered."""
    proc = rig.net.peer_run(["snmpget", "-v1", "-c", community, "-t", timeout, "-r", "0",
                             "-On", "--clientaddr=" + MANAGER_ADDR, DEVICE_ADDR, SYS_NAME],
                            check=False, env=ENV)
    return proc.returncode == 0 and proc.stdout.startswith(SYS_NAME + " = ")


def send(rig, sends, watch=(), wait=0.0):
    """The gets [(address, community, request id)] sent in order from the peer; the ids of
    `watch` answered within `wait` seconds."""
    cfg = {"device": DEVICE_ADDR, "sends": sends, "watch": list(watch), "wait": wait}
    out = rig.net.peer_run(["/usr/bin/python3", "-c", SEND, json.dumps(cfg)], timeout=60)
    return json.loads(out.stdout)


def counters(rig):
    """snmpInPkts and snmpInBadCommunityNames, read from the other address."""
    proc = rig.net.peer_run(["snmpget", "-v1", "-c", "vostek", "-t", "10", "-r", "0", "-On",
                             "--clientaddr=" + OTHER_ADDR, DEVICE_ADDR, IN_PKTS,
                             BAD_COMMUNITY_NAMES], env=ENV)
    values = dict(line.split(" = ", 1) for line in proc.stdout.splitlines())
    return [int(values[oid].split()[-1]) for oid in (IN_PKTS, BAD_COMMUNITY_NAMES)]


def answered_again(rig):
    """Waits until the peer's own address is answered the right community (its pause over)."""
    wait_for(lambda: snmp(rig, "snmpget", ".1.3.6.1.2.1.1.5.0", community=PASSWORD,
                          check=False).returncode == 0, 20, "an answer after the pause")


def guess(rig):
    cfg = {"device": DEVICE_ADDR, "guesser": PEER_ADDR, "other": OTHER_ADDR,
           "password": PASSWORD, "guesses": GUESSES}
    out = rig.net.peer_run(["/usr/bin/python3", "-c", GUESS, json.dumps(cfg)], timeout=60)
    return json.loads(out.stdout)


def test_a_burst_of_wrong_communities_pauses_its_address_only(shared):
    wait_for(lambda: "Cold Start" in shared.trap_log.read_text(), 20, "cold-start trap")
    fresh_start(shared)  # the failures begin a burst of their own
    assert snmp(shared, "snmpget", ".1.3.6.1.2.1.1.5.0", community=PASSWORD)  # it is right
    bad_before = int(value_of(shared, BAD_COMMUNITY_NAMES).split()[-1])
    traps_before = shared.trap_log.read_text().count("Authentication Failure")
    logged_before = failed_logins(shared, PEER_ADDR)
    out = guess(shared)
    # The right community right behind the burst is dropped, another address is answered.
    assert out["guesser"] == [], out
    assert out["other"], out
    # Once the pause after the last wrong one is over, the address is answered again.
    assert 0.3 <= out["later"] < 3, out
    # The wrong ones seen were counted and trapped, those in a pause dropped unseen; the burst
    # is logged once, with the address.
    bad = int(value_of(shared, BAD_COMMUNITY_NAMES).split()[-1]) - bad_before
    assert 1 <= bad < GUESSES
    wait_for(lambda: shared.trap_log.read_text().count("Authentication Failure") ==
             traps_before + bad, 20, "an authenticationFailure trap per wrong community seen")
    assert failed_logins(shared, PEER_ADDR) == logged_before + 1
    assert failed_logins(shared, OTHER_ADDR) == 0
    assert "guess-" not in shared.daemon.stderr()


def test_a_wrong_community_drops_the_next_request_of_its_address(shared):
    """net-snmp's own tools: a get with a wrong community, then one with the right community
    from the same address at once is not answered; a read community from another address is."""
    wait_for(lambda: "Cold Start" in shared.trap_log.read_text(), 20, "cold-start trap")
    # The board clock stands still meanwhile, so the pause lasts however slow the runner is.
    shared.sim.clock_freeze()
    try:
        script = ("snmpget -v1 -c wrong -t 0.05 -r 0 {d} .1.3.6.1.2.1.1.5.0; "
                  "snmpget -v1 -c {p} -t 0.3 -r 0 -On {d} .1.3.6.1.2.1.1.5.0").format(
                      d=DEVICE_ADDR, p=PASSWORD)
        proc = subprocess.run(["ip", "netns", "exec", shared.net.peer, "sh", "-c", script],
                              capture_output=True, text=True, timeout=30, env=ENV)
        assert ".1.3.6.1.2.1.1.5.0 = " not in proc.stdout, proc.stdout
        assert "Timeout" in proc.stderr, proc.stderr
        other = subprocess.run(["ip", "netns", "exec", shared.net.peer, "snmpget", "-v1", "-c",
                                "vostek", "-t", "1", "-r", "0", "-On", "--clientaddr=" + OTHER_ADDR,
                                DEVICE_ADDR, ".1.3.6.1.2.1.1.5.0"],
                               capture_output=True, text=True, timeout=30, env=ENV)
        assert other.returncode == 0, other.stderr
    finally:
        shared.sim.clock_run()
    # After the pause the address is answered again.
    wait_for(lambda: snmp(shared, "snmpget", ".1.3.6.1.2.1.1.5.0", community=PASSWORD,
                          check=False).returncode == 0, 10, "an answer after the pause")


def test_the_pause_lands_on_the_guesser_not_on_the_trap_receiver(shared):
    wait_for(lambda: "Cold Start" in shared.trap_log.read_text(), 20, "cold-start trap")
    answered_again(shared)
    shared.sim.clock_advance(LOGIN_QUIET)  # the failure begins a burst of its own
    traps = shared.trap_log.read_text().count("Authentication Failure")
    logged = failed_logins(shared, PEER_ADDR)
    shared.sim.clock_freeze()
    try:
        got = send(shared, [[PEER_ADDR, "wrong", 0x101], [PEER_ADDR, PASSWORD, 0x102],
                            [TRAP_ADDR, PASSWORD, 0x103]], watch=[0x102, 0x103], wait=1)
        assert got == [0x103]  # the trap receiver is answered, the guesser is not
    finally:
        shared.sim.clock_run()
    wait_for(lambda: shared.trap_log.read_text().count("Authentication Failure") == traps + 1,
             20, "the authenticationFailure trap at the third address")
    assert failed_logins(shared, PEER_ADDR) == logged + 1
    assert failed_logins(shared, TRAP_ADDR) == 0


def test_the_counters_read_the_same_whichever_guess_was_right(shared):
    """After a wrong community, a batch of guesses with the right one among them counts as a
    batch without it: the address's requests are dropped before their community is compared."""
    deltas = []
    for password_in in (True, False):
        answered_again(shared)
        guesses = [f"guess-{n}" for n in range(10)]
        if password_in:
            guesses[5] = PASSWORD
        shared.sim.clock_freeze()
        try:
            before = counters(shared)
            send(shared, [[PEER_ADDR, c, 0x400 + n] for n, c in enumerate(["wrong"] + guesses)])
            after = counters(shared)
        finally:
            shared.sim.clock_run()
        deltas.append([a - b for a, b in zip(after, before)])
    assert deltas[0] == deltas[1], deltas
    assert deltas[0][1] == 1, deltas  # only the first wrong one was compared


def add_flood_addresses(rig):
    if not getattr(rig, "flood_ready", False):
        rig.net.peer_run(["ip", "-batch", "-"], input="".join(
            f"addr add {a}/24 dev {rig.net.peer_if}\n" for a in FLOOD_ADDRS))
        rig.flood_ready = True


def test_a_hundred_addresses_taking_turns_cannot_push_a_guesser_out(shared):
    """Each of a hundred more addresses guesses between the guesser's wrong community and its
    right one, and then tries the right one too: none is answered, and the log stays short."""
    add_flood_addresses(shared)
    start = fresh_start(shared)
    logged = address_lines(shared)
    rounds = ([[PEER_ADDR, "wrong", 0x500]] +
              [[a, f"guess-{n}", 0x600 + n] for n, a in enumerate(FLOOD_ADDRS)] +
              [[PEER_ADDR, PASSWORD, 0x501]] +
              [[a, PASSWORD, 0x700 + n] for n, a in enumerate(FLOOD_ADDRS)])
    right = [0x501] + [0x700 + n for n in range(len(FLOOD_ADDRS))]
    shared.sim.clock_freeze()
    try:
        assert send(shared, rounds, watch=right, wait=1) == []
        lines = address_lines(shared) - logged
        assert 1 <= lines <= LOGIN_LINES
        assert count_lines(shared, start) == []  # not before the time of lines is over
    finally:
        shared.sim.clock_run()
    # The clients past the lines are logged as one count when their time is over, with no
    # further failure: those that got an entry, each once; the rest were dropped unseen.
    assert count_logged(shared, start) == [str(LOGIN_CLIENTS - lines)]


def test_snmp_floods_leave_the_ftp_and_web_bursts_alone(shared):
    add_flood_addresses(shared)
    start = fresh_start(shared)
    logins = [("ftpd", ["curl", "-s", "--max-time", "20", f"ftp://bob:wrong@{DEVICE_ADDR}/"]),
              ("httpd", ["curl", "-s", "--max-time", "20", "-o", "/dev/null", "-u",
                         "admin:wrong", f"http://{DEVICE_ADDR}/cgibin/configure_en"])]
    before = {service: failed_logins(shared, PEER_ADDR, service) for service, _ in logins}
    for service, cmd in logins:
        shared.net.peer_run(cmd, check=False)
        assert failed_logins(shared, PEER_ADDR, service) == before[service] + 1
    shared.sim.clock_freeze()
    try:
        send(shared, [[a, f"guess-{n}", 0x800 + n] for n, a in enumerate(FLOOD_ADDRS)] * 2)
    finally:
        shared.sim.clock_run()
    # The same client's next failures belong to its burst: no new line.
    for service, cmd in logins:
        shared.net.peer_run(cmd, check=False)
        assert failed_logins(shared, PEER_ADDR, service) == before[service] + 1
    count_logged(shared, start)


def test_a_burst_from_a_full_table_of_addresses_leaves_the_read_community_answered(shared):
    """Wrong communities from as many addresses as the table holds: a manager that never
    failed is answered its read community at once, while its write community, which could be
    a guess, is dropped as every client's without an entry is."""
    add_flood_addresses(shared)
    start = fresh_start(shared)
    shared.sim.clock_freeze()  # the pauses last however slow the runner is
    try:
        send(shared, [[a, f"guess-{n}", 0x900 + n]
                      for n, a in enumerate(FLOOD_ADDRS[:LOGIN_CLIENTS])])
        assert read_poll(shared)
        assert not read_poll(shared, community=PASSWORD, timeout="0.3")
        assert read_poll(shared, community=READ_COMMUNITY + ".1")  # with a port's suffix
    finally:
        shared.sim.clock_run()
    count_logged(shared, start)


def snmp_get(community, request_id):
    """The bytes of a get of sysDescr.0 (as the peer scripts build it)."""
    def tlv(tag, body):
        return bytes([tag, len(body)]) + body
    varbind = tlv(0x30, tlv(0x06, bytes([0x2B, 6, 1, 2, 1, 1, 1, 0])) + b"\x05\x00")
    pdu = tlv(0xA0, tlv(0x02, request_id.to_bytes(2, "big")) + tlv(0x02, b"\x00") +
              tlv(0x02, b"\x00") + tlv(0x30, varbind))
    return tlv(0x30, tlv(0x02, b"\x00") + tlv(0x04, community.encode()) + pdu)


def test_a_flood_of_wrong_communities_leaves_the_read_community_answered(shared):
    """A hundred addresses send wrong communities thousands of times a second while a manager
    that never failed polls with the read community: it is answered nearly every time."""
    add_flood_addresses(shared)
    start = fresh_start(shared)
    flood = {a: snmp_get(f"guess-{n}", 0x1000 + n) for n, a in enumerate(FLOOD_ADDRS)}
    with Flood(shared, 161, flood, rate=4000) as f:
        answered = sum(read_poll(shared) for _ in range(10))
    assert 2000 <= f.rate <= 10000, f.rate
    assert 9 <= answered <= 10
    # The count lines name clients past the lines, each once however often it failed.
    counts = [int(n) for n in count_logged(shared, start)]
    assert all(1 <= n <= len(FLOOD_ADDRS) - LOGIN_LINES for n in counts), counts
