"""Wired IEEE 802.1X on eth0 through Debian's wpa_supplicant (wired driver), authenticated by
hostapd's own EAP server on the peer's end of the link: EAP-MD5 with the right password
authorizes the port, a wrong one leaves it unauthorized; PEAP/MSCHAPv2 connects with and
without the CA certificate, and without it the pages warn that the server is not verified;
the WPA add-on reaches the supplicant as a setting of its own (a refused one is logged); the
supplicant's state shows in the statistics section of info/net.html; a supplicant killed
behind the daemon's back is started again and authorizes the port again; the supplicant is
gone after every stop."""
import os
import signal
import subprocess
import uuid

import pytest

from harness import DEVICE_ADDR, Rig, wait_for, write_params
from wifi_tools import PASSWORD, certificate_made, page, zombie_or_gone

HOSTAPD = "/usr/sbin/hostapd"
SUPPLICANT = "/usr/sbin/wpa_supplicant"

pytestmark = pytest.mark.skipif(not (os.path.exists(HOSTAPD) and os.path.exists(SUPPLICANT)),
                                reason="hostapd and wpa_supplicant are needed")


def params(password, **more):
    return {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
            "ip_bootp": "off", "http": "on", "passwd": PASSWORD, "access_control": "off",
            "eap_auth_type": "3", "eap_auth_name": "alice", "eap_auth_pwd": password, **more}


def make_ca(out):
    """A test CA and a server certificate it signed, for hostapd's PEAP."""
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=out)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test CA",
        "-keyout", "ca.key", "-out", "ca.pem")
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=radius.example", "-keyout",
        "server.key", "-out", "server.csr")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-days", "2", "-out", "server.pem")


def dot1x_rig():
    """A rig with hostapd authenticating on the peer's end of the link; closed at the end."""
    r = Rig(product="usb1")
    try:
        out = r.path("/out")
        make_ca(out)
        (out / "users").write_text('"alice" MD5 "secret"\n"bob" PEAP\n'
                                   '"bob" MSCHAPV2 "tunnel-pw" [2]\n')
        (out / "hostapd.conf").write_text(
            f"interface=peer0\ndriver=wired\nieee8021x=1\neap_server=1\n"
            f"eap_user_file={out}/users\nctrl_interface={out}/hostapd\n"
            f"ca_cert={out}/ca.pem\nserver_cert={out}/server.pem\n"
            f"private_key={out}/server.key\n")
        r.hostapd_log = open(out / "hostapd.log", "w")
        r.net.peer_popen([HOSTAPD, "-d", str(out / "hostapd.conf")], stdout=r.hostapd_log,
                         stderr=r.hostapd_log)
        r.net.set_peer_addr()
        yield r
    finally:
        r.close()
        if hasattr(r, "hostapd_log"):
            r.hostapd_log.close()


@pytest.fixture(scope="module")
def rig():
    """The shared rig, started with the EAP-MD5 settings: the stored settings of the module."""
    for r in dot1x_rig():
        start(r, "secret")
        yield r


@pytest.fixture
def md5_settings_back(shared):
    """For a test that starts the shared daemon with settings of its own: the module's EAP-MD5
    settings stored again (and the daemon started with them) after it."""
    yield
    start(shared, "secret")


@pytest.fixture
def own_rig(request):
    """A rig of the test's own, for a test that leaves hostapd holding the port."""
    for r in dot1x_rig():
        request.node.ps_rigs = [r]
        yield r


@pytest.fixture
def ca_kept(shared):
    """The CA certificate file as the test found it, put back after the test."""
    ca = shared.path("/etc/certs/cert_root.pem")
    before = ca.read_bytes() if ca.exists() else None
    yield ca
    if before is None:
        ca.unlink(missing_ok=True)
    else:
        ca.write_bytes(before)


def start(rig, password, **more):
    if rig.daemon and rig.daemon.running():  # left running by an earlier test
        rig.stop_daemon(timeout=20)
    settings = params(password, **more)
    write_params(rig, settings)
    rig.start_daemon()
    rig.started_here = (rig.daemon.pid, settings)
    # The board clock moved on up to the supplicant's start only: later it would cut the
    # daemon's waits for the supplicant's replies short.
    rig.wait_output("start wpa supplicant", 60)
    rig.wait_serving(60, move_clock=False)


def request(rig, command):
    """One request on the supplicant's control socket of eth0, from the device's namespace."""
    path = str(rig.path("/var/wifi/eth0"))
    me = str(rig.path(f"/out/test-{uuid.uuid4().hex[:8]}.sock"))
    code = ("import socket,sys,os\n"
            "s=socket.socket(socket.AF_UNIX,socket.SOCK_DGRAM); s.bind(sys.argv[2])\n"
            "try:\n"
            "    s.connect(sys.argv[1]); s.settimeout(5); s.send(sys.argv[3].encode())\n"
            "    print(s.recv(4096).decode(), end='')\n"
            "finally:\n"
            "    os.unlink(sys.argv[2])\n")
    return rig.net.device_run(["/usr/bin/python3", "-c", code, path, me, command]).stdout


def status(rig):
    try:
        return request(rig, "STATUS")
    except Exception:
        return ""




def supplicant_pids(rig):
    """wpa_supplicant processes whose global control socket is under this rig's root."""
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
            zombie = zombie_or_gone(pid)
        except OSError:
            continue
        if argv[0].endswith(b"wpa_supplicant") and str(rig.path("/var/wpactrl")).encode() in argv \
                and not zombie:
            pids.append(int(pid))
    return pids


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(") ", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def daemon_child(rig):
    """The pid of the supplicant that the running daemon started (its child), or None."""
    pids = [pid for pid in supplicant_pids(rig) if parent_of(pid) == rig.daemon.pid]
    return pids[0] if len(pids) == 1 else None


def authorized(rig, what="the port authorized"):
    wait_for(lambda: "suppPortStatus=Authorized" in status(rig), 30, what)


def md5_daemon(rig):
    """The daemon with EAP-MD5 and its supplicant, started unless the one start() started with
    these settings runs (another test's settings, or a daemon started again by the harness,
    do not count); returns the supplicant's pid."""
    started = getattr(rig, "started_here", None)
    if not (rig.daemon and rig.daemon.running() and started == (rig.daemon.pid, params("secret"))):
        start(rig, "secret")
    return wait_for(lambda: daemon_child(rig), 30, "the supplicant")


def test_md5_authorizes_the_port(shared):
    start(shared, "secret")
    wait_for(lambda: "suppPortStatus=Authorized" in status(shared), 30, "the port authorized")
    assert request(shared, "GET_NETWORK 0 key_mgmt").startswith("IEEE8021X")
    assert request(shared, "GET_NETWORK 0 eap") == "MD5"
    assert request(shared, "GET_NETWORK 0 identity") == '"alice"'
    assert request(shared, "GET_NETWORK 0 priority") == "10"
    assert "EAP-SUCCESS" in shared.path("/out/hostapd.log").read_text()
    body = page(shared, "/info/net_en.html")
    assert "<HR><H3>IEEE 802.1X</H3>" in body
    assert "suppPortStatus=Authorized" in body
    assert "selectedMethod=4 (EAP-MD5)" in body
    assert len(supplicant_pids(shared)) == 1


def test_a_killed_supplicant_is_started_again(shared):
    old = md5_daemon(shared)
    authorized(shared)
    os.kill(old, signal.SIGKILL)
    # The restart pause runs on the board clock: moved on until the new child is there.
    new = shared.fast_forward(lambda: (lambda pid: pid if pid not in (None, old) else None)(
        daemon_child(shared)), timeout=60, what="a new supplicant")
    assert f"wpa_supplicant {old} ended by signal 9" in shared.daemon.stdout()
    authorized(shared, "the port authorized again")
    assert supplicant_pids(shared) == [new]
    assert request(shared, "GET_NETWORK 0 identity") == '"alice"'
    body = page(shared, "/info/net_en.html")
    assert "<HR><H3>IEEE 802.1X</H3>" in body
    assert "suppPortStatus=Authorized" in body


def test_supplicant_ends_with_the_daemon(shared):
    md5_daemon(shared)
    assert supplicant_pids(shared)
    certificate_made(shared)
    assert shared.stop_daemon(timeout=20) == 1
    assert supplicant_pids(shared) == []


UNVERIFIED = "Warning: the authentication server is not verified"


@pytest.mark.parametrize("with_ca", [False, True])
def test_peap_mschapv2(shared, md5_settings_back, ca_kept, with_ca):
    ca = ca_kept
    if with_ca:
        # The folder the daemon makes at its start: a test run alone comes before any daemon.
        ca.parent.mkdir(mode=0o744, exist_ok=True)
        ca.write_bytes(shared.path("/out/ca.pem").read_bytes())
    elif ca.exists():
        ca.unlink()
    start(shared, "tunnel-pw", eap_auth_type="6", eap_auth_name="bob", eap_auth_opt="2")
    wait_for(lambda: "suppPortStatus=Authorized" in status(shared), 30, "the port authorized")
    assert "selectedMethod=25 (EAP-PEAP)" in status(shared)
    assert request(shared, "GET_NETWORK 0 phase2") == '"auth=MSCHAPV2"'
    body = page(shared, "/info/net_en.html")
    assert "suppPortStatus=Authorized" in body
    if with_ca:
        assert request(shared, "GET_NETWORK 0 ca_cert") == f'"{ca}"'
        assert UNVERIFIED not in body
    else:
        assert request(shared, "GET_NETWORK 0 ca_cert").startswith("FAIL")
        assert UNVERIFIED in body
    certificate_made(shared)
    assert shared.stop_daemon(timeout=20) == 1
    assert supplicant_pids(shared) == []


ADDON_REFUSED = "WPA add-on eapol_flags refused by the supplicant"


# The add-on is a network setting of its own: the supplicant shows it (or, refused, its
# default of 3) and the refusal is logged.
@pytest.mark.parametrize("addon, flags, refused", [("eapol_flags 0", "0", False),
                                                   ("eapol_flags abc", "3", True)])
def test_wpa_addon_reaches_the_supplicant(shared, addon, flags, refused, md5_settings_back):
    start(shared, "secret", eap_auth_wpa_addon=addon)
    authorized(shared)
    assert request(shared, "GET_NETWORK 0 eapol_flags") == flags
    assert (ADDON_REFUSED in shared.daemon.stderr()) == refused


# A rig of its own: after a failure hostapd holds the port for its quiet period (60 s).
def test_wrong_password_leaves_the_port_unauthorized(own_rig):
    start(own_rig, "wrong")
    wait_for(lambda: "EAP state=FAILURE" in status(own_rig) or
             "CTRL-EVENT-EAP-FAILURE" in own_rig.path("/out/hostapd.log").read_text(), 30,
             "the authentication failure")
    wait_for(lambda: "suppPortStatus=Unauthorized" in status(own_rig), 30, "the port state")
    body = page(own_rig, "/info/net_en.html")
    assert "suppPortStatus=Unauthorized" in body
    assert "suppPortStatus=Authorized" not in body
    certificate_made(own_rig)
    assert own_rig.stop_daemon(timeout=20) == 1
    assert supplicant_pids(own_rig) == []
