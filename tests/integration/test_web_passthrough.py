"""The web server's "peripheral" path and its service following the settings at run time: a
printer port without a web channel answers not found; switching `http` off over SNMP closes the
web port at once, switching it on opens it again, both without a restart. One daemon serves the
module."""
import os
import subprocess

import pytest

from harness import DEVICE_ADDR, Rig, wait_for, write_params

ENV = {**os.environ, "MIBS": ""}  # no MIB files: numeric names only
HTTP_SWITCH_OID = ".1.3.6.1.4.1.9157.2.4.20.0"
CURL_REFUSED = 7


def curl(rig, path):
    """(exit status, response head and body) of a GET from the peer namespace."""
    proc = subprocess.run(["ip", "netns", "exec", rig.net.peer, "curl", "-s", "-i",
                           "--max-time", "5", f"http://{DEVICE_ADDR}/{path}"],
                          capture_output=True, text=True, timeout=30)
    return proc.returncode, proc.stdout


def snmpset_http(rig, value):
    proc = subprocess.run(["ip", "netns", "exec", rig.net.peer, "snmpset", "-v1", "-c", "vostek",
                           "-On", "-t", "1", "-r", "2", DEVICE_ADDR, HTTP_SWITCH_OID, "i",
                           str(value)], capture_output=True, text=True, timeout=60, env=ENV)
    assert proc.returncode == 0, proc.stderr


@pytest.fixture(scope="module")
def shared_rig():
    rig = Rig()
    try:
        rig.net.set_peer_addr()
        write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                           "ip_bootp": "off"})
        rig.start_daemon()
        rig.wait_serving()
        yield rig
    finally:
        rig.close()


@pytest.fixture
def shared(shared_rig, request):
    request.node.ps_rigs = [shared_rig]
    return shared_rig


@pytest.mark.parametrize("path", ["peripheral/index.htm", "peripheral3/status"])
def test_peripheral_path_without_web_channel_is_not_found(shared, path):
    status, text = curl(shared, path)
    assert status == 0
    assert text.startswith("HTTP/1.0 404"), text
    assert path in text  # the not-found page names what was asked for


def test_http_switch_closes_and_reopens_the_web_port(shared):
    snmpset_http(shared, 0)
    wait_for(lambda: curl(shared, "")[0] == CURL_REFUSED, 10, "web port closed")
    assert shared.daemon.running()
    snmpset_http(shared, 1)
    status, text = wait_for(lambda: (lambda r: r if r[0] == 0 else None)(curl(shared, "")), 10,
                            "web port open again")
    assert text.startswith("HTTP/1.0 200"), text
    params = shared.path("/etc/params.dat").read_bytes()
    assert b"http\0on\0" in params
