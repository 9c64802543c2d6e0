"""A real browser on the IPsec pages: headless Chromium (Selenium in the peer namespace) opens
the rules page over HTTPS without console errors and sees the stored rule selected. The daemon
runs with the stand-in policy loader of the IPsec module."""
import json
import subprocess

import pytest

from harness import DEVICE_ADDR
from ipsec_rig import PASSWORD, start_with_loader


@pytest.fixture
def shared(make_rig):
    return start_with_loader(make_rig())


def test_chromium_shows_the_rules_page_without_errors(shared):
    script = r"""
import json, sys
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
o = webdriver.ChromeOptions()
o.binary_location = "/usr/bin/chromium"
for a in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
          "--ignore-certificate-errors", "--user-data-dir=" + sys.argv[2]):
    o.add_argument(a)
o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)
try:
    d.get(sys.argv[1] + "/config/ipsec_rules_en.html")
    chosen = d.find_element(By.NAME, "ipsec_rule1_iaddr_tmpl").get_attribute("value")
    names = [e.get_attribute("name") for e in d.find_elements(By.TAG_NAME, "select")]
    errors = [e["message"] for e in d.get_log("browser") if e["level"] == "SEVERE"
              and "favicon" not in e["message"]]
finally:
    d.quit()
print(json.dumps({"chosen": chosen, "selects": names, "errors": errors}))
"""
    profile = shared.root / "out" / "chrome"
    base = f"https://admin:{PASSWORD}@{DEVICE_ADDR}"
    result = subprocess.run(["ip", "netns", "exec", shared.net.peer, "env",
                             f"HOME={shared.root / 'out'}", "/usr/bin/python3", "-c", script, base,
                             str(profile)], capture_output=True, timeout=120)
    assert result.returncode == 0, result.stderr.decode(errors="replace")[-2000:]
    seen = json.loads(result.stdout)
    assert seen["errors"] == []
    assert seen["chosen"] == "4"
    assert "ipsec_rule4_ipsec_tmpl" in seen["selects"] and "ipsec_def_action" in seen["selects"]
