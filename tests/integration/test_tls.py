"""HTTPS and the TLS upgrade against real clients in the peer namespace: the device makes its
key and certificate on first start, serves them on 443 over TLS 1.2 and 1.3 to openssl and
curl, answers OPTIONS with an Upgrade to TLS on port 80, keeps serving while a client stalls
in its handshake, presents a key and certificate installed through the certificate page from
the very next handshake on, and keeps its key over a restart. One daemon serves the module; a
test that installs a pair puts the device's own back."""
import datetime
import os
import subprocess

import pytest

from harness import DEVICE_ADDR, Rig
from raw_print import restart, start

CERT = "/etc/certs/cert_srv.pem"
KEY = "/etc/certs/cert_pkey.pem"

# Runs in the peer namespace: OPTIONS with Upgrade on port 80, then TLS on the same
# connection, where the answer to the OPTIONS request comes before anything is sent, and a GET
# through it; prints the plain answer's status line, the OPTIONS answer and the GET answer.
UPGRADE = r"""
import socket, ssl, sys
s = socket.create_connection((sys.argv[1], 80), timeout=20)
s.sendall(b"OPTIONS * HTTP/1.1\r\nHost: x\r\nUpgrade: TLS/1.0\r\nConnection: Upgrade\r\n\r\n")
head = b""
while b"\r\n\r\n" not in head:
    chunk = s.recv(1)
    if not chunk:
        break
    head += chunk
print(head.split(b"\r\n", 1)[0].decode(), flush=True)
print("upgrade:" + str(b"Upgrade: TLS/1.2" in head), flush=True)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
t = ctx.wrap_socket(s)
print("tls:" + t.version(), flush=True)
t.settimeout(5)
head = b""
try:
    while b"\r\n\r\n" not in head:
        chunk = t.recv(1)
        if not chunk:
            break
        head += chunk
except (ssl.SSLError, OSError):
    pass
print("options:" + repr(head), flush=True)
t.settimeout(20)
t.sendall(b"GET / HTTP/1.0\r\n\r\n")
back = b""
while True:
    try:
        chunk = t.recv(65536)
    except (ssl.SSLError, OSError):
        break
    if not chunk:
        break
    back += chunk
print(back.split(b"\r\n", 1)[0].decode(), flush=True)
"""

# Runs in the peer namespace: connects to port 443 and sends nothing until stdin ends.
STALL = r"""
import socket, sys
s = socket.create_connection((sys.argv[1], 443), timeout=10)
print("open", flush=True)
sys.stdin.readline()
"""


@pytest.fixture(scope="module")
def tls_rig():
    rig = Rig(product="serial1")
    try:
        rig.daemon = start(rig)
        rig.wait_certificate()
        yield rig
    finally:
        rig.close()


@pytest.fixture
def shared(tls_rig, request):
    request.node.ps_rigs = [tls_rig]
    return tls_rig


def peer(rig, args, timeout=60, **kw):
    return subprocess.run(["ip", "netns", "exec", rig.net.peer, *args], capture_output=True,
                          timeout=timeout, **kw)


def served_certificate(rig, version_flag):
    """The PEM certificate the device presents to openssl s_client, and the protocol."""
    out = peer(rig, ["openssl", "s_client", "-connect", f"{DEVICE_ADDR}:443", version_flag,
                     "-servername", "device"], input=b"").stdout.decode(errors="replace")
    begin = out.find("-----BEGIN CERTIFICATE-----")
    end = out.find("-----END CERTIFICATE-----")
    pem = out[begin:end + 25] if begin >= 0 else ""
    # "New, TLSv1.3, Cipher is ..." names the protocol the handshake agreed on.
    protocol = [line.split(",")[1].strip() for line in out.splitlines()
                if line.startswith("New, ") and "," in line[5:]]
    return pem, protocol


@pytest.mark.parametrize("flag,protocol", [("-tls1_2", "TLSv1.2"), ("-tls1_3", "TLSv1.3")])
def test_handshake_serves_the_device_certificate(shared, flag, protocol):
    pem, protocols = served_certificate(shared, flag)
    assert pem and pem.strip() == shared.path(CERT).read_text().strip()
    assert protocol in protocols
    assert (shared.path(KEY).stat().st_mode & 0o777) == 0o600


def test_curl_gets_the_frameset_over_https(shared):
    for version in ("--tlsv1.2", "--tlsv1.3"):
        r = peer(shared, ["curl", "-sk", version, "-o", "-", "-w", "\n%{http_code}",
                          f"https://{DEVICE_ADDR}/"])
        body, _, code = r.stdout.decode(errors="replace").rpartition("\n")
        assert code == "200", r.stderr
        assert "<frameset" in body.lower()


def s_client(rig, *args):
    """openssl s_client to the HTTPS port with these arguments: its return code and output."""
    r = peer(rig, ["openssl", "s_client", "-connect", f"{DEVICE_ADDR}:443", *args], input=b"")
    return r.returncode, (r.stdout + r.stderr).decode(errors="replace")


@pytest.mark.parametrize("name,args,says", [
    # The client side lowers its own floor so that it offers TLS 1.1 at all.
    ("tls 1.1", ["-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"], "alert protocol version"),
    ("tls 1.0", ["-tls1", "-cipher", "DEFAULT@SECLEVEL=0"], "alert protocol version"),
    ("static rsa key exchange", ["-tls1_2", "-cipher", "AES128-SHA"], "alert handshake failure"),
    ("static rsa, gcm", ["-tls1_2", "-cipher", "AES256-GCM-SHA384"], "alert handshake failure"),
])
def test_old_protocols_and_static_rsa_are_refused(shared, name, args, says):
    rc, out = s_client(shared, *args)
    assert rc != 0, out
    assert says in out, out


def test_tls_1_2_agrees_on_an_ecdhe_suite(shared):
    rc, out = s_client(shared, "-tls1_2")
    assert rc == 0, out
    assert "Cipher is ECDHE-" in out, out


def test_certificate_is_valid_from_today_for_two_years(shared):
    r = peer(shared, ["openssl", "x509", "-noout", "-startdate", "-enddate", "-dateopt",
                      "iso_8601", "-in", str(shared.path(CERT))], check=True)
    dates = dict(line.split("=", 1) for line in r.stdout.decode().splitlines())
    start = datetime.datetime.fromisoformat(dates["notBefore"].replace("Z", "+00:00"))
    end = datetime.datetime.fromisoformat(dates["notAfter"].replace("Z", "+00:00"))
    now = datetime.datetime.now(datetime.timezone.utc)
    assert start <= now, dates
    assert end - now > datetime.timedelta(days=2 * 365 - 2), dates


def test_options_upgrade_switches_to_tls(shared):
    r = peer(shared, ["/usr/bin/python3", "-c", UPGRADE, DEVICE_ADDR])
    lines = r.stdout.decode().splitlines()
    assert lines[0] == "HTTP/1.1 101 Switching Protocols", r.stderr
    assert lines[1] == "upgrade:True"
    assert lines[2].startswith("tls:TLSv1.")
    assert lines[3] == "options:" + repr(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
    assert lines[4].split()[1] == "200"


def test_stalled_handshake_does_not_hold_other_clients(shared):
    stall = subprocess.Popen(["ip", "netns", "exec", shared.net.peer, "/usr/bin/python3", "-c",
                              STALL, DEVICE_ADDR], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert stall.stdout.readline().strip() == b"open"
        plain = peer(shared, ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                              f"http://{DEVICE_ADDR}/"], timeout=15)
        assert plain.stdout == b"200"
        secure = peer(shared, ["curl", "-sk", "-o", "/dev/null", "-w", "%{http_code}",
                               f"https://{DEVICE_ADDR}/"], timeout=15)
        assert secure.stdout == b"200"
        assert stall.poll() is None  # the staller is still connected meanwhile
    finally:
        stall.stdin.close()
        stall.wait(timeout=10)


def openssl_in(directory, *args):
    r = subprocess.run(["openssl", *args], cwd=directory, capture_output=True, text=True,
                       timeout=60)
    assert r.returncode == 0, r.stderr


@pytest.fixture
def own_pair_restored(shared):
    """The device's key and certificate written back after the test, each replacing the
    installed file whole; the next handshake presents them."""
    saved = [(path, path.read_bytes(), path.stat().st_mode & 0o777)
             for path in (shared.path(KEY), shared.path(CERT))]
    yield
    for path, content, mode in saved:
        temp = path.with_name(f".{path.name}.restored")
        temp.write_bytes(content)
        temp.chmod(mode)
        os.replace(temp, path)
    pem, _ = served_certificate(shared, "-tls1_3")
    assert pem.strip() == shared.path(CERT).read_text().strip()


def test_installed_pair_serves_the_next_handshake(shared, tmp_path, own_pair_restored):
    """Two pairs installed one right after the other through the page (PKCS#12 over HTTPS):
    each is the one the next handshake presents, with no restart, on both protocols."""
    for name in ("first", "second"):
        openssl_in(tmp_path, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                   f"{name}.key", "-out", f"{name}.pem", "-days", "2", "-subj", f"/CN={name}")
        openssl_in(tmp_path, "pkcs12", "-export", "-inkey", f"{name}.key", "-in", f"{name}.pem",
                   "-out", f"{name}.p12", "-passout", "pass:pw")
        r = peer(shared, ["curl", "-sk", "-o", "/dev/null", "-w", "%{http_code}",
                          "-F", f"pkcs12_req=@{tmp_path / (name + '.p12')}",
                          "-F", "PrivateKeyPWD=pw",
                          f"https://{DEVICE_ADDR}/config/cert_protect.html"])
        assert r.stdout == b"200", r.stderr
        pem = (tmp_path / f"{name}.pem").read_text().strip()
        assert shared.path(CERT).read_text().strip() == pem
        for flag in ("-tls1_3", "-tls1_2"):
            served, _ = served_certificate(shared, flag)
            assert served.strip() == pem, (name, flag)


def test_restart_keeps_the_key(shared):
    key = shared.path(KEY).read_bytes()
    cert = shared.path(CERT).read_text()
    shared.stop_daemon()
    shared.daemon = restart(shared)
    assert shared.path(KEY).read_bytes() == key
    pem, _ = served_certificate(shared, "-tls1_3")
    assert pem.strip() == cert.strip()
