"""The stand-in supplicant of the Wi-Fi tests (fake_supplicant.py) against Debian's
wpa_supplicant on the same requests: the same answers, refusals included (a value with a line
end, a number that is none, an unknown field, a passphrase too short), GET_NETWORK's values and
the event an attached client gets before ADD_NETWORK's answer, every network field the real one
knows over numbers in and out of its bounds, texts, addresses and lists, and the network list
requests (LIST_NETWORKS, DISABLE_NETWORK, REMOVE_NETWORK); both go on serving after a
client that left before its answer. The stand-in reports each access point once, at the first
scan that finds it."""
import json
import os
import sys
import shutil
import signal
import subprocess
from pathlib import Path

import pytest

from harness import NetPair, _end, make_root, wait_for

HERE = Path(__file__).resolve().parent
FAKE = str(HERE / "fake_supplicant.py")
sys.path.insert(0, str(HERE))
from wpa_fields import ALIASES, FIELDS  # noqa: E402
SUPPLICANT = "/usr/sbin/wpa_supplicant"

pytestmark = pytest.mark.skipif(not os.path.exists(SUPPLICANT), reason="wpa_supplicant is needed")

# One client session on an interface's control socket: each request, then its answer; events
# that come before the answer are kept with it. A request given with an event text also waits,
# after its answer, for an event holding that text.
CLIENT = r'''
import json, os, socket, sys
path, me, requests = sys.argv[1], sys.argv[2], json.load(sys.stdin)
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(me)
out = []
try:
    s.connect(path)
    s.settimeout(5)
    for request, until in requests:
        s.send(request.encode("latin-1"))
        events = []
        while True:
            try:
                data = s.recv(4096).decode("latin-1")
            except socket.timeout:
                data = None
                break
            if not data.startswith("<"):
                break
            events.append(data)
        while until and data is not None and not any(until in e for e in events):
            try:
                events.append(s.recv(4096).decode("latin-1"))
            except socket.timeout:
                break
        out.append([request, data, events])
finally:
    os.unlink(me)
print(json.dumps(out))
'''

# Three clients, one after the other, that send a request and leave before the answer.
GONE = r'''
import os, socket, sys
for i in range(3):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    s.bind(sys.argv[2])
    s.connect(sys.argv[1])
    s.send(b"STATUS")
    s.close()
    os.unlink(sys.argv[2])
'''

BSS = [{"bssid": "02:00:00:00:00:01", "ssid": "One"}, {"bssid": "02:00:00:00:00:02"}]


class Supplicant:
    """A supplicant (command + "-g <root>/var/wpactrl") in the device namespace with eth0
    added as its interface (wired driver)."""

    def __init__(self, net, command, script=None):
        self.net = net
        self.root = make_root(None)
        if script is not None:
            (self.root / "sim" / "fake_supplicant.json").write_text(json.dumps(script))
        self.global_path = self.root / "var" / "wpactrl"
        self.log = open(self.root / "out" / "supplicant.log", "w")
        self.proc = subprocess.Popen(["ip", "netns", "exec", net.device, *command, "-g",
                                      str(self.global_path)], stdout=self.log,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.clients = 0
        try:
            wait_for(lambda: self.global_path.exists() or self.proc.poll() is not None, 10,
                     "the global control socket")
            add = f"INTERFACE_ADD eth0\t\twired\t{self.root / 'var' / 'wifi'}\t\t"
            assert self.session([add], path=self.global_path)[0][1] == "OK\n"
        except Exception:
            self.close()
            raise

    def session(self, requests, path=None):
        """[[request, answer, events before the answer], ...] of one client's requests; a
        request may be (request, event text to wait for after the answer)."""
        pairs = [[r, None] if isinstance(r, str) else list(r) for r in requests]
        self.clients += 1
        me = self.root / "out" / f"client{self.clients}"
        out = self.net.device_run(["/usr/bin/python3", "-c", CLIENT,
                                   str(path or self.root / "var" / "wifi" / "eth0"), str(me)],
                                  input=json.dumps(pairs)).stdout
        return json.loads(out)

    def leave_before_answer(self):
        self.clients += 1
        self.net.device_run(["/usr/bin/python3", "-c", GONE,
                             str(self.root / "var" / "wifi" / "eth0"),
                             str(self.root / "out" / f"client{self.clients}")])

    def close(self):
        _end(self.proc, signal.SIGTERM)
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)


@pytest.fixture(scope="module")
def pair():
    net = NetPair()
    started = []
    try:
        started.append(Supplicant(net, [SUPPLICANT]))
        started.append(Supplicant(net, ["/usr/bin/python3", FAKE], {"bss": BSS}))
        yield started
    finally:
        for s in started:
            s.close()
        net.close()


LONG_SSID = '"' + "x" * 33 + '"'

# The requests of one session, in order: the state they leave counts for the next ones.
REQUESTS = [
    "PING", "NO_SUCH_COMMAND",
    "ATTACH", "ADD_NETWORK", "DETACH", "DETACH",
    "ADD_NETWORK",
    # numbers: as C's strtol with base 0 reads them, the whole value
    "GET_NETWORK 1 eapol_flags", "SET_NETWORK 1 eapol_flags 0\n", "GET_NETWORK 1 eapol_flags",
    "SET_NETWORK 1 eapol_flags abc", "SET_NETWORK 1 eapol_flags 3 ",
    "SET_NETWORK 1 eapol_flags 0", "GET_NETWORK 1 eapol_flags",
    "SET_NETWORK 1 priority 010", "GET_NETWORK 1 priority",
    "SET_NETWORK 1 priority -3", "GET_NETWORK 1 priority",
    "SET_NETWORK 1 scan_ssid 2", "GET_NETWORK 1 scan_ssid",
    "SET_NETWORK 1 mode 9", "GET_NETWORK 1 mode",
    # fields and networks
    "SET_NETWORK 1 no_such_field 1", "GET_NETWORK 1 no_such_field",
    "SET_NETWORK 1 eapol_flags", "SET_NETWORK 7 priority 1", "GET_NETWORK 7 priority",
    "GET_NETWORK 1",
    # texts
    "GET_NETWORK 1 identity", "SET_NETWORK 1 identity bob", 'SET_NETWORK 1 identity "x"y',
    'SET_NETWORK 1 identity "alice"', "GET_NETWORK 1 identity",
    "SET_NETWORK 1 identity c3a9", "GET_NETWORK 1 identity",
    'SET_NETWORK 1 ssid "Lab "5""', "GET_NETWORK 1 ssid", "SET_NETWORK 1 ssid " + LONG_SSID,
    "GET_NETWORK 1 password", 'SET_NETWORK 1 password "pw"', "GET_NETWORK 1 password",
    "GET_NETWORK 1 psk", 'SET_NETWORK 1 psk "short"',
    'SET_NETWORK 1 psk "passphrase with "quote""', "GET_NETWORK 1 psk",
    "SET_NETWORK 1 psk " + "ab" * 31, "SET_NETWORK 1 psk " + "ab" * 32,
    'SET_NETWORK 1 wep_key0 "abcdefghijklmnopq"', "GET_NETWORK 1 wep_key0",
    "SET_NETWORK 1 wep_key1 0102030405", "GET_NETWORK 1 wep_key1", 'SET_NETWORK 1 wep_key1 ""',
    "GET_NETWORK 1 wep_key1", "SET_NETWORK 1 wep_key2 abc", "GET_NETWORK 1 wep_key2",
    'SET_NETWORK 1 phase2 "auth=MSCHAPV2"', "GET_NETWORK 1 phase2",
    # lists of names
    "GET_NETWORK 1 key_mgmt", "GET_NETWORK 1 proto", "GET_NETWORK 1 group",
    "GET_NETWORK 1 pairwise", "GET_NETWORK 1 eap", "GET_NETWORK 1 auth_alg",
    "SET_NETWORK 1 key_mgmt IEEE8021X", "GET_NETWORK 1 key_mgmt",
    "SET_NETWORK 1 key_mgmt BOGUS", "SET_NETWORK 1 key_mgmt ", "GET_NETWORK 1 key_mgmt",
    "SET_NETWORK 1 proto RSN WPA", "GET_NETWORK 1 proto",
    "SET_NETWORK 1 group WEP104 WEP40", "GET_NETWORK 1 group",
    "SET_NETWORK 1 pairwise WEP40", "SET_NETWORK 1 pairwise CCMP", "GET_NETWORK 1 pairwise",
    "SET_NETWORK 1 key_mgmt BOGUS WPA-EAP", "GET_NETWORK 1 key_mgmt",
    "SET_NETWORK 1 proto WPA2 BOGUS", "GET_NETWORK 1 proto",
    "SET_NETWORK 1 group CCMP BOGUS", "GET_NETWORK 1 group",
    "SET_NETWORK 1 eap PEAP TLS", "GET_NETWORK 1 eap",
    "SET_NETWORK 1 eap MD5 BOGUS", "GET_NETWORK 1 eap", "SET_NETWORK 1 eap BOGUS",
    "GET_NETWORK 1 eap", "SET_NETWORK 1 auth_alg SHARED", "GET_NETWORK 1 auth_alg",
    # other requests of the daemon
    "GET_NETWORK 1 disabled", "ENABLE_NETWORK 7", "ENABLE_NETWORK 1",
    "GET_NETWORK 1 disabled", "AP_SCAN 3", "AP_SCAN 0", "SET wps_cred_processing 2",
    "SET no_such_setting 1", "BSS 02:00:00:00:00:09", "SET device_name NP1U",
    "SET device_type 1-0050F204-1", "SET device_type bogus", "AP_SCAN 1",
    # the network list and its other requests
    "LIST_NETWORKS", "SET_NETWORK 0 ssid c3a90a22", "SET_NETWORK 1 bssid 02:00:00:00:00:01",
    "ADD_NETWORK", "SET_NETWORK 2 disabled 2", "LIST_NETWORKS",
    "DISABLE_NETWORK 1", "DISABLE_NETWORK 2", "DISABLE_NETWORK 9", "GET_NETWORK 1 disabled",
    "ENABLE_NETWORK 2", "ENABLE_NETWORK all", "GET_NETWORK 2 disabled", "LIST_NETWORKS",
    "DISABLE_NETWORK all", "LIST_NETWORKS", "DISABLE_NETWORK x", "REMOVE_NETWORK 1",
    "REMOVE_NETWORK 1", "ADD_NETWORK", "LIST_NETWORKS", "REMOVE_NETWORK x", "REMOVE_NETWORK all",
    "LIST_NETWORKS", "ADD_NETWORK",
]

# Values tried on every network field: numbers in and out of every bound, texts short and
# long, addresses, lists and keys.
VALUES = [
    "1", "0", "-1", "2", "3", "8", "14", "256", "65535", "65536", "70201", "2147483647",
    "-2147483648", "0x10", "abc", '"x"', "", '"' + "x" * 15 + '"', '"' + "x" * 16 + '"',
    '"' + "x" * 33 + '"', "7878", "02:00:00:00:00:01", "2412 2437",
    "02:00:00:00:00:01 02:00:00:00:00:02/ff:ff:ff:00:00:00", "02:00:00:00:00:03 bogus",
    "00" * 16, "00" * 24, "00" * 32, "00" * 33, "WPA-PSK SAE", "CCMP", "BIP-CMAC-256 AES-128-CMAC",
    "TLS PEAP", "OPEN LEAP", "RSN",
]


def field_requests(name):
    """A fresh network 0 (the only one), the field's value as made, then each value and the
    field as it reads after it."""
    requests = ["REMOVE_NETWORK all", "ADD_NETWORK", f"GET_NETWORK 0 {name}"]
    for value in VALUES:
        requests += [f"SET_NETWORK 0 {name} {value}", f"GET_NETWORK 0 {name}"]
    return requests + ["LIST_NETWORKS"]


def test_the_stand_in_answers_as_wpa_supplicant(pair):
    real, fake = (s.session(REQUESTS) for s in pair)
    assert [r[1] for r in real if r[0] == "SET_NETWORK 1 eapol_flags 0\n"] == ["FAIL\n"]
    assert [r[1] for r in real if r[0] == "GET_NETWORK 1 eapol_flags"] == ["3", "3", "0"]
    assert fake == real


def test_every_network_field_is_taken_and_written_as_wpa_supplicant_does(pair):
    names = [*FIELDS, *ALIASES, "no_such_field", "ssid2"]
    requests = [r for name in names for r in field_requests(name)]
    real, fake = (s.session(requests) for s in pair)
    # The real one takes these (and refuses a field it does not know).
    taken = {r[0].split()[2] for r in real if r[0].startswith("SET_NETWORK") and r[1] == "OK\n"}
    assert {"fragment_size", "frequency", "ieee80211w", "bssid"} <= taken
    assert "no_such_field" not in taken
    differ = [(r, f) for r, f in zip(real, fake) if r != f]
    assert not differ, f"{len(differ)} answers differ, first: {differ[:10]}"


def test_both_go_on_after_a_client_that_left_before_its_answer(pair):
    for supplicant in pair:
        supplicant.leave_before_answer()
        assert supplicant.session(["PING"])[0][1] == "PONG\n"
        assert supplicant.proc.poll() is None


def test_the_stand_in_reports_an_access_point_once(pair):
    fake = pair[1]
    first, second = fake.session(["ATTACH", ("SCAN", "SCAN-RESULTS"),
                                  ("SCAN", "SCAN-RESULTS")])[1:]
    added = [e for e in first[2] if "BSS-ADDED" in e]
    assert added == ["<3>CTRL-EVENT-BSS-ADDED 0 02:00:00:00:00:01",
                     "<3>CTRL-EVENT-BSS-ADDED 1 02:00:00:00:00:02"]
    assert "<3>CTRL-EVENT-SCAN-RESULTS " in second[2]
    assert not [e for e in second[2] if "BSS-ADDED" in e]
