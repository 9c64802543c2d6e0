"""A real browser on the configuration pages: headless Chromium (Selenium in the peer namespace)
logs in, opens every configuration page without console errors, changes the description on
config/general in German and saves; after the device's restart the page shows the new value."""
import json
import subprocess

import pytest

from harness import DEVICE_ADDR, Rig
from raw_print import restart, start

PASSWORD = "secret"
PAGES = ["config/general", "config/pprinter", "config/tcp", "config/ipv6", "config/dns",
         "config/ntp", "config/notify", "config/bonjour", "config/mail", "config/mailnf",
         "config/snmp", "config/lprinter", "config/lprinter2", "config/thinprint"]

# Runs in the peer namespace. argv: base URL with credentials, profile, mode ("change" or
# "read"), the new description, the pages to visit. Prints one JSON object.
BROWSER = r"""
import json, sys
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

base, profile, mode, text = sys.argv[1:5]
pages = sys.argv[5:]
o = webdriver.ChromeOptions()
o.binary_location = "/usr/bin/chromium"
for a in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
          "--user-data-dir=" + profile, "--window-size=1024,768"):
    o.add_argument(a)
o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)
seen = {"errors": [], "pages": {}}

def errors(where):
    seen["errors"] += [where + ": " + e["message"] for e in d.get_log("browser")
                       if e["level"] == "SEVERE"]

try:
    if mode == "change":
        for page in pages:
            d.get(base + "/" + page + "_en.html")
            seen["pages"][page] = len(d.find_elements(By.TAG_NAME, "input"))
            errors(page)
        d.get(base + "/config/general_de.html")
        field = d.find_element(By.NAME, "sys_descr")
        field.clear()
        field.send_keys(text)
        form_page = d.find_element(By.TAG_NAME, "body")
        d.find_element(By.CSS_SELECTOR, "input[type=submit]").click()
        # The answer is read once the form's page has gone, never the form's own body.
        WebDriverWait(d, 30).until(expected_conditions.staleness_of(form_page))
        seen["answer"] = d.find_element(By.TAG_NAME, "body").text
        errors("save")
    else:
        d.get(base + "/config/general_de.html")
        seen["value"] = d.find_element(By.NAME, "sys_descr").get_attribute("value")
        seen["heading"] = d.find_element(By.TAG_NAME, "body").text[:200]
        errors("reload")
finally:
    d.quit()
print(json.dumps(seen))
"""


@pytest.fixture(scope="module")
def web_rig():
    rig = Rig(product="usb304", devsim_args=["--usb-printers", "1"])
    try:
        rig.daemon = start(rig, {"passwd": PASSWORD})
        yield rig
    finally:
        rig.close()


def browse(rig, mode, text=""):
    profile = rig.root / "out" / "chrome"
    proc = subprocess.run(
        ["ip", "netns", "exec", rig.net.peer, "env", f"HOME={profile}", "/usr/bin/python3", "-c",
         BROWSER, f"http://admin:{PASSWORD}@{DEVICE_ADDR}", str(profile), mode, text, *PAGES],
        capture_output=True, text=True, timeout=180)
    assert proc.returncode == 0, proc.stderr[-3000:]
    return json.loads(proc.stdout)


def test_change_the_description_in_german_and_see_it_after_the_restart(web_rig, request,
                                                                       settings_put_back):
    request.node.ps_rigs = [web_rig]
    text = "Drucker im Büro <2> & mehr"
    seen = browse(web_rig, "change", text)
    assert seen["errors"] == []
    assert all(count > 0 for count in seen["pages"].values()), seen["pages"]
    # The form's language select (the stored "en") sets the language of the answer.
    assert seen["answer"] == "Print server is restarting.", seen
    assert web_rig.daemon.wait_exit(30) == 1
    web_rig.daemon = restart(web_rig)
    again = browse(web_rig, "read")
    assert again["errors"] == []
    assert again["value"] == text
    assert "Konfiguration" in again["heading"]
