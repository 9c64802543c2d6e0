"""IPsec against a stand-in policy loader: this machine's kernel has no PF_KEY, so the test puts
a small script at "/flash/setkey" that records its arguments and the file it was given and
prints dumps for the status page. Checked: the loader runs and the files task "ipsecd" writes
(keys private), the IPsec pages over HTTPS with curl (Chromium: test_ipsec_browser), the 403
answers over plain HTTP, masked keys (also those the loader wraps over several lines), refused
values that never reach the files, a rule set through the form loaded after the restart, a
zero-padded address written in its plain form, the flush at shutdown, the uploaded files, and the
test mode after a cold start. One daemon serves the tests that leave the settings as they are;
a test that changes them and restarts the daemon has a daemon of its own."""
import os
import stat
import subprocess
import urllib.parse
from html.parser import HTMLParser

import pytest

from harness import DEVICE_ADDR, wait_for, write_params
from ipsec_rig import GCM_KEY, LONG_KEY, PARAMS, PASSWORD, loader_runs, start_with_loader
from raw_print import restart

SAD_KEY = "0123abcd4567ef01"
IPSEC_PAGES = ["status/ipsec", "config/ipsec", "config/ipsec_rules", "config/iaddr_tmpl",
               "config/iserv_tmpl1", "config/iserv_tmpl4", "config/ipsec_tmpl2",
               "config/ipsec_ike3", "config/ipsec_files"]
FORBIDDEN = ("HTTP/1.1 403 Forbidden\r\nContent-type: text/html\r\nPragma: no-cache\r\n\r\n"
             "<HTML> 403 Forbidden <HEAD>\r\n<TITLE> Forbidden </TITLE></HEAD> <BODY "
             "BGCOLOR=\"#F1F1F1\">\r\n<H1>HTTPS access is required</H1>\r\n"
             "</body></html>\r\n\r\n")


CONFIG_PAGES = ["config/ipsec", "config/ipsec_rules", "config/iaddr_tmpl", "config/iserv_tmpl1",
                "config/iserv_tmpl2", "config/ipsec_tmpl1", "config/ipsec_ike1"]


class Form(HTMLParser):
    """The configure form of a page as a browser sends it: enabled fields in document order,
    ticked boxes and checked radios only, every selected option of a select (the first one of
    a single select when none is)."""

    def __init__(self):
        super().__init__()
        self.fields, self.select, self.inside = [], None, False

    def handle_starttag(self, tag, attrs):
        a = {k.lower(): (v if v is not None else "") for k, v in attrs}
        if tag == "form":
            self.inside = a.get("action", "").startswith("/cgibin/configure")
        if not self.inside or "disabled" in a:
            return
        if tag == "input" and "name" in a:
            kind = a.get("type", "text").lower()
            if kind in ("submit", "reset") or (kind in ("checkbox", "radio")
                                               and "checked" not in a):
                return
            self.fields.append((a["name"], a.get("value", "")))
        elif tag == "select":
            self.select = {"name": a["name"], "multiple": "multiple" in a, "all": [], "on": []}
        elif tag == "option" and self.select is not None:
            self.select["all"].append(a["value"])
            if "selected" in a:
                self.select["on"].append(a["value"])

    def handle_endtag(self, tag):
        s = self.select
        if tag == "select" and s is not None:
            chosen = s["on"] or ([] if s["multiple"] else s["all"][:1])
            self.fields += [(s["name"], value) for value in chosen]
            self.select = None
        elif tag == "form":
            self.inside = False


def page_fields(rig, page):
    form = Form()
    form.feed(curl(rig, f"/{page}_en.html"))
    return form.fields


def given(rig):
    path = rig.path("/flash/setkey.given")
    return path.read_text() if path.exists() else ""


def curl(rig, url, https=True, data=None):
    scheme = "https" if https else "http"
    if data is not None:
        url += "?" + urllib.parse.urlencode(data)
    cmd = ["ip", "netns", "exec", rig.net.peer, "curl", "-s", "-k", "-i", "-u",
           f"admin:{PASSWORD}", "--max-time", "30", f"{scheme}://{DEVICE_ADDR}{url}"]
    return subprocess.run(cmd, capture_output=True, timeout=40).stdout.decode(errors="replace")


def restart_after_form(rig):
    """The form's restart: the daemon ends by itself once the answer is sent."""
    assert rig.daemon.wait_exit(30) is not None
    rig.daemon = restart(rig)


@pytest.fixture(scope="module")
def ipsec_rig(make_module_rig):
    return start_with_loader(make_module_rig())


@pytest.fixture
def shared(ipsec_rig, request):
    request.node.ps_rigs = [ipsec_rig]
    return ipsec_rig


@pytest.fixture
def own(make_rig):
    """A daemon of the test's own with the same settings, for a test that changes them."""
    return start_with_loader(make_rig())


def test_the_policies_are_written_and_loaded_with_private_keys(shared):
    conf = str(shared.path("/var/setkey.conf"))
    assert loader_runs(shared)[0] == "-f " + conf
    text = given(shared)
    assert text.startswith("# setkey configuration file /var/setkey.conf\n\n"
                           "# Flush the SAD and SPD\nflush;\nspdflush;\n\n")
    for line in ("spdadd 255.255.255.255 192.0.2.1[67] 17 -P in none;",
                 "spdadd 198.51.100.7 192.0.2.1[631] 6 -P in ipsec esp/transport//require;",
                 "spdadd 192.0.2.1[631] 198.51.100.7 6 -P out ipsec esp/transport//require;",
                 "spdadd ::/0 ::/0 any -P out none;"):
        assert line in text.splitlines(), line
    # The key-exchange files are written after the policies are loaded, just before racoon starts.
    shared.wait_output("racoon command line: <racoon -F -f /var/racoon.conf "
                       "-l /var/tmp/racoon.log>")
    psk = shared.path("/etc/psk.txt")
    assert psk.read_text() == "198.51.100.7    Pre5hared\n"
    assert stat.S_IMODE(os.stat(psk).st_mode) == 0o600
    assert stat.S_IMODE(os.stat(shared.path("/var/racoon.conf")).st_mode) == 0o600
    assert stat.S_IMODE(os.stat(os.path.realpath(psk)).st_mode) == 0o600
    assert stat.S_IMODE(os.stat(os.path.dirname(os.path.realpath(psk))).st_mode) == 0o700
    assert "remote 198.51.100.7 {" in shared.path("/var/racoon.conf").read_text()


def test_every_ipsec_page_answers_403_over_http(shared):
    for page in IPSEC_PAGES:
        assert curl(shared, f"/{page}_en.html", https=False) == FORBIDDEN, page
    # Neither the forms' target takes IPsec fields, nor the files' one anything.
    answer = curl(shared, "/cgibin/configure_en", https=False,
                  data={"ipsec_rule1_enabled": "off", "S_K_P": "Save"})
    assert answer == FORBIDDEN
    assert curl(shared, "/cgibin/ipsec_files_en", https=False) == FORBIDDEN
    assert b"ipsec_rule1_enabled\0off" not in shared.path("/etc/params.dat").read_bytes()


def test_status_page_shows_the_dumps_with_masked_keys(shared):
    page = curl(shared, "/status/ipsec_en.html")
    assert page.startswith("HTTP/1.0 200"), page[:200]
    assert "<th>SAD entries</th><td><pre>198.51.100.1 192.0.2.1" in page
    assert "\tE: 3des-cbc *****\n\tA: hmac-sha1 *****\n" in page
    assert SAD_KEY not in page and "deadbeefcafe" not in page
    assert "<th>SPD entries</th><td><pre>198.51.100.0/24[any] 192.0.2.1[631] tcp" in page
    assert page.rstrip().endswith("</body></html>")
    assert {"-D", "-DP"} <= set(loader_runs(shared))


def test_every_line_of_a_wrapped_key_is_masked(shared):
    page = curl(shared, "/status/ipsec_en.html")
    assert page.startswith("HTTP/1.0 200"), page[:200]
    assert ("\tE: aes-gcm-16 *****\n\tA: hmac-sha512 *****\n"
            "\tseq=0x00000000 replay=4 flags=0x00000000 state=mature\n") in page, page
    # Not a byte of the keys: every 4-byte group of them is absent.
    for key in (GCM_KEY, LONG_KEY):
        for i in range(0, len(key), 8):
            assert key[i:i + 8] not in page, key[i:i + 8]


def test_keys_are_masked_on_the_template_page(shared):
    page = curl(shared, "/config/ipsec_tmpl1_en.html")
    assert ('<input name="ipsec_tmpl1_psk" value="*****" size=16 maxlength=16>' in page)
    assert "Pre5hared" not in page
    for other in IPSEC_PAGES:
        assert "Pre5hared" not in curl(shared, f"/{other}_en.html"), other


def test_menu_links_the_ipsec_pages_over_https(shared):
    menu = curl(shared, "/links_en.html", https=False)
    assert (f'<A HREF="https://{DEVICE_ADDR}:443/config/ipsec_en.html" TARGET="Main">IPsec</A>'
            in menu), menu
    assert f'"https://{DEVICE_ADDR}:443/status/ipsec_en.html"' in menu


@pytest.mark.parametrize("name,value", [
    ("iaddr_tmpl5_ip_remote", "198.51.100.9\nspdadd 0.0.0.0/0 0.0.0.0/0 any -P in none;"),
    ("iaddr_tmpl5_ip_remote", "198.51.100.9; spdflush"),
    ("iaddr_tmpl5_ip_remote", "198.51.100.0/40"),
    ("ipsec_key_exchange2_lifetime_ph1", "600;}"),
    ("iserv_tmpl3_services", "IPP;"),
    ("ipsec_tmpl2_psk", "a b"),
])
def test_a_bad_value_is_refused_and_never_stored(shared, name, value):
    answer = curl(shared, "/cgibin/configure_en", data={"iaddr_tmpl5_name": "other",
                                                          name: value, "S_K_P": "Save"})
    assert "<H1>At least one of the parameters is invalid</H1>\n<P>" + name in answer, answer
    image = shared.path("/etc/params.dat").read_bytes()
    assert value.encode() not in image
    assert b"iaddr_tmpl5_name\0other" not in image  # nothing of the form was stored
    assert shared.daemon.running()


def test_every_page_sent_back_unchanged_stores_nothing(shared):
    before = shared.path("/etc/params.dat").read_bytes()
    for page in CONFIG_PAGES:
        fields = page_fields(shared, page)
        assert fields, page
        answer = curl(shared, "/cgibin/configure_en?" + urllib.parse.urlencode(
            fields + [("S_K_P", "Save")]))
        assert answer.startswith("HTTP/1.0 200"), (page, answer[:300])
        assert page_fields(shared, page) == fields, page
    assert shared.path("/etc/params.dat").read_bytes() == before
    assert shared.daemon.running()


def test_a_rule_set_through_the_form_is_loaded_after_the_restart(own):
    # A refused value first: it must not reach the policies loaded after the restart either.
    refused = curl(own, "/cgibin/configure_en", data={
        "iaddr_tmpl5_name": "other", "iaddr_tmpl5_ip_remote": "198.51.100.9; spdflush",
        "S_K_P": "Save"})
    assert "<H1>At least one of the parameters is invalid</H1>" in refused, refused
    form = {"ipsec_rule2_enabled": "on", "ipsec_rule2_iaddr_tmpl": "5",
            "ipsec_rule2_iserv_tmpl": "3", "ipsec_rule2_action": "1",
            "iaddr_tmpl5_begin": "on", "iaddr_tmpl5_name": "blocked",
            "iaddr_tmpl5_ip_remote": "198.51.100.66", "iaddr_tmpl5_end": "on"}
    answer = curl(own, "/cgibin/configure_en", data=form)
    assert "Restarting" in answer or "restart" in answer.lower(), answer[:400]
    page = "/cgibin/configure_en"
    services = [("iserv_tmpl3_begin", "on"), ("iserv_tmpl3_name", "mgmt"),
                ("iserv_tmpl3_services", "SNMP"), ("iserv_tmpl3_services", "HTTP"),
                ("iserv_tmpl3_end", "on")]
    # The connection of the first form restarts the daemon when it ends.
    restart_after_form(own)
    answer = curl(own, page + "?" + urllib.parse.urlencode(services))
    assert answer.startswith("HTTP/1.0 200"), answer[:300]
    runs = loader_runs(own)
    assert "-F" in runs and "-FP" in runs  # the flush at the first restart
    own.path("/flash/setkey.given").unlink()
    restart_after_form(own)
    wait_for(lambda: "198.51.100.66" in given(own), 30, "the new rule loaded")
    lines = given(own).splitlines()
    assert "198.51.100.9" not in given(own)  # the refused values never reached the file
    assert "spdadd 198.51.100.66 192.0.2.1[161] 17 -P in discard;" in lines
    assert "spdadd 192.0.2.1[80] 198.51.100.66 6 -P out discard;" in lines


def test_a_zero_padded_address_reaches_the_files_in_its_plain_form(own):
    # As the device lists addresses; read as octal, 198.051.100.070 would be 198.41.100.56.
    form = {"iaddr_tmpl4_begin": "on", "iaddr_tmpl4_name": "peer",
            "iaddr_tmpl4_ip_remote": "198.051.100.070", "iaddr_tmpl4_end": "on",
            "nf_smtp_srv": "198.051.100.025", "page": "41"}
    answer = curl(own, "/cgibin/configure_en", data=form)
    assert "<H1>Print server is restarting.</H1>" in answer, answer[:400]
    own.path("/flash/setkey.given").unlink(missing_ok=True)
    restart_after_form(own)
    wait_for(lambda: "198.51.100.70" in given(own), 30, "the rule loaded")
    lines = given(own).splitlines()
    assert "spdadd 198.51.100.70 192.0.2.1[631] 6 -P in ipsec esp/transport//require;" in lines
    assert "spdadd 192.0.2.1[631] 198.51.100.70 6 -P out ipsec esp/transport//require;" in lines
    own.wait_output("racoon command line: <racoon -F -f /var/racoon.conf "
                    "-l /var/tmp/racoon.log>")
    racoon = own.path("/var/racoon.conf").read_text()
    assert "remote 198.51.100.70 {" in racoon
    assert "sainfo address 192.0.2.1[631] 6 address 198.51.100.70 6 {" in racoon
    assert own.path("/etc/psk.txt").read_text() == "198.51.100.70    Pre5hared\n"
    for text in (given(own), racoon):
        assert "051" not in text and "070" not in text
    image = own.path("/etc/params.dat").read_bytes()
    assert b"iaddr_tmpl4_ip_remote\x00198.51.100.70\x00" in image
    assert b"nf_smtp_srv\x00198.51.100.25\x00" in image and b"198.051" not in image
    page = curl(own, "/config/iaddr_tmpl_en.html")
    assert 'value="198.51.100.70" size=18 maxlength=18>' in page


def upload(rig, field, text):
    source = rig.root / "out" / field
    source.write_text(text)
    cmd = ["ip", "netns", "exec", rig.net.peer, "curl", "-s", "-k", "-i", "-u",
           f"admin:{PASSWORD}", "--max-time", "30", "-H", "Expect:", "-F",
           f"{field}=@{source}", f"https://{DEVICE_ADDR}/cgibin/ipsec_files_en"]
    return subprocess.run(cmd, capture_output=True, timeout=40).stdout.decode(errors="replace")


def test_uploaded_files_are_used_when_configured(own):
    for field, text in (("setkey_conf", "flush;\nspdflush;\n# uploaded\n"),
                        ("racoon_conf", "# uploaded racoon\n")):
        answer = upload(own, field, text)
        assert answer.startswith("HTTP/1.0 200"), answer[:300]
    own.stop_daemon()
    write_params(own, {**PARAMS, "ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0",
                       "ip_dhcp": "off", "ip_bootp": "off", "ipsec_config": "1"})
    own.path("/flash/setkey.given").unlink(missing_ok=True)
    own.daemon = restart(own)
    wait_for(lambda: "# uploaded" in given(own), 30, "the uploaded policies loaded")
    assert given(own) == "flush;\nspdflush;\n# uploaded\n"
    racoon = own.path("/var/racoon.conf")
    wait_for(lambda: racoon.exists() and racoon.read_text() == "# uploaded racoon\n", 30,
             "the uploaded IKE file")
    assert os.path.realpath(racoon) == str(own.path("/etc/ipsec/racoon.conf"))


def test_cold_start_in_test_mode_switches_ipsec_off(own):
    own.stop_daemon()
    write_params(own, {**PARAMS, "ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0",
                       "ip_dhcp": "off", "ip_bootp": "off", "ipsec_testmode": "on"})
    own.path("/var/warmstart").unlink(missing_ok=True)
    own.path("/flash/setkey.log").unlink(missing_ok=True)
    own.daemon = restart(own)
    wait_for(lambda: b"ipsec\0off\0" in own.path("/etc/params.dat").read_bytes(), 30,
             "IPsec switched off")
    assert "-f" not in " ".join(loader_runs(own))
