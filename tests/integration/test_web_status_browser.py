"""A real browser opens every status and info page: headless Chromium (Selenium in the peer
namespace) sees each page's body and no console errors. One daemon serves the module."""
import json
import subprocess

import pytest

from harness import DEVICE_ADDR, Rig, wait_for
from raw_print import send, start

PAGES = ["status/general_en.html", "status/pport_en.html", "status/bonjour_en.html",
         "status/mail_en.html", "status/jobs_en.html", "status/ipv6_en.html",
         "info", "info/tasks.html", "info/memory.html", "info/prodparams.html",
         "info/params.html", "info/nat.html", "info/net.html", "info/rawparams.html",
         "info/tcp.html", "info/dns.html", "info/rip.html", "info/lpd.html",
         "info/printer.html", "info/netbios.html", "info/discover.html", "info/inetd.html",
         "info/jobs.html", "info/dir?/", "info/dir?/var"]

# Runs in the peer namespace; prints one JSON object with what the browser saw.
BROWSER = r"""
import json, sys
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

base, profile, pages = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
o = webdriver.ChromeOptions()
o.binary_location = "/usr/bin/chromium"
for a in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
          "--user-data-dir=" + profile, "--window-size=1024,768"):
    o.add_argument(a)
o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)
seen = {"pages": {}, "errors": {}}
try:
    for page in pages:
        d.get(base + "/" + page)
        seen["pages"][page] = d.find_element(By.TAG_NAME, "body").text[:2000]
        bad = [e["message"] for e in d.get_log("browser") if e["level"] == "SEVERE"]
        if bad:
            seen["errors"][page] = bad
finally:
    d.quit()
print(json.dumps(seen))
"""


@pytest.fixture(scope="module")
def web_rig():
    rig = Rig(product="usb304", devsim_args=["--usb-printers", "1"])
    try:
        rig.sim.command("bus/usb/001/002 id MFG:Acme;MDL:<b>Bold</b><script>x()</script>;CMD:PCL;")
        rig.daemon = start(rig, {"http": "on"})
        yield rig
    finally:
        rig.close()


def test_every_status_and_info_page_opens_without_console_errors(web_rig, request):
    request.node.ps_rigs = [web_rig]
    send(web_rig, b"a job for the history\f")

    def pport():
        return web_rig.net.peer_run(["curl", "-s", "--max-time", "20",
                                     f"http://{DEVICE_ADDR}/status/pport_en.html"]).stdout
    wait_for(lambda: "Bold" in pport(), 30, "the device ID on the printer port page")
    profile = web_rig.root / "out" / "chrome-status"
    proc = subprocess.run(
        ["ip", "netns", "exec", web_rig.net.peer, "env", f"HOME={profile}", "/usr/bin/python3",
         "-c", BROWSER, f"http://{DEVICE_ADDR}", str(profile), json.dumps(PAGES)],
        capture_output=True, text=True, timeout=240)
    assert proc.returncode == 0, proc.stderr[-3000:]
    seen = json.loads(proc.stdout)
    assert seen["errors"] == {}
    pages = seen["pages"]
    assert set(pages) == set(PAGES)
    assert "Default print server name" in pages["status/general_en.html"]
    assert "Job History" in pages["status/jobs_en.html"]
    assert "General Information" in pages["info"]
    assert "File System Info" in pages["info/dir?/"]
    # The markup of the device ID arrives as text, not as elements.
    assert "<b>Bold</b><script>x()</script>" in pages["status/pport_en.html"]
