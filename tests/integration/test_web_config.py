"""The configuration pages and cgibin/configure against curl in the peer namespace: every page's
form sent back unchanged (with the stay button) leaves the parameter listing byte-identical
after a restart, one changed field per page shows in the listing, checkboxes clear, the
restart page, "Nothing to be changed.", the HTTPS-only protection page and POST forms, the
802.1X settings taken over HTTPS only (the wireless form leaves them out over HTTP). One
daemon serves the module (restarted where the listing is compared)."""
import json
import subprocess
import urllib.parse

import pytest

from harness import DEVICE_ADDR, Rig
from raw_print import restart, start
from web_forms import PASSWORD, Form, curl, page_form, submit

PAGES = ["config/general.html", "config/pprinter.html", "config/tcp.html", "config/ipv6.html",
         "config/dns.html", "config/ntp.html", "config/notify.html", "config/bonjour.html",
         "config/mail.html", "config/mailnf.html", "config/snmp.html", "config/snmp3.html",
         "config/lprinter.html", "config/lprinter4.html", "config/thinprint.html"]

# Runs in the peer namespace: logs in over FTP and prints the two parameter listings.
LISTING = r"""
import ftplib, io, json, sys
ftp = ftplib.FTP()
ftp.connect(sys.argv[1], 21, timeout=30)
ftp.login("admin", sys.argv[2])
out = {}
for name in ("parameters", "hidden"):
    data = io.BytesIO()
    ftp.retrbinary("RETR " + name, data.write)
    out[name] = data.getvalue().decode("utf-8", errors="replace")
ftp.quit()
print(json.dumps(out))
"""


def listings(rig):
    result = subprocess.run(["ip", "netns", "exec", rig.net.peer, "/usr/bin/python3", "-c",
                             LISTING, DEVICE_ADDR, PASSWORD], capture_output=True, timeout=60)
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    return json.loads(result.stdout)


def restarted_listings(rig):
    rig.daemon.close()
    rig.daemon = restart(rig)
    return listings(rig)


@pytest.fixture(scope="module")
def web_rig():
    rig = Rig(product="usb304", devsim_args=["--usb-printers", "1"])
    try:
        rig.daemon = start(rig, {"passwd": PASSWORD, "hp_jetadmin": "on", "lp3_crlf": "on",
                                 "sys_descr": "a <b> & \"c\""})
        rig.wait_certificate()
        yield rig
    finally:
        rig.close()


@pytest.fixture
def shared(web_rig, request):
    request.node.ps_rigs = [web_rig]
    return web_rig


def test_every_page_sent_back_unchanged_leaves_the_listing_identical(shared):
    before = restarted_listings(shared)
    for page in PAGES:
        form = page_form(shared, page)
        answer = submit(shared, form, form.fields)
        # The stay button answers the same page again, without a restart.
        assert answer.startswith("HTTP/1.0 200"), (page, answer[:300])
        assert page_form(shared, page).fields == form.fields, page
        assert shared.daemon.running(), page
    assert restarted_listings(shared) == before


# (page, field, new value or None to clear a box, the listing line that shows it)
CHANGES = [
    ("config/general.html", "sys_descr", "Büro 3/4 & more", "sys_descr = Büro 3/4 & more"),
    ("config/general.html", "hp_jetadmin", None, "hp_jetadmin = off"),
    ("config/tcp.html", "sys_contact", "ops desk", "sys_contact = ops desk"),
    ("config/tcp.html", "ip_gate", "192.000.002.254", "ip_gate = 192.000.002.254"),
    ("config/dns.html", "dns_domain", "example.org", "dns_domain = example.org"),
    ("config/lprinter3.html", "lp3_crlf", None, "lp3_crlf = off"),
    ("config/lprinter4.html", "lp4_job_start", "<ESC>%-12345X", "lp4_job_start = <ESC>%-12345X"),
    ("config/snmp.html", "nf_trap_com1", "traps", "nf_trap_com1 = traps"),
    ("config/thinprint.html", "lp2_prt_name", "front desk", "lp2_prt_name = front desk"),
    ("config/ipv6.html", "ipv6_plen", "48", "ipv6_plen = 48"),
]


def test_one_changed_field_per_page_shows_in_the_listing(shared, settings_put_back):
    for page, name, value, line in CHANGES:
        form = page_form(shared, page)
        names = [f[0] for f in form.fields]
        assert name in names, (page, name)
        if value is None:  # a ticked box cleared: only its hidden "off" goes
            fields = [f for f in form.fields if not (f[0] == name and f[1] == "on")]
        else:
            fields = [[n, value if n == name else v] for n, v in form.fields]
        assert submit(shared, form, fields).startswith("HTTP/1.0 200")
    after = restarted_listings(shared)
    text = after["parameters"] + after["hidden"]
    for page, name, value, line in CHANGES:
        assert line in text.splitlines(), (page, line)
    # The escaped value round-trips into the page's input.
    assert 'VALUE="Büro 3/4 &amp; more"' in curl(shared, "/config/general.html")


def test_masks_and_stay_answers(shared, settings_put_back):
    form = page_form(shared, "config/snmp.html")
    fields = form.fields + [["nf1_trap_mask1", "1"], ["nf1_trap_mask1", "4"]]
    # Move the added boxes between the begin and end fields.
    end = [f for f in fields if f[0] == "nf1_trap_mask_end"]
    fields = [f for f in fields if f[0] != "nf1_trap_mask_end"] + end
    answer = submit(shared, form, fields)
    assert 'name="nf1_trap_mask1" checked value=1>' in answer
    assert 'name="nf1_trap_mask1" checked value=4>' in answer


def test_protection_needs_https(shared):
    answer = curl(shared, "/config/protection.html")
    assert answer.split("\r\n", 1)[0] == "HTTP/1.1 403 Forbidden", answer[:400]
    assert "HTTPS access is required" in answer


def test_plain_save_restarts_unless_nothing_changed(shared, settings_put_back):
    form = page_form(shared, "config/general.html")
    answer = submit(shared, form, form.fields, button=None)
    assert "<H1>Nothing to be changed.</H1>" in answer
    assert shared.daemon.running()
    fields = [[n, "renamed" if n == "sys_descr" else v] for n, v in form.fields]
    answer = submit(shared, form, fields, button=None)
    assert "<H1>Print server is restarting.</H1>" in answer
    assert "config/general_en.html" in answer
    assert shared.daemon.wait_exit(30) == 1
    shared.daemon = restart(shared)
    assert 'VALUE="renamed"' in curl(shared, "/config/general.html")


def test_802_1x_settings_are_taken_over_https_only(shared, settings_put_back):
    secret = "urlencode(&)d pw"
    form = urllib.parse.urlencode({"eap_auth_type": "3", "eap_auth_name": "alice",
                                   "eap_auth_pwd": secret, "page": "77", "S_K_P": "Save"})
    # Over HTTP the answer is the one the IPsec fields get, GET or POST, and nothing is stored.
    refused = curl(shared, "/cgibin/configure_en", "ipsec_rule1_enabled=off&S_K_P=Save")
    assert refused.split("\r\n", 1)[0] == "HTTP/1.1 403 Forbidden", refused[:400]
    assert "<H1>HTTPS access is required</H1>" in refused
    assert curl(shared, "/cgibin/configure_en", form) == refused
    assert curl(shared, "/cgibin/configure_en", form, "POST") == refused
    assert curl(shared, "/cgibin/configure_en", "sys_contact=x&eap_auth_opt=2&S_K_P=Save") \
        == refused
    image = shared.path("/etc/params.dat").read_bytes()
    assert b"eap_auth" not in image and b"sys_contact\0x\0" not in image
    # Over HTTPS the same form is stored and the page shows it, the password masked.
    answer = curl(shared, "/cgibin/configure_en", form, https=True)
    assert answer.startswith("HTTP/1.0 200"), answer[:300]
    assert '<INPUT NAME="eap_auth_name" VALUE="alice" SIZE=32 MAXLENGTH=64>' in answer
    assert 'NAME="eap_auth_pwd" TYPE=PASSWORD VALUE="*****"' in answer
    assert secret not in answer
    image = shared.path("/etc/params.dat").read_bytes()
    assert b"eap_auth_name\0alice\0" in image and b"eap_auth_pwd\0" + secret.encode() in image


def wireless_form(page):
    """The settings form of config/wavlan.html (the page's second form)."""
    form = Form()
    form.feed(page[page.index('<form name="two"'):])
    return form


def test_the_wireless_form_leaves_802_1x_out_over_http(shared):
    over_https = curl(shared, "/config/wavlan_en.html", https=True)
    assert "eap_auth_type" in [name for name, _ in wireless_form(over_https).fields]
    form = wireless_form(curl(shared, "/config/wavlan_en.html"))
    names = [name for name, _ in form.fields]
    assert "wifi_psk" in names and not [n for n in names if n.startswith("eap_auth")], names
    # Sent back over HTTP it is taken, and the page comes again.
    answer = submit(shared, form, form.fields)
    assert answer.startswith("HTTP/1.0 200"), answer[:300]
    assert '<form name="two"' in answer
