"""Requests that other sites forge and values that forge lines, against curl and snmpset in the
peer namespace: state-changing pages refuse what a browser marks as coming from another host or
port (and a browser's request that says nothing of where it came from), while scripts without
those headers still work; control characters never reach a setting; cgibin/pop3now has the
mail page's level and a refresh never leads to another site; the rows that only their own
pages show (LRS, NAT) are stored and shown again after a restart; the next mail poll counts on
the device's clock. One daemon serves the module."""
import base64
import re

import pytest

from harness import DEVICE_ADDR, PEER_ADDR, Rig, wait_for
from raw_print import restart, start

PASSWORD = "s3cret-pw"
AUTH = "Authorization: Basic " + base64.b64encode(b"admin:" + PASSWORD.encode()).decode()
BROWSER = ("User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "HeadlessChrome/156.0.0.0 Safari/537.36")


@pytest.fixture(scope="module")
def rig():
    r = Rig(product="usb304", devsim_args=["--usb-printers", "1"])
    try:
        # The mail client polls a peer without a POP3 server: each poll fails at once.
        r.daemon = start(r, {"passwd": PASSWORD, "access_control": "off", "nf_pop3": "on",
                             "nf_pop3_srv": PEER_ADDR, "nf_pop3_poll": "1",
                             "sys_location": "Lab", "sys_contact": "admin"})
        yield r
    finally:
        r.close()


def curl(rig, path, *headers, data=None):
    """Status code and body of a GET (or a POST of `data`) from the peer; curl sends no browser
    headers of its own."""
    cmd = ["curl", "-s", "--max-time", "20", "-w", "\n%{http_code}"]
    for h in headers:
        cmd += ["-H", h]
    if data is not None:
        cmd += ["--data-binary", data]
    out = rig.net.peer_run(cmd + [f"http://{DEVICE_ADDR}{path}"]).stdout
    body, _, code = out.rpartition("\n")
    return int(code), body


def listing(rig):
    code, body = curl(rig, "/info/params.html", AUTH)
    assert code == 200, body[-500:]
    return body


def setting(rig, name):
    found = re.findall(rf"^{name} = (.*)$", listing(rig), re.M)
    assert len(found) == 1, (name, found)
    return found[0]


FOREIGN = [
    "Sec-Fetch-Site: cross-site",
    "Sec-Fetch-Site: same-site",
    f"Origin: http://{DEVICE_ADDR}:8080",
    "Origin: http://192.0.2.3:8000",
    "Origin: null",
    f"Referer: http://{DEVICE_ADDR}:8080/config/general_en.html",
    "Referer: http://192.0.2.3:8000/evil.html",
    BROWSER,  # a browser that says nothing of where it came from
]


@pytest.mark.parametrize("header", FOREIGN)
def test_foreign_requests_change_nothing(shared, header):
    for path in ("/cgibin/configure_en?sys_location=Forged&page=31&S_K_P=Save",
                 "/cgibin/restart", "/cgibin/default", "/cgibin/pop3now",
                 "/cgibin/clrhistory?page=29", "/cgibin/load_params"):
        code, body = curl(shared, path, AUTH, header)
        assert code == 403 and "Cross-site request refused" in body, (path, code, body[-300:])
    assert setting(shared, "sys_location") == "Lab"
    assert shared.daemon.running()


@pytest.mark.parametrize("headers", [
    (),  # curl, scripts
    (f"Origin: http://{DEVICE_ADDR}",),
    (f"Referer: http://{DEVICE_ADDR}/config/general_en.html", BROWSER),
    (f"Referer: http://{DEVICE_ADDR}:80/config/general_en.html", "Sec-Fetch-Site: same-origin"),
])
def test_own_pages_and_scripts_still_configure(shared, headers, settings_put_back):
    value = f"Room {len(headers)}"
    code, body = curl(shared, "/cgibin/configure_en?sys_descr=" + value.replace(" ", "%20") +
                      "&page=31&S_K_P=Save", AUTH, *headers)
    assert code == 200, body[-300:]
    assert setting(shared, "sys_descr") == value


def test_a_line_feed_in_a_form_value_forges_no_line(shared):
    code, body = curl(shared, "/cgibin/configure_en?sys_location=Lab2%0Asys_contact%20%3D%20injected"
                      "&page=31&S_K_P=Save", AUTH)
    assert code == 200, body[-300:]
    text = listing(shared)
    assert "injected" not in text
    assert setting(shared, "sys_location") == "Lab"
    assert setting(shared, "sys_contact") == "admin"


def test_a_line_end_in_an_snmp_set_forges_no_line(shared):
    shared.net.peer_run(["env", "MIBS=", "snmpset", "-v1", "-c", PASSWORD, "-t", "2", "-r", "1",
                         DEVICE_ADDR, "1.3.6.1.2.1.1.4.0", "s", "x\r\nsys_name = snmpinj"],
                        check=False, timeout=30)
    text = listing(shared)
    assert "snmpinj" not in text
    assert setting(shared, "sys_contact") == "admin"


def test_a_control_character_in_an_uploaded_listing_is_refused(shared):
    upload = shared.root / "out" / "params-with-escape.txt"
    upload.write_bytes(b"sys_location = Lab\x1b[2Jx\n")
    form = ["curl", "-s", "--max-time", "20", "-H", AUTH, "-F", f"parameters=@{upload}",
            f"http://{DEVICE_ADDR}/cgibin/load_params_en"]
    answer = shared.net.peer_run(form, timeout=30).stdout
    assert "Nothing to be changed." in answer, answer[-300:]
    assert shared.daemon.running()
    assert setting(shared, "sys_location") == "Lab"


def test_pop3now_has_the_level_of_the_mail_settings(shared):
    try:
        code, _ = curl(shared, "/cgibin/configure_en?access_control=on&page=31&S_K_P=Save", AUTH)
        assert code == 200
        for path in ("/cgibin/pop3now", "/config/mail_en.html"):
            code, body = curl(shared, path)
            assert code == 401, (path, code)
            assert PEER_ADDR not in body
        code, body = curl(shared, "/cgibin/pop3now", AUTH)
        assert code == 200 and PEER_ADDR in body
    finally:
        curl(shared, "/cgibin/configure_en?access_control=off&page=31&S_K_P=Save", AUTH)


@pytest.mark.parametrize("referer,target", [
    ("http://192.0.2.3:8000/evil.html", f"http://{DEVICE_ADDR}:80/action/print_file_en.html"),
    (f"http://{DEVICE_ADDR}:8080/x", f"http://{DEVICE_ADDR}:80/action/print_file_en.html"),
    (f"http://{DEVICE_ADDR}/action/print_file_en.html",
     f"http://{DEVICE_ADDR}/action/print_file_en.html"),
])
def test_refresh_goes_to_the_device_never_to_another_site(shared, referer, target):
    """File printing is open to other sites; its answer refreshes to the device's own page."""
    job = shared.root / "out" / "refresh-job.txt"
    job.write_bytes(b"refresh test\n")
    cmd = ["curl", "-s", "--max-time", "20", "-H", AUTH, "-H", f"Referer: {referer}",
           "-F", "lprt=0", "-F", f"print_data=@{job}",
           f"http://{DEVICE_ADDR}/cgibin/print_file_en"]
    body = shared.net.peer_run(cmd, timeout=30).stdout
    refresh = re.search(r'<META HTTP-EQUIV="Refresh" content="\d+; url=([^"]*)">', body)
    assert refresh and refresh.group(1) == target, body[:600]


def next_poll_seconds(rig):
    code, body = curl(rig, "/status/mail_en.html")
    assert code == 200
    found = re.search(r"<TR><TD>[^<]*<TD>(\d+) \([^)]*\)</TR>", body)
    assert found, body[-1500:]
    return int(found.group(1))


def test_next_mail_poll_counts_on_the_device_clock(shared):
    """After a poll the next one is at most the poll interval (one minute) away."""
    shared.sim.clock_advance(2000)  # past the first poll, 20 s after the start
    seconds = wait_for(lambda: next_poll_seconds(shared) or None, 30, "a poll and its next time")
    assert 0 < seconds <= 60, seconds
    shared.sim.clock_advance(1000)
    assert next_poll_seconds(shared) <= max(seconds - 9, 0) + 1


def test_rows_of_their_own_pages_are_stored_and_shown_after_a_restart(shared, settings_put_back):
    """config/lrs.html and the NAT form set rows that the listing never shows."""
    lrs = "lrs_type=24&lrs_port=9200&lrs_printer_port=2&lrs_install_key=off&page=89&S_K_P=Save"
    code, body = curl(shared, "/cgibin/configure_en", AUTH, data=lrs)
    assert code == 200, body[-300:]
    nat = "nat_local=192.0.2.50&nat_remote=192.0.2.51&nat3_src=8080&nat3_dst=80&page=31&S_K_P=Save"
    code, body = curl(shared, "/cgibin/configure_en?" + nat, AUTH)
    assert code == 200, body[-300:]
    for name in ("lrs_port", "nat_local", "nat3_src"):
        assert name not in listing(shared)
    shared.daemon.close()
    shared.daemon = restart(shared)
    code, page = curl(shared, "/config/lrs_en.html", AUTH)
    assert code == 200
    assert re.search(r'<INPUT NAME="lrs_port" VALUE="9200"', page), page[-3000:]
    assert re.search(r'<OPTION VALUE="24" SELECTED>', page)
    code, page = curl(shared, "/info/nat.html", AUTH)
    assert code == 200
    assert 'NAME="nat_local" VALUE="192.000.002.050"' in page, page[:3000]
    assert 'NAME="nat_remote" VALUE="192.000.002.051"' in page
    assert 'NAME="nat3_src" VALUE="8080"' in page and 'NAME="nat3_dst" VALUE="80"' in page
