"""Helpers of the Wi-Fi and 802.1X modules: the device password, authenticated page reads from
the peer and the check that a process has ended."""
import base64

from harness import DEVICE_ADDR

PASSWORD = "s3cret-pw"
AUTH = "Authorization: Basic " + base64.b64encode(b"admin:" + PASSWORD.encode()).decode()


def page(rig, path):
    """The body of a GET of `path` from the peer with the device password; asserts 200."""
    out = rig.net.peer_run(["curl", "-s", "--max-time", "30", "-H", AUTH, "-w", "\n%{http_code}",
                            f"http://{DEVICE_ADDR}{path}"]).stdout
    body, _, code = out.rpartition("\n")
    assert code == "200", (path, code, body[-500:])
    return body


def zombie_or_gone(pid):
    """True when the process has ended (a zombie counts as ended; None: no such process)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] == "Z"
    except FileNotFoundError:
        return True


def certificate_made(rig, timeout=60):
    """Waits until the start-up's key and certificate are written: a stop while the key is
    still being generated in its thread is not what these modules test."""
    rig.wait_certificate(timeout)
