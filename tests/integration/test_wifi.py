"""Wi-Fi through the scripted stand-in supplicant (tests/integration/fake_supplicant.py; there is
no wireless hardware here): an interface wlan0 in the device's namespace, linked to the peer,
is the adapter and the active interface (the Ethernet link is down). The daemon starts the
stand-in, adds the interface, sets up the stored network, follows the scan events into the
statistics section of info/net.html (with an access point's markup escaped; also when a scan's
results come before its OK), serves the Wi-Fi settings through SNMP (keys never in clear, a
walk of the private subtree whole), stores a WPS credential and restarts, and never leaves the
supplicant behind. One daemon serves the module; a test that changes its stored settings puts
them back and starts it again on them."""
import json
import re
import time
import urllib.parse
from pathlib import Path

import pytest

from harness import DEVICE_ADDR, Rig, stored_settings, wait_for, write_params
from snmp_tools import snmp, value_of, walk
from wifi_tools import AUTH, PASSWORD, certificate_made, page, zombie_or_gone

HERE = Path(__file__).resolve().parent
FAKE = str(HERE / "fake_supplicant.py")
EVIL_SSID = "<script>alert(1)</script>"
SSID_IE = "00" + f"{len(b'Hidden & Co'):02x}" + b"Hidden & Co".hex()
RSN_IE = "30140100000fac040100000fac040100000fac020c00"
BSS = [
    {"bssid": "02:00:00:00:00:01", "ssid": EVIL_SSID, "freq": 2437, "level": -40,
     "flags": "[WPA2-PSK-CCMP][ESS]", "ie": "0003616263" + RSN_IE + "0301" + "06"},
    {"bssid": "02:00:00:00:00:02", "freq": 5180, "level": -70, "flags": "[ESS]",
     "ie": SSID_IE},
]
STATUS = ("bssid=02:00:00:00:00:01\nfreq=2437\nssid=Lab\nid=0\nmode=station\n"
          "wpa_state=COMPLETED\naddress=02:00:00:00:00:aa\nuuid=1234\n")
PARAMS = {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
          "ip_bootp": "off", "http": "on", "passwd": PASSWORD, "access_control": "off",
          "wifi_mode": "1", "wifi_name": 'Lab "5"', "wifi_encrypt": "6",
          "wifi_psk": "passphrase with \"quote\""}


def make(script, params=None):
    rig = Rig(product="usb304")
    try:
        # The adapter: a veth pair whose other end is in the peer's namespace. The Ethernet
        # link is down at start, so wlan0 becomes the active interface.
        rig.net.device_run(["ip", "link", "add", "wlan0", "type", "veth", "peer", "name",
                            "wlan0p", "netns", rig.net.peer])
        rig.net.peer_run(["ip", "link", "set", "peer0", "down"])
        rig.net.peer_run(["ip", "link", "set", "wlan0p", "up"])
        rig.net.peer_run(["ip", "addr", "add", "192.0.2.2/24", "dev", "wlan0p"])
        rig.path("/sim/fake_supplicant.json").write_text(json.dumps(script))
        write_params(rig, {**PARAMS, **(params or {})})
        start(rig)
    except Exception:
        rig.close()
        raise
    return rig


def start(rig):
    """Starts the daemon with the stand-in: the board clock is moved on through the interface's
    settling time up to the supplicant's start, from then on it runs in real time (moved on,
    it would also cut short the daemon's waits for the supplicant's replies)."""
    if rig.daemon and rig.daemon.running():  # left running by a test that failed
        rig.stop_daemon(timeout=20)
    rig.start_daemon(env={"PS_WPA_SUPPLICANT": FAKE})
    rig.wait_output("start wpa supplicant", 60)
    rig.wait_serving(60, move_clock=False)


def commands(rig, where=None):
    path = rig.path("/out/fake_supplicant.log")
    if not path.exists():
        return []
    lines = [json.loads(line) for line in path.read_text().splitlines()]
    return [e["command"] for e in lines if where is None or e["socket"] == where]


def raise_event(rig, text):
    """The stand-in sends "<3>" + text to the daemon's attached monitor."""
    code = ("import socket,sys; s=socket.socket(socket.AF_UNIX,socket.SOCK_DGRAM);"
            "s.sendto(sys.argv[2].encode(), sys.argv[1])")
    rig.net.device_run(["/usr/bin/python3", "-c", code, str(rig.path("/sim/fake_wpa")),
                        "EVENT " + text])


def led_requests(rig):
    """The Wi-Fi LED requests (LED 4 of the 304 board) the board device received, in order."""
    return [e["arg"] for e in rig.sim.requests("gpio", "GPIO_SET_SIGNALS")
            if e["arg"][0] == 4 and e["arg"][4] == 200]


def fake_pid(rig):
    return int(rig.path("/out/fake_supplicant.pid").read_text())


def scanned(rig):
    """info/net.html once both access points are in the scan list (the page asks for a scan
    when none was made yet)."""
    return wait_for(lambda: (lambda b: b if "cnt:2" in b else None)(
        page(rig, "/info/net_en.html")), 40, "the scan list")


def fetch(rig, path, https=False):
    """The body of a GET of path with the device password, over HTTPS when asked."""
    scheme = "https" if https else "http"
    return rig.net.peer_run(["curl", "-sk", "--max-time", "30", "-H", AUTH,
                             f"{scheme}://{DEVICE_ADDR}{path}"]).stdout






@pytest.fixture(scope="module")
def rig():
    r = make({"status": STATUS, "bss": BSS})
    try:
        r.set_up_commands = set_up_commands(r)
        yield r
    finally:
        r.close()


def set_up_commands(rig):
    """{socket: commands} the stand-in got from the start up to the network's set-up, before
    the requests of the tests add theirs."""
    wait_for(lambda: "AP_SCAN 1" in commands(rig), 30, "the network set-up")
    return {where: commands(rig, where) for where in ("global", "wlan0")}


@pytest.fixture
def settings_restored(shared):
    """For a test that changes the stored settings: the module's settings stored again at its
    end and, when they had changed, the daemon started on them (what it holds in force is
    then the module's again)."""
    params = shared.path("/etc/params.dat")
    saved, settings = params.read_bytes(), stored_settings(shared.root)
    yield
    if shared.daemon.running() and stored_settings(shared.root) == settings:
        return
    if shared.daemon.running():
        shared.stop_daemon(timeout=20)
    params.write_bytes(saved)
    shared.path("/out/fake_supplicant.log").unlink(missing_ok=True)
    start(shared)
    set_up_commands(shared)


def test_supplicant_gets_the_interface_and_the_network(shared):
    glob = shared.set_up_commands["global"]
    assert glob[0] == f"INTERFACE_ADD wlan0\t\tnl80211\t{shared.path('/var/wifi')}\t\t"
    lines = shared.set_up_commands["wlan0"]
    assert lines[:2] == ["ATTACH", "SET wps_cred_processing 2"]
    setup = lines[lines.index("ADD_NETWORK"):]
    assert setup == [
        "ADD_NETWORK",
        "SET_NETWORK 0 priority 10",
        "SET_NETWORK 0 key_mgmt WPA-PSK",
        'SET_NETWORK 0 ssid "Lab "5""',
        "SET_NETWORK 0 scan_ssid 1",
        "SET_NETWORK 0 mode 0",
        "SET_NETWORK 0 group CCMP",
        "SET_NETWORK 0 pairwise CCMP",
        "SET_NETWORK 0 proto RSN",
        'SET_NETWORK 0 psk "passphrase with "quote""',
        "ENABLE_NETWORK 0",
        "AP_SCAN 1",
    ]


def test_scan_events_fill_the_statistics_section(shared):
    def section():
        body = page(shared, "/info/net_en.html")
        return body if "cnt:2" in body else None
    body = wait_for(section, 40, "two access points in the statistics section")
    assert "Wireless Network Statistic" in body
    assert "BSSID/SSID:      02:00:00:00:00:01/" in body
    assert "Chan/Freq:       6/2437" in body
    assert "Chan/Freq:       36/5180" in body
    # The SSID element stands in for a missing ssid line; escaped like every air text.
    assert "BSSID/SSID:      02:00:00:00:00:02/Hidden &amp; Co" in body
    assert "RSN Ver.1.0 GrpCiphers:4(CCMP) PairCiphers:1: 4(CCMP) AuthSuits:1: 2 (Pre-shared key )" in body
    assert "wpa_state=COMPLETED" in body
    assert "BSS 02:00:00:00:00:01" in commands(shared, "wlan0")


def test_ssid_markup_is_escaped(shared):
    body = scanned(shared)
    assert "&lt;script&gt;alert(1)&lt;/script&gt;" in body
    assert EVIL_SSID not in body


def test_wireless_status_page_lists_the_networks(shared):
    def listed():
        body = page(shared, "/status/wavelan_en.html")
        return body if body.count("name=\"preset\"") == 2 else None
    body = wait_for(listed, 40, "the network list on status/wavelan.html")
    assert "<TD>Connection Status</TD><TD> COMPLETED &nbsp; <img src=\"/wlan100.png\"" in body
    assert "<td>&lt;script&gt;alert(1)&lt;/script&gt;<td>[WPA2-PSK-CCMP][ESS]<td>Infrastructure[ 6/2437]</tr>" in body
    assert "<td>Hidden &amp; Co<td>[ESS]<td>Infrastructure[36/5180]</tr>" in body
    assert EVIL_SSID not in body
    assert "<TR><TD>UUID</TD><TD>1234</TD></TR>" in body
    assert '<FORM ACTION="/config/wavlan_en.html" METHOD=GET>' in body
    # A scan request with fresh results starts no scan and answers with the same page.
    scans = commands(shared, "wlan0").count("SCAN")
    assert "Network List" in page(shared, "/cgibin/scanwifi_en")
    assert commands(shared, "wlan0").count("SCAN") == scans


def test_wireless_settings_page(shared):
    body = page(shared, "/config/wavlan_en.html")
    assert '<INPUT NAME="wifi_name" VALUE="Lab &quot;5&quot;" SIZE=32 MAXLENGTH=32>' in body
    assert '<OPTION VALUE="1" SELECTED>Infrastructure' in body
    assert '<SELECT NAME="wifi_encrypt" SIZE="1" onchange="javascript:preCheck()">' in body
    assert '<OPTION VALUE="6" SELECTED>WPA2 (AES)' in body
    assert '<INPUT NAME="wifi_psk" VALUE="*****"' in body
    assert "passphrase" not in body
    # An access point of the list as preset: its SSID escaped, WPA (AUTO).
    scanned(shared)
    body = page(shared, "/config/wavlan_en.html?preset=1")
    assert ('<INPUT NAME="wifi_name" VALUE="&lt;script&gt;alert(1)&lt;/script&gt;" SIZE=32 '
            'MAXLENGTH=32>') in body
    assert '<OPTION VALUE="9" SELECTED>WPA (AUTO)' in body
    assert '<INPUT NAME="wifi_psk" VALUE=""' in body
    assert EVIL_SSID not in body


def test_authentication_page_needs_https(shared):
    out = shared.net.peer_run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", AUTH,
                               f"http://{DEVICE_ADDR}/config/authenticate_en.html"]).stdout
    assert out == "403"
    body = fetch(shared, "/config/authenticate_en.html", https=True)
    assert '<SELECT NAME="eap_auth_type" SIZE="1" onchange="javascript:preCheck()">' in body
    assert "function chkAuth(alloff)" in body
    assert '<INPUT NAME="eap_auth_anonymous_name" VALUE=""' in body


# A save of either settings page answers in the page's language: nothing changed here.
@pytest.mark.parametrize("path, field, https", [
    ("/config/wavlan_de.html", ("wifi_name", PARAMS["wifi_name"]), False),
    ("/config/authenticate_de.html", ("eap_auth_name", ""), True)])
def test_a_save_answers_in_the_language_of_the_page(shared, path, field, https,
                                                    settings_restored):
    body = fetch(shared, path, https)
    action = re.search(r'<form name="two" action="([^"]*)" method="get"', body).group(1)
    page_id = re.search(r'<input type=hidden name="page" value="(\d+)">', body).group(1)
    answer = fetch(shared, action + "?" + urllib.parse.urlencode([field, ("page", page_id)]),
                   https)
    assert action == "/cgibin/configure_de"
    assert "Keine Änderungen." in answer, answer[-600:]
    assert "Nothing to be changed." not in answer


def test_connection_events_drive_the_led_and_the_status_page(shared):
    searching = [4, 0x33333333, 0xFFFFFFFF, 1, 200]
    connected = [4, 1, 1, 0, 200]
    disconnected = [4, 0, 1, 0, 200]
    scanned(shared)  # the level of the access point comes from the scan list
    wait_for(lambda: searching in led_requests(shared), 20, "the searching LED")
    raise_event(shared, "CTRL-EVENT-CONNECTED - Connection to 02:00:00:00:00:01 completed "
                        "[id=0 id_str=]")
    wait_for(lambda: led_requests(shared)[-1] == connected, 20, "the connected LED")
    body = page(shared, "/status/wavelan_en.html")
    assert "<TD>Lab (02:00:00:00:00:01) </TD>" in body
    assert "<TR><TD>Level / SNR / Noise</TD><TD> -40 / 45 / -95</TD></TR>" in body
    assert "<TD> off / 0</TD>" in body  # roaming off, no reconnection yet
    raise_event(shared, "CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:00:01 reason=3")
    wait_for(lambda: led_requests(shared)[-1] == disconnected, 20, "the disconnected LED")


PRIVATE = ".1.3.6.1.4.1.9157.2"
WIFI = PRIVATE + ".11"


def snmp_set(rig, *varbinds):
    """One SetRequest with the device password as community: {OID: value read back}."""
    out = snmp(rig, "snmpset", *varbinds, community=PASSWORD).stdout
    return dict(line.split(" = ", 1) for line in out.splitlines() if " = " in line)


def test_snmp_walks_the_private_subtree_and_serves_the_wifi_rows(shared, settings_restored):
    rows = walk(shared, PRIVATE)
    # The walk goes on past the Wi-Fi group to the last groups of the subtree.
    assert PRIVATE + ".8.5.0" in rows and PRIVATE + ".21.1.0" in rows, sorted(rows)
    assert rows[WIFI + ".1.0"] == "INTEGER: 1"
    assert rows[WIFI + ".2.0"] == r'STRING: "Lab \"5\""'
    assert rows[WIFI + ".3.0"] == "INTEGER: 6"
    assert rows[WIFI + ".9.0"] == rows[WIFI + ".5.0"] == 'STRING: "*****"'
    assert not any("passphrase" in value for value in rows.values())
    try:
        assert snmp_set(shared, WIFI + ".1.0", "i", "4", WIFI + ".4.0", "i", "2") == {
            WIFI + ".1.0": "INTEGER: 4", WIFI + ".4.0": "INTEGER: 2"}
        # Naming a network makes the device a station of it; the key is stored, never shown.
        assert snmp_set(shared, WIFI + ".2.0", "s", "Guest", WIFI + ".9.0", "s",
                        "another passphrase") == {WIFI + ".2.0": 'STRING: "Guest"',
                                                  WIFI + ".9.0": 'STRING: "*****"'}
        rows = walk(shared, WIFI)
        assert (rows[WIFI + ".1.0"], rows[WIFI + ".2.0"]) == ("INTEGER: 1", 'STRING: "Guest"')
        assert rows[WIFI + ".9.0"] == 'STRING: "*****"'
        params = shared.path("/etc/params.dat").read_bytes()
        assert b"wifi_psk\0another passphrase\0" in params
    finally:
        snmp_set(shared, WIFI + ".2.0", "s", PARAMS["wifi_name"], WIFI + ".9.0", "s",
                 PARAMS["wifi_psk"], WIFI + ".4.0", "i", "1")


# Roaming and 802.1X rows of the Wi-Fi group: (row, value at start, snmpset type and value,
# answer of the set, default the test puts back). Rows without the apply flag keep the value
# in force until the restart; the 802.1X password reads "*****" set or not.
SETTINGS = [
    (".10.0", "INTEGER: 0", "i", "1", "INTEGER: 1", "0"),  # wifi_roaming
    (".11.0", "INTEGER: 65", "i", "70", "INTEGER: 70", "65"),  # wifi_roamthold
    (".12.0", "INTEGER: 1", "i", "4", "INTEGER: 1", "1"),  # eap_auth_type
    (".13.0", '""', "s", "alice", 'STRING: "alice"', ""),  # eap_auth_name
    (".14.0", 'STRING: "*****"', "s", "eap secret 9", 'STRING: "*****"', ""),  # eap_auth_pwd
    (".15.0", "INTEGER: 0", "i", "3", "INTEGER: 0", "1"),  # eap_auth_inner
    (".16.0", "INTEGER: 0", "i", "2", "INTEGER: 0", "1"),  # eap_auth_opt
    (".17.0", '""', "s", "anonymous@lab", 'STRING: "anonymous@lab"', ""),
    (".18.0", '""', "s", "pairwise=CCMP", '""', ""),  # eap_auth_wpa_addon
]


def test_snmp_serves_the_roaming_and_8021x_rows_and_never_the_password(shared,
                                                                       settings_restored):
    rows = walk(shared, WIFI)
    assert {WIFI + row: rows.get(WIFI + row) for row, *_ in SETTINGS} == {
        WIFI + row: start for row, start, *_ in SETTINGS}
    # The link speed is not available: an empty text, not a missing row.
    assert rows[WIFI + ".21.0"] == '""'
    assert value_of(shared, WIFI + ".21.0") == '""'
    try:
        varbinds = (x for row, _, kind, text, *_ in SETTINGS for x in (WIFI + row, kind, text))
        answers = snmp_set(shared, *varbinds)
        assert answers == {WIFI + row: answer for row, _, _, _, answer, _ in SETTINGS}
        params = shared.path("/etc/params.dat").read_bytes()
        for name, text in [("wifi_roaming", "on"), ("eap_auth_type", "4"),
                           ("eap_auth_pwd", "eap secret 9"), ("eap_auth_opt", "2"),
                           ("eap_auth_wpa_addon", "pairwise=CCMP")]:
            assert f"{name}\0{text}\0".encode() in params, name
        assert value_of(shared, WIFI + ".14.0") == 'STRING: "*****"'
        rows = walk(shared, PRIVATE)
        assert rows[WIFI + ".14.0"] == 'STRING: "*****"'
        assert not any("secret" in value or "passphrase" in value for value in rows.values())
    finally:
        snmp_set(shared, *(x for row, _, kind, _, _, back in SETTINGS
                           for x in (WIFI + row, kind, back)))


def test_wps_credential_is_stored_and_the_device_restarts(shared, settings_restored):
    wait_for(lambda: "AP_SCAN 1" in commands(shared), 30, "the network set-up")
    pid = fake_pid(shared)
    certificate_made(shared)
    ssid = "Café <b>".encode()
    key = b"0123456789abcdef"
    attrs = b"".join(t.to_bytes(2, "big") + len(v).to_bytes(2, "big") + v for t, v in [
        (0x1026, b"\x01"), (0x1045, ssid), (0x1003, (0x20 | 0x02).to_bytes(2, "big")),
        (0x100F, (0x08).to_bytes(2, "big")), (0x1027, key), (0x1020, bytes(6))])
    cred = (0x100E).to_bytes(2, "big") + len(attrs).to_bytes(2, "big") + attrs
    raise_event(shared, "WPS-CRED-RECEIVED " + cred.hex())
    status = shared.fast_forward(lambda: shared.daemon.proc.poll(), timeout=30,
                                 what="the restart after the credential")
    assert status == 1
    assert zombie_or_gone(pid)
    params = shared.path("/etc/params.dat").read_bytes()
    assert b"wifi_name\0" + ssid + b"\0" in params
    assert b"wifi_encrypt\x008\0" in params
    assert b"wifi_psk\x000123456789abcdef\0" in params
    # The restart: the new network, its SSID (not all ASCII) sent as hexadecimal digits.
    shared.path("/out/fake_supplicant.log").unlink()
    start(shared)
    wait_for(lambda: "AP_SCAN 1" in commands(shared), 30, "the new network's set-up")
    lines = commands(shared, "wlan0")
    assert "SET_NETWORK 0 ssid " + ssid.hex() in lines
    assert "SET_NETWORK 0 key_mgmt WPA-PSK" in lines
    assert 'SET_NETWORK 0 psk "0123456789abcdef"' in lines
    assert "SET_NETWORK 0 proto RSN" in lines


@pytest.fixture
def own_rig(request):
    """make(script) for one test; its output is in the report of a failure."""
    rigs = []

    def factory(script, params=None):
        rig = make(script, params)
        rigs.append(rig)
        request.node.ps_rigs = rigs
        return rig
    yield factory
    for rig in rigs:
        rig.close()


def test_a_scan_whose_results_come_before_its_ok_is_not_left_running(own_rig):
    rig = own_rig({"status": STATUS, "bss": BSS, "results_before_ok": 0.5})
    wait_for(lambda: "AP_SCAN 1" in commands(rig), 30, "the network set-up")

    def listed():
        body = page(rig, "/status/wavelan_en.html")
        return body if body.count('name="preset"') == 2 else None
    wait_for(listed, 30, "the network list on status/wavelan.html")
    started = time.monotonic()
    assert "cnt:2" in page(rig, "/info/net_en.html")
    assert time.monotonic() - started < 5  # no wait for a scan that has ended


def test_no_supplicant_left_after_sigint(own_rig):
    rig = own_rig({"status": STATUS, "bss": []})
    wait_for(lambda: "AP_SCAN 1" in commands(rig), 30, "the network set-up")
    pid = fake_pid(rig)
    certificate_made(rig)
    status = rig.stop_daemon(timeout=20)
    assert status == 1
    assert "TERMINATE" in commands(rig, "wlan0")
    assert zombie_or_gone(pid)


def test_a_supplicant_that_ignores_terminate_is_killed(own_rig):
    rig = own_rig({"status": STATUS, "bss": [], "ignore_terminate": True})
    wait_for(lambda: "AP_SCAN 1" in commands(rig), 30, "the network set-up")
    pid = fake_pid(rig)
    certificate_made(rig)
    status = rig.stop_daemon(timeout=20)
    assert status == 1
    assert zombie_or_gone(pid)
    assert "did not end, killed" in rig.daemon.stderr()


def test_soft_access_point_group_and_wps_push_button(own_rig):
    rig = own_rig({"status": STATUS, "bss": []}, {"wifi_mode": "4"})
    wait_for(lambda: "AP_SCAN 1" in commands(rig), 30, "the network set-up")
    lines = commands(rig, "wlan0")
    assert "SET device_name NP1U" in lines
    group = lines[lines.index("SET device_type 1-0050F204-1") + 1:]
    assert group[:2] == ["ADD_NETWORK", 'SET_NETWORK 1 ssid "DIRECT-NP1U"']
    psk = group[2]
    assert psk.startswith('SET_NETWORK 1 psk "') and len(psk) == len('SET_NETWORK 1 psk ""') + 8
    assert group[3:7] == ["SET_NETWORK 1 mode 3", "SET_NETWORK 1 disabled 2",
                          "P2P_GROUP_ADD persistent=1", "SCAN"]
    assert psk[19:27] not in rig.daemon.stdout() + rig.daemon.stderr()  # never printed
    # A short press of the button starts one push-button run.
    wait_for(lambda: rig.sim.button_config()[2:4] == [5000, 5050], 10, "the button task")
    rig.sim.press()
    wait_for(lambda: "WPS_PBC" in commands(rig, "wlan0"), 20, "the push-button run")
    lines = commands(rig, "wlan0")
    at = lines.index("WPS_PBC")
    assert lines[at - 2:at + 1] == ["AP_SCAN 1", "P2P_GROUP_REMOVE wlan0", "WPS_PBC"]
    wait_for(lambda: led_requests(rig)[-1] == [4, 0xAA, 255, 1, 200], 20, "the WPS LED")
    rig.sim.press()  # during the run: refused
    raise_event(rig, "WPS-TIMEOUT ")
    wait_for(lambda: led_requests(rig)[-1] == [4, 0x80808080, 0xFFFFFFFF, 1, 200], 20,
             "the group owner LED after the time-out")
    assert commands(rig, "wlan0").count("WPS_PBC") == 1
