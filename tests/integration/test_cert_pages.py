"""The certificate pages against real clients in the peer namespace: a certificate request made
through the page verifies with openssl and, signed by a test CA made here, installs; a
certificate of another key is refused with the red text and leaves the files; PKCS#12 uploads
with a wrong and the right password; eight CA certificates fill the list; a headless browser
loads the certificate page over HTTPS with the test CA trusted. One daemon serves the module;
each test leaves the certificate directory as it found it (the device's own self-signed
certificate, made at the first start)."""
import json
import os
import re
import subprocess

import pytest

from harness import DEVICE_ADDR, Rig, wait_for
from raw_print import start

CERT = "/etc/certs/cert_srv.pem"
KEY = "/etc/certs/cert_pkey.pem"
REQ = "/etc/certs/cert_req.pem"
HTTPS = f"https://{DEVICE_ADDR}"
HTTP = f"http://{DEVICE_ADDR}"
SUBJECT = ("cert_cn=printer.test&cert_o=Test+Org&cert_l=Here&cert_c=DE&cert_dom=example%2Fcom"
           f"&cert_v3s=DNS%3Aprinter.test%2CIP%3A{DEVICE_ADDR}&rsaKeyLen=2048")


def openssl(*args, cwd):
    r = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    return r.stdout + r.stderr


def make_ca(directory, name):
    """A self-signed CA (key and certificate) in directory; returns the certificate path."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out",
            f"{name}.pem", "-days", "30", "-subj", f"/CN={name}", "-addext",
            "basicConstraints=critical,CA:TRUE", cwd=directory)
    return directory / f"{name}.pem"


def sign(directory, ca, csr, out):
    openssl("x509", "-req", "-in", str(csr), "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key", "-days",
            "30", "-copy_extensions", "copy", "-out", out, cwd=directory)
    return directory / out


@pytest.fixture(scope="module")
def cert_rig(tmp_path_factory):
    rig = Rig(product="serial1")
    try:
        rig.daemon = start(rig, {"http": "on"})
        rig.wait_certificate()
        rig.pki = tmp_path_factory.mktemp("pki")
        make_ca(rig.pki, "testca")
        yield rig
    finally:
        rig.close()


@pytest.fixture
def shared(cert_rig, request):
    request.node.ps_rigs = [cert_rig]
    saved = certificate_files(cert_rig)
    yield cert_rig
    restore_certificate_files(cert_rig, saved)


def certificate_files(rig):
    """{name: (content, mode)} of the certificate directory; a link (the CA that 802.1X
    trusts) as (its target, None)."""
    files = {}
    for path in rig.path("/etc/certs").iterdir():
        if path.is_symlink():
            files[path.name] = (os.readlink(path), None)
        else:
            files[path.name] = (path.read_bytes(), path.stat().st_mode & 0o777)
    return files


def restore_certificate_files(rig, saved):
    """The certificate directory as certificate_files saw it: what was added removed, and what
    changed written to a new file that replaces it (never read half written)."""
    folder = rig.path("/etc/certs")
    now = certificate_files(rig)
    for name in now.keys() - saved.keys():
        (folder / name).unlink()
    for name, (content, mode) in saved.items():
        if now.get(name) == (content, mode):
            continue
        temp = folder / f".{name}.restored"
        if mode is None:
            temp.symlink_to(content)
        else:
            temp.write_bytes(content)
            temp.chmod(mode)
        os.replace(temp, folder / name)


def curl(rig, url, *args, ca=None):
    """The page body from the peer namespace (verified against ca when given)."""
    trust = ["--cacert", str(ca)] if ca else ["-k"]
    r = subprocess.run(["ip", "netns", "exec", rig.net.peer, "curl", "-s", *trust, "-o", "-",
                        "-w", "\n%{http_code}", *args, url], capture_output=True, timeout=60)
    body, _, code = r.stdout.decode(errors="replace").rpartition("\n")
    assert code == "200", (code, r.stderr)
    return body


def upload(rig, base, page, fields):
    args = []
    for name, value in fields:
        args += ["-F", f"{name}={value}"]
    return curl(rig, f"{base}/config/{page}", *args)


def test_request_verifies_and_the_signed_certificate_installs(shared):
    rig, pki = shared, shared.pki
    page = curl(rig, f"{HTTPS}/config/cert.html")
    assert "<!--11-->" in page and "The self-signed certificate has been installed" in page
    # A request while a certificate is installed is not carried out.
    page = curl(rig, f"{HTTPS}/config/cert_protect.html?{SUBJECT}&sub_req=x")
    assert "<!--11-->" in page and not rig.path(REQ).exists()

    page = curl(rig, f"{HTTPS}/config/cert_protect.html?delete_cert=x")
    assert "<!--00-->" in page and 'name="sub_req"' in page
    assert not rig.path(CERT).exists() and not rig.path(KEY).exists()
    # Without a certificate only plain HTTP is left for the next steps.
    page = curl(rig, f"{HTTP}/config/cert_protect.html?cert_cn=&cert_o=x&sub_req=x")
    assert '<font color=red>At least one of the parameters is invalid' in page
    page = curl(rig, f"{HTTP}/config/cert_protect.html?{SUBJECT}&sub_req=x")
    assert "<!--20-->" in page and "(since 0 seconds)" in page
    assert 'HTTP-EQUIV="Refresh"'.lower() in page.lower()
    wait_for(lambda: rig.path(REQ).exists(), timeout=60, what="certificate request")
    page = wait_for_page(rig, f"{HTTP}/config/cert.html", "<!--21-->")
    assert "The certificate request has been created successfully" in page
    shown = re.search(r"(-----BEGIN CERTIFICATE REQUEST-----.*?-----END CERTIFICATE REQUEST-----)",
                      page, re.S).group(1)
    (pki / "device.csr").write_text(shown + "\n")
    out = openssl("req", "-in", "device.csr", "-verify", "-noout", "-text", cwd=pki)
    assert "verify OK" in out
    assert "CN = printer.test" in out and "DC = example, DC = com" in out
    assert f"IP Address:{DEVICE_ADDR}" in out
    assert (rig.path(KEY).stat().st_mode & 0o777) == 0o600

    # A certificate for another key, from the same CA: refused, nothing installed.
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "other.key", "-out",
            "other.csr", "-subj", "/CN=other", cwd=pki)
    wrong = sign(pki, "testca", pki / "other.csr", "other.pem")
    page = upload(rig, HTTP, "cert_protect.html", [("cert_file", f"@{wrong}"), ("sub_load", "x")])
    assert "<font color=red>The certificate and the certificate request do not match" in page
    assert not rig.path(CERT).exists()

    signed = sign(pki, "testca", pki / "device.csr", "device.pem")
    page = upload(rig, HTTP, "cert_protect.html", [("cert_file", f"@{signed}"), ("sub_load", "x")])
    assert "<!--22-->" in page and "The certificate has been installed successfully" in page
    assert rig.path(CERT).read_text().strip() == signed.read_text().strip()
    # HTTPS is back, and a client trusting only the test CA accepts the device by address.
    page = curl(rig, f"{HTTPS}/config/cert.html", ca=pki / "testca.pem")
    assert "<!--22-->" in page and "testca" in page  # the issuer's common name


def wait_for_page(rig, url, marker, timeout=60):
    seen = {}

    def ready():
        seen["page"] = curl(rig, url)
        return marker in seen["page"]

    wait_for(ready, timeout=timeout, what=marker, interval=0.5)
    return seen["page"]


def test_pkcs12_wrong_password_keeps_the_pair_and_the_right_one_installs(shared):
    rig, pki = shared, shared.pki
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "p12.key", "-out",
            "p12.csr", "-subj", "/CN=printer.test", "-addext",
            f"subjectAltName=IP:{DEVICE_ADDR}", cwd=pki)
    cert = sign(pki, "testca", pki / "p12.csr", "p12.pem")
    openssl("pkcs12", "-export", "-inkey", "p12.key", "-in", "p12.pem", "-out", "dev.p12",
            "-passout", "pass:right", cwd=pki)
    key_before, cert_before = rig.path(KEY).read_bytes(), rig.path(CERT).read_bytes()
    form = curl(rig, f"{HTTPS}/config/cert_protect.html?pkcs12_req=x")
    assert 'name="PrivateKeyPWD"' in form
    upload(rig, HTTPS, "cert_protect.html",
           [("pkcs12_req", f"@{pki / 'dev.p12'}"), ("PrivateKeyPWD", "wrong")])
    rig.daemon.wait_output("Error parsing PKCS#12 file", stream="stderr")
    assert rig.path(KEY).read_bytes() == key_before
    assert rig.path(CERT).read_bytes() == cert_before

    upload(rig, HTTPS, "cert_protect.html",
           [("pkcs12_req", f"@{pki / 'dev.p12'}"), ("PrivateKeyPWD", "right")])
    assert rig.path(CERT).read_text().strip() == cert.read_text().strip()
    assert (rig.path(KEY).stat().st_mode & 0o777) == 0o600
    assert not rig.path("/var/pkcs12_tmp").exists()
    curl(rig, f"{HTTPS}/config/cert.html", ca=pki / "testca.pem")


def ca_files(rig):
    return sorted(p.name for p in rig.path("/etc/certs").glob("????????.0"))


def test_eight_ca_certificates_fill_the_list(shared):
    rig, pki = shared, shared.pki
    for name in ca_files(rig):
        curl(rig, f"{HTTPS}/config/root_cert_protect.html?%2Fetc%2Fcerts%2F{name}=Delete")
    assert ca_files(rig) == []
    for i in range(8):
        ca = make_ca(pki, f"ca{i}")
        page = upload(rig, HTTPS, "root_cert_protect.html", [("cert_file", f"@{ca}")])
    assert len(ca_files(rig)) == 8
    assert "Maximal number of CA certificates installed" in page
    assert 'name="submit_cert_load"' not in page
    ninth = make_ca(pki, "ca8")
    upload(rig, HTTPS, "root_cert_protect.html", [("cert_file", f"@{ninth}")])
    assert len(ca_files(rig)) == 8
    # The last self-signed upload is the one 802.1X trusts.
    assert rig.path("/etc/certs/cert_root.pem").resolve().name in ca_files(rig)

    # Names that are no CA file are ignored: nothing outside the directory goes.
    curl(rig, f"{HTTPS}/config/root_cert_protect.html?%2Fetc%2Fcerts%2F..%2Fparams.dat=Delete")
    curl(rig, f"{HTTPS}/config/root_cert_protect.html?%2Fetc%2Fparams.dat=Delete")
    assert rig.path("/etc/params.dat").exists()

    first = ca_files(rig)[0]
    page = curl(rig, f"{HTTPS}/config/root_cert_protect.html?%2Fetc%2Fcerts%2F{first}=Show")
    assert f"CA certificate {first}" in page and "SHA2 fingerprint" in page
    page = curl(rig, f"{HTTPS}/config/root_cert_protect.html?%2Fetc%2Fcerts%2F{first}=Delete")
    assert len(ca_files(rig)) == 7 and 'name="submit_cert_load"' in page


# Runs in the peer namespace with a private /etc/chromium whose policy trusts the test CA.
BROWSER = r"""
import json, sys
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

url, profile = sys.argv[1], sys.argv[2]
o = webdriver.ChromeOptions()
o.binary_location = "/usr/bin/chromium"
for a in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
          "--user-data-dir=" + profile):
    o.add_argument(a)
d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)
try:
    d.get(url)
    seen = {"title": d.title, "text": d.find_element(By.TAG_NAME, "body").text,
            "secure": d.execute_script("return window.isSecureContext")}
finally:
    d.quit()
print(json.dumps(seen))
"""


def test_browser_trusting_the_test_ca_loads_the_page(shared):
    rig, pki = shared, shared.pki
    # The device certificate must come from the test CA: installed here by the PKCS#12 upload
    # (the device's own certificate is self-signed).
    if "testca" not in openssl("x509", "-in", str(rig.path(CERT)), "-noout", "-issuer", cwd=pki):
        test_pkcs12_wrong_password_keeps_the_pair_and_the_right_one_installs(shared)
    etc = pki / "chromium-etc"
    (etc / "policies" / "managed").mkdir(parents=True, exist_ok=True)
    der = subprocess.run(["openssl", "x509", "-in", str(pki / "testca.pem"), "-outform", "DER"],
                         capture_output=True, check=True).stdout
    import base64
    (etc / "policies" / "managed" / "ca.json").write_text(
        json.dumps({"CACertificates": [base64.b64encode(der).decode()]}))
    profile = rig.root / "out" / "chrome-certs"
    script = pki / "browse.py"
    script.write_text(BROWSER)
    # The policy directory is bound over /etc/chromium in a mount namespace of this command
    # only: the host's browser set-up stays as it is.
    shell = (f"mount --bind {etc} /etc/chromium && exec env HOME={profile} /usr/bin/python3 "
             f"{script} {HTTPS}/config/cert.html {profile}")
    r = subprocess.run(["ip", "netns", "exec", rig.net.peer, "unshare", "-m", "sh", "-c", shell],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr[-3000:]
    seen = json.loads(r.stdout)
    assert "Print server certificate" not in seen["text"]  # not the chooser: the page itself
    assert "Certificates" in seen["text"] and "Issued by" in seen["text"]
    assert seen["secure"] is True


def test_other_requests_are_served_while_a_key_is_made(shared):
    """A 4096-bit key takes a while: meanwhile the pages answer with the progress message (the
    daemon is not held by the generation), and then the new certificate is there."""
    rig = shared
    curl(rig, f"{HTTP}/config/cert_protect.html?delete_cert=x")
    subject = SUBJECT.replace("rsaKeyLen=2048", "rsaKeyLen=4096")
    page = curl(rig, f"{HTTP}/config/cert_protect.html?{subject}&sub_cert=x"
                "&cert_val_start_y=2024&cert_val_start_m=2&cert_val_start_d=29"
                "&cert_val_end_y=2030&cert_val_end_m=1&cert_val_end_d=1")
    assert "<!--10-->" in page
    seen = []

    def installed():
        seen.append(curl(rig, f"{HTTP}/config/cert.html"))
        return "<!--11-->" in seen[-1]

    wait_for(installed, timeout=120, what="self-signed certificate", interval=0)
    assert any("<!--10-->" in p and "in progress" in p for p in seen[:-1])
    out = openssl("x509", "-in", str(rig.path(CERT)), "-noout", "-text", cwd=rig.pki)
    assert "Public-Key: (4096 bit)" in out and "Not Before: Feb 29 00:00:00 2024 GMT" in out
