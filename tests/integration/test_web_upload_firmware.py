"""A firmware image uploaded through the web page's form field (curl -F binfile=@...): the
answer shows the flash write state, the image lands in the firmware slot behind its boot
status word, and the daemon ends with exit status 2 for the new firmware."""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import firmware_image as fw  # noqa: E402
from harness import DEVICE_ADDR  # noqa: E402

STATE_TEXTS = (b"<H2>Verifying update file starting. Please wait...</H2>\n",
               b"&#37; done. Please wait...</H2> ", b"<H2>Print server is restarting.</H2>\n")


def test_uploaded_image_is_written_and_the_daemon_restarts(make_rig):
    rig = fw.peer_rig(make_rig)
    image = fw.good_image()
    path = rig.root / "out" / "image.bin"
    path.write_bytes(image)
    daemon = fw.start_daemon(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0",
                                   "ip_dhcp": "off", "ip_bootp": "off"})
    rig.wait_serving(fw.TIMEOUT)
    answer = subprocess.run(
        ["ip", "netns", "exec", rig.net.peer, "curl", "-s", "-i", "--max-time", "60", "-H",
         "Expect:", "-F", f"binfile=@{path}", f"http://{DEVICE_ADDR}/cgibin/update_en"],
        capture_output=True, timeout=70, check=True).stdout
    assert answer.startswith(b"HTTP/1.0 200 OK\r\n"), answer[:300]
    assert any(text in answer for text in STATE_TEXTS), answer[-600:]
    assert daemon.wait_exit(fw.TIMEOUT) == 2
    written = fw.slot(rig)
    assert struct.unpack(">I", written[:4])[0] == fw.BS_UPDATE
    assert written[4:] == image
