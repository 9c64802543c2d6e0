"""The write community is the device password: a burst of wrong communities from one address
is counted and trapped as before, logged once, and the address's requests are dropped for the
pause after a failure, so that the right community sent right behind the burst is not answered
while another address is answered at once. One daemon serves the module."""
import json
import subprocess

import pytest

from harness import DEVICE_ADDR, PEER_ADDR, Rig, wait_for
from snmp_tools import ENV, snmp, start_device, start_trap_receiver, value_of

PASSWORD = "s3cret-pw"
OTHER_ADDR = "192.0.2.3"       # a second address of the peer
BAD_COMMUNITY_NAMES = ".1.3.6.1.2.1.11.4.0"
GUESSES = 50

# Runs in the peer namespace: argv[1] JSON {"device", "guesser", "other", "password",
# "guesses"}. The guesser sends the wrong communities and right behind them the right one, the
# other address the right one at the same time; then the guesser sends the right one every
# 50 ms until it is answered. Prints what was answered and when, in seconds after the burst.
GUESS = r"""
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
        start_trap_receiver(rig)
        start_device(rig, {"passwd": PASSWORD, "nf_trap_ip1": PEER_ADDR,
                           "nf_trap_com1": "trapcom", "nf_trap_aut1": "on"})
        yield rig
    finally:
        rig.close()


def failed_logins(rig, address):
    return rig.daemon.stderr().count(f"snmpd: failed log-in from {address}\n")


def guess(rig):
    cfg = {"device": DEVICE_ADDR, "guesser": PEER_ADDR, "other": OTHER_ADDR,
           "password": PASSWORD, "guesses": GUESSES}
    out = rig.net.peer_run(["/usr/bin/python3", "-c", GUESS, json.dumps(cfg)], timeout=60)
    return json.loads(out.stdout)


def test_a_burst_of_wrong_communities_pauses_its_address_only(shared):
    wait_for(lambda: "Cold Start" in shared.trap_log.read_text(), 20, "cold-start trap")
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
    # Every wrong one was counted and trapped; the burst is logged once, with the address.
    assert int(value_of(shared, BAD_COMMUNITY_NAMES).split()[-1]) == bad_before + GUESSES
    wait_for(lambda: shared.trap_log.read_text().count("Authentication Failure") ==
             traps_before + GUESSES, 20, "an authenticationFailure trap per wrong community")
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
