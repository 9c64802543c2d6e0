"""A real browser against the web interface: headless Chromium (driven by Selenium in the peer
namespace) loads the frameset, the menu and every fixed page without console errors, follows
the German flag, and keeps a screenshot of the home page. One daemon serves the module."""
import json
import os
import shutil
import subprocess
import tempfile
import zlib
from pathlib import Path

import pytest

from harness import DEVICE_ADDR, Rig, wait_for
from raw_print import start

# Runs in the peer namespace; prints one JSON object with what the browser saw.
BROWSER = r"""
import json, sys
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

base, profile, shot = sys.argv[1], sys.argv[2], sys.argv[3]
o = webdriver.ChromeOptions()
o.binary_location = "/usr/bin/chromium"
for a in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
          "--user-data-dir=" + profile, "--window-size=1024,768"):
    o.add_argument(a)
o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)
seen = {"pages": {}, "errors": []}

def errors():
    seen["errors"] += [e["message"] for e in d.get_log("browser") if e["level"] == "SEVERE"]

def frame_texts():
    frames = d.find_elements(By.TAG_NAME, "frame")
    out = []
    for i in range(len(frames)):
        d.switch_to.default_content()
        d.switch_to.frame(i)
        out.append({"src": d.execute_script("return location.pathname"),
                    "text": d.find_element(By.TAG_NAME, "body").text,
                    "images": d.execute_script(
                        "return Array.from(document.images).map(i => [i.src, i.naturalWidth])")})
    d.switch_to.default_content()
    return out

try:
    d.get(base + "/")
    seen["title"] = d.title
    seen["frames"] = frame_texts()
    errors()
    d.switch_to.frame(1)
    d.save_screenshot(shot)
    d.switch_to.default_content()
    for page in ("manuals.html", "opensrc.html", "copyright.html", "home.html",
                 "licenses/gplv2.txt", "licenses/lgplv21.txt", "licenses/openSSLtoolkit.txt",
                 "licenses/wpasupplicant.txt"):
        d.get(base + "/" + page)
        seen["pages"][page] = d.find_element(By.TAG_NAME, "body").text[:400]
        errors()
    d.get(base + "/index_de.html")
    seen["german"] = frame_texts()
    errors()
finally:
    d.quit()
print(json.dumps(seen))
"""


@pytest.fixture(scope="module")
def web_rig():
    rig = Rig(product="usb304", devsim_args=["--usb-printers", "1"])
    try:
        rig.daemon = start(rig, {"http": "on"})
        yield rig
    finally:
        rig.close()


def browse(rig):
    profile = rig.root / "out" / "chrome"
    shot = rig.root / "out" / "home.png"
    proc = subprocess.run(
        ["ip", "netns", "exec", rig.net.peer, "env", f"HOME={profile}", "/usr/bin/python3", "-c",
         BROWSER, f"http://{DEVICE_ADDR}", str(profile), str(shot)],
        capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr[-3000:]
    return json.loads(proc.stdout), shot


def png_rows(path):
    """The decompressed scan lines of a PNG (8-bit RGB or RGBA) and its width and height."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height, kind = 8, b"", 0, 0, 0
    while pos < len(data):
        length = int.from_bytes(data[pos:pos + 4], "big")
        tag, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if tag == b"IHDR":
            width, height, kind = int.from_bytes(body[:4], "big"), int.from_bytes(body[4:8], "big"), body[9]
        elif tag == b"IDAT":
            idat += body
        pos += 12 + length
    return zlib.decompress(idat), width, height, kind


def test_browser_loads_the_frameset_and_fixed_pages(web_rig, request):
    request.node.ps_rigs = [web_rig]
    seen, shot = browse(web_rig)
    assert seen["errors"] == []
    frames = seen["frames"]
    assert [f["src"] for f in frames] == ["/links_en.html", "/home_en.html", "/copyright_en.html"]
    menu, home = frames[0], frames[1]
    for text in ("General", "Home", "Status", "Configuration", "Actions"):
        assert text in menu["text"]
    # Every image of the menu and the home page arrived and decoded (width above 0).
    assert home["images"] and all(width > 0 for _, width in menu["images"] + home["images"])
    assert "Please choose your language" in home["text"]
    assert "GNU GENERAL PUBLIC LICENSE" in seen["pages"]["licenses/gplv2.txt"]
    assert "Open Source" in seen["pages"]["opensrc.html"]
    german_menu = seen["german"][0]
    assert seen["german"][0]["src"] == "/links_de.html"
    assert "Startseite" in german_menu["text"] and "Allgemein" in german_menu["text"]

    # The screenshot of the home page shows a page, not an empty canvas; it is kept for a look.
    kept = Path(os.environ.get("PS_SCREENSHOT_DIR", tempfile.gettempdir())) / "web-home.png"
    shutil.copyfile(shot, kept)
    raw, width, height, _ = png_rows(shot)
    assert width >= 800 and height >= 500
    assert len(set(raw)) > 16


def test_next_request_without_suffix_is_english_again(web_rig, request):
    """A request in German leaves the device's language as it was."""
    request.node.ps_rigs = [web_rig]

    def menu(path):
        return web_rig.net.peer_run(["curl", "-s", "--max-time", "20",
                                     f"http://{DEVICE_ADDR}{path}"]).stdout

    wait_for(lambda: "Startseite" in menu("/links_de.html"), 20, "German menu")
    assert "Startseite" not in menu("/links.html")
    assert "Home" in menu("/links.html")


# Runs in the peer namespace: sends a pattern to the raw port until it is killed.
ENDLESS_JOB = r"""
import socket, sys, time
deadline = time.time() + 20
while True:
    try:
        s = socket.create_connection((sys.argv[1], 9100), timeout=2)
        break
    except OSError:
        if time.time() > deadline:
            raise
        time.sleep(0.1)
chunk = bytes(range(256)) * 256
while True:
    s.sendall(chunk)
"""


def test_pages_answer_while_a_fast_job_streams(web_rig, request):
    """A client and a printer that never make the print job wait must not hold the web server:
    the job gives the other tasks their turn."""
    request.node.ps_rigs = [web_rig]
    rig, printer = web_rig, "bus/usb/001/002"
    wait_for(lambda: rig.sim.command(f"{printer} state").get("device_id"), 20, "printer up")
    rig.sim.command(f"{printer} capture off")

    def printed():
        return rig.sim.command(f"{printer} state")["printed"]

    sender = rig.net.peer_popen(["/usr/bin/python3", "-c", ENDLESS_JOB, DEVICE_ADDR])
    try:
        start = printed()
        wait_for(lambda: printed() > start + (8 << 20), 30, "the job streaming")
        for _ in range(5):
            # Far more than a page takes; a starved server answered only after the job.
            r = rig.net.peer_run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                  "--max-time", "5", f"http://{DEVICE_ADDR}/home.html"],
                                 check=False)
            assert r.stdout == "200", r
        during = printed()
        wait_for(lambda: printed() > during + (8 << 20), 30, "the job still streaming")
    finally:
        sender.kill()
        sender.wait(10)
