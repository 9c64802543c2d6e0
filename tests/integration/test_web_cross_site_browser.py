"""A page of another site against the configuration, in a real browser: headless Chromium
(Selenium in the peer namespace) logs in to the device through a page that asks for the
password (`access_control` on), so that it holds the credentials, then opens pages served from
another address of the peer namespace that send no referrer and point at cgibin/configure (a
link the page follows, an image, and the same over HTTPS), logged in and without a password:
the settings stay as they were, while curl without browser headers still configures. A page
that posts an IPP Cancel-Job as plain text or without a type (to the web server's ipp/lp1 and to
port 631) and print data to printer/lp1 neither stops the job printing nor prints."""
import json
import os
import re
import struct
import subprocess

import pytest

from harness import DEVICE_ADDR, wait_for
from ipp_client import HEAD as IPP_HEAD, PRINT as IPP_PRINT, URI as IPP_URI, attribute, ipptool
from ipp_client import request as ipp_request
from raw_print import start
from usb_rig import capture, sim

PASSWORD = "secret"
EVIL_ADDR = "192.0.2.3"
EVIL_PORT = 8000
FORGED_PRINT = b"printed from another site"

PAGES = {
    "nav.html": f"""<!doctype html><html><head><meta name="referrer" content="no-referrer">
<title>nav</title></head><body><script>location.href = "http://{DEVICE_ADDR}/cgibin/configure_en?\
sys_location=NavForged&page=31&S_K_P=Save";</script></body></html>""",
    "img.html": f"""<!doctype html><html><head><meta name="referrer" content="no-referrer">
<title>img</title></head><body><img id="i" src="http://{DEVICE_ADDR}/cgibin/configure_en?\
sys_contact=ImgForged&page=31&S_K_P=Save"></body></html>""",
    "tls.html": f"""<!doctype html><html><head><meta name="referrer" content="no-referrer">
<title>tls</title></head><body><script>location.href = "https://{DEVICE_ADDR}/cgibin/configure_en?\
sys_descr=TlsForged&page=31&S_K_P=Save";</script></body></html>""",
}

# Runs in the peer namespace: argv are the device's base URLs with credentials, the other
# site's base URL and the profile. Prints one JSON object with what the browser saw.
BROWSER = r"""
import json, sys, time
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

http_base, https_base, evil, profile, device = sys.argv[1:6]
visits = sys.argv[6:]
o = webdriver.ChromeOptions()
o.binary_location = "/usr/bin/chromium"
for a in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
          "--ignore-certificate-errors", "--user-data-dir=" + profile, "--window-size=1024,768"):
    o.add_argument(a)
d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)
seen = {}

def until(check, seconds=15):
    end = time.time() + seconds
    while time.time() < end:
        if check():
            return True
        time.sleep(0.1)
    return False

def body():
    return d.find_element(By.TAG_NAME, "body").text

try:
    # Logged in on both schemes at the top of the site: the credentials are cached for it.
    for base in (http_base, https_base):
        d.get(base + "/")
        d.get(base + "/config/general_en.html")
        seen.setdefault("login", []).append(body()[:200])
    for page in visits:
        d.get(evil + "/" + page)
        if page in ("ipp.html", "print.html"):
            seen[page] = until(lambda: d.title.startswith("done"), 30) and d.title
            continue
        if page == "img.html":
            seen[page] = until(lambda: d.execute_script(
                "return document.getElementById('i').complete"))
            continue
        prefix = "https://" if page == "tls.html" else "http://"
        until(lambda: d.current_url.startswith(prefix + device + "/cgibin/"))
        until(lambda: body().strip() != "")
        seen[page] = {"url": d.current_url, "body": body()[:300]}
finally:
    d.quit()
print(json.dumps(seen))
"""


@pytest.fixture(scope="module")
def web_rig(make_module_rig):
    rig = make_module_rig(product="usb304", devsim_args=["--usb-printers", "1"])
    # With access control every page asks for the password: the browser holds it once in.
    rig.daemon = start(rig, {"passwd": PASSWORD, "access_control": "on", "sys_location": "Lab",
                             "sys_contact": "admin", "sys_descr": "Printer"})
    rig.net.set_peer_addr(EVIL_ADDR)
    rig.wait_certificate()
    rig.tmp = rig.root / "out"  # where ipptool() writes its tests
    site = rig.root / "out" / "site"
    site.mkdir()
    for name, text in PAGES.items():
        (site / name).write_text(text)
    rig.net.peer_popen(["/usr/bin/python3", "-m", "http.server", str(EVIL_PORT), "--bind",
                        EVIL_ADDR, "--directory", str(site)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: rig.net.peer_run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                       f"http://{EVIL_ADDR}:{EVIL_PORT}/nav.html"],
                                      check=False).stdout == "200", 15, "the other site")
    return rig


def setting(rig, name):
    out = rig.net.peer_run(["curl", "-s", "--max-time", "20", "-u", f"admin:{PASSWORD}",
                            f"http://{DEVICE_ADDR}/info/params.html"]).stdout
    found = re.findall(rf"^{name} = (.*)$", out, re.M)
    assert len(found) == 1, (name, out[-2000:])
    return found[0]


def browse(rig, *visits):
    profile = rig.root / "out" / "chrome"
    proc = subprocess.run(
        ["ip", "netns", "exec", rig.net.peer, "env", f"HOME={profile}", "/usr/bin/python3",
         "-c", BROWSER, f"http://admin:{PASSWORD}@{DEVICE_ADDR}",
         f"https://admin:{PASSWORD}@{DEVICE_ADDR}", f"http://{EVIL_ADDR}:{EVIL_PORT}",
         str(profile), DEVICE_ADDR, *visits],
        capture_output=True, text=True, timeout=180)
    assert proc.returncode == 0, proc.stderr[-3000:]
    seen = json.loads(proc.stdout)
    assert all("General" in text for text in seen["login"]), seen
    for page in visits:
        if page not in ("img.html", "ipp.html", "print.html"):
            assert "/cgibin/configure_en" in seen[page]["url"], seen
            assert "General" not in seen[page]["body"], seen  # not the page of a stored form
    return seen


def unchanged(rig):
    assert setting(rig, "sys_location") == "Lab"
    assert setting(rig, "sys_contact") == "admin"
    assert setting(rig, "sys_descr") == "Printer"
    assert rig.daemon.running()


def curl_configure(rig, query):
    return rig.net.peer_run(
        ["curl", "-s", "--max-time", "20", "-u", f"admin:{PASSWORD}", "-o", "/dev/null", "-w",
         "%{http_code}", f"http://{DEVICE_ADDR}/cgibin/configure_en?{query}&page=31&S_K_P=Save"]
    ).stdout


def test_pages_of_another_site_without_referrer_change_nothing(web_rig, request):
    """Logged in, the browser follows the other site's links and loads its image."""
    request.node.ps_rigs = [web_rig]
    browse(web_rig, "nav.html", "tls.html", "img.html")
    unchanged(web_rig)


def test_without_a_password_an_image_of_another_site_changes_nothing(web_rig, request):
    request.node.ps_rigs = [web_rig]
    assert curl_configure(web_rig, "passwd=") == "200"
    try:
        seen = browse(web_rig, "img.html", "nav.html", "tls.html")
        assert seen["img.html"], seen
        unchanged(web_rig)
    finally:
        curl_configure(web_rig, f"passwd={PASSWORD}")


def test_scripts_without_browser_headers_still_configure(web_rig, request):
    request.node.ps_rigs = [web_rig]
    try:
        assert curl_configure(web_rig, "sys_location=Curl") == "200"
        assert setting(web_rig, "sys_location") == "Curl"
    finally:
        curl_configure(web_rig, "sys_location=Lab")


def cancel_job(job_id):
    job = attribute(0x21, b"job-id", struct.pack(">I", job_id))
    return ipp_request(0x0101, 0x0008, job) + b"\x03"


def ipp_page(job_id):
    """The other site's page: a Cancel-Job of the printing job as plain text and as bytes
    without a type, to the web server and to port 631."""
    cancel = cancel_job(job_id).hex()
    return posting_page(f"""
const bytes = new Uint8Array("{cancel}".match(/../g).map((b) => parseInt(b, 16)));
const sends = [
  ["http://{DEVICE_ADDR}/ipp/lp1", new Blob([bytes], {{type: "text/plain"}})],
  ["http://{DEVICE_ADDR}:631/ipp/lp1", new Blob([bytes], {{type: "text/plain"}})],
  ["http://{DEVICE_ADDR}/ipp/lp1", bytes.buffer],
  ["http://{DEVICE_ADDR}:631/ipp/lp1", bytes.buffer],
];""")


def posting_page(sends):
    """A page that posts each [url, body] of the script's `sends` and then names itself "done"
    followed by how each post ended."""
    return f"""<!doctype html><html><head><meta name="referrer" content="no-referrer">
<title>posts</title></head><body><script>{sends}
Promise.allSettled(sends.map(([url, body]) =>
    fetch(url, {{method: "POST", mode: "no-cors", body: body}})))
  .then((results) => {{ document.title = "done " + results.map((r) => r.status).join(","); }});
</script></body></html>"""


PRINT_PAGE = posting_page(f"""
const sends = [["http://{DEVICE_ADDR}/printer/lp1", "{FORGED_PRINT.decode()}"]];""")


IPP_ACTIVE_JOB = "{ NAME \"active\" OPERATION Get-Jobs" + IPP_HEAD + """
  ATTR keyword requested-attributes job-id
  STATUS successful-ok
  DISPLAY job-id
}
"""


def ipp_job(rig, data):
    """An IPP Print-Job of data by ipptool from the peer, in the background."""
    work = rig.root / "out"
    (work / "job.bin").write_bytes(data)
    (work / "print.test").write_text(IPP_PRINT)
    return rig.net.peer_popen(["ipptool", "-f", str(work / "job.bin"), IPP_URI,
                               str(work / "print.test")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def active_job_id(rig):
    _, out = ipptool(rig, IPP_ACTIVE_JOB)
    found = re.search(r"job-id(?: \(integer\))? = (\d+)", out)
    return int(found.group(1)) if found else None


def test_a_page_of_another_site_neither_cancels_nor_prints(web_rig, request):
    """While a job prints slowly, the other site's page posts a Cancel-Job of it: the job
    prints whole. Then, the printer idle, its print data to printer/lp1 prints nothing."""
    request.node.ps_rigs = [web_rig]
    rig = web_rig
    site = rig.root / "out" / "site"
    base = len(capture(rig))
    # Slow enough to print all the time the browser takes; at full speed once the page is seen.
    data = os.urandom(2 << 20)
    sim(rig, "rate 40000")
    sender = ipp_job(rig, data)
    try:
        wait_for(lambda: len(capture(rig)) > base + 20000, 30, "the job printing")
        job_id = wait_for(lambda: active_job_id(rig), 20, "the job listed")
        (site / "ipp.html").write_text(ipp_page(job_id))
        seen = browse(rig, "ipp.html")
        assert seen["ipp.html"] and seen["ipp.html"].startswith("done"), seen
        assert len(capture(rig)) < base + len(data), "the job ended before the page was seen"
    finally:
        sim(rig, "rate 0")
    sender.wait(60)
    # The answer can come before the port has handed the printer its last transfers.
    wait_for(lambda: len(capture(rig)) >= base + len(data), 30, "the job printed")
    assert capture(rig)[base:] == data
    (site / "print.html").write_text(PRINT_PAGE)
    seen = browse(rig, "print.html")
    assert seen["print.html"] and seen["print.html"].startswith("done"), seen
    # A job of the device's own client after it: printed alone.
    marker = b"after the other site's page\n"
    sender = ipp_job(rig, marker)
    sender.wait(60)
    wait_for(lambda: capture(rig).endswith(marker), 30, "the next job printed")
    assert capture(rig)[base:] == data + marker
