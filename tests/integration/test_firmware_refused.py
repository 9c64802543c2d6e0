"""Refused firmware images fetched by task "update": built by tools/fwimage.py with a wrong
hardware version, another magic or type, the usual zlib CRC-32, cut short or with an oversized
length, each refused with its message while nothing is written and the daemon runs on; and the
signature that an installed verification key makes mandatory."""
import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import firmware_image as fw  # noqa: E402
from harness import PEER_ADDR, wait_for  # noqa: E402

fwimage = fw.fwimage
PROJECT, HW, TIMEOUT = fw.PROJECT, fw.HW, fw.TIMEOUT


def refused_images():
    d = fw.data(20000)
    good = fwimage.build(d, [(PROJECT, HW)])
    # The refusals of the header end their line: the next log line does not run on after them.
    return [
        ("other magic", b"XXXX" + good[4:], "incompatible\n", False),
        ("other type", good[:4] + (9).to_bytes(4, "big") + good[8:], "incompatible type:9\n",
         False),
        ("other hardware version", fwimage.build(d, [(PROJECT, 0x13)]),
         f"incompatible software prj:{PROJECT} hw:{HW:#x}\n", False),
        ("usual CRC-32", fwimage.build(d, [(PROJECT, HW)], crc="zlib"), "check_sys crc", True),
        ("truncated", fwimage.build(d, [(PROJECT, HW)])[:15000], "check_sys incomplete image",
         True),
        ("oversized length", fwimage.build(d, [(PROJECT, HW)], length=0xFFFFFF80),
         "check_sys image length 4294967168 exceeds", False),
    ]


@pytest.mark.parametrize("what,image,message,header_ok", refused_images(),
                         ids=["magic", "type", "hardware", "zlib-crc", "truncated", "oversized"])
def test_refused_image_writes_nothing_and_the_daemon_runs_on(make_rig, what, image, message,
                                                             header_ok):
    rig = fw.peer_rig(make_rig)
    http = fw.HttpServer(rig)
    http.put("fw.bin", image)
    daemon = fw.start_daemon(rig, fw.base_params(f"http://{PEER_ADDR}:8000/fw.bin"))
    daemon.wait_output(message, TIMEOUT, stream="stderr")
    assert ("check_sys ok" in daemon.stderr()) == header_ok
    wait_for(lambda: http.requests(), 5, "request logged")
    # Nothing will be written: the lock file that the accepted header made is gone again.
    wait_for(lambda: not rig.path("/flash/firmware.LCK").exists(), 5, "lock file removed")
    assert daemon.running()
    assert not rig.path("/dev/mtdblock1").exists()
    assert http.requests() == ["GET /fw.bin HTTP/1.0"]


def install_verify_key(rig):
    """An RSA key pair made with the openssl command line; the public half installed."""
    key = rig.root / "out" / "fw_sign.pem"
    subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                    "rsa_keygen_bits:2048", "-out", str(key)], check=True, capture_output=True)
    subprocess.run(["openssl", "pkey", "-in", str(key), "-pubout", "-out",
                    str(rig.path("/etc/certs/fw_verify.pem"))], check=True, capture_output=True)
    return key


def test_installed_key_refuses_an_unsigned_image(make_rig):
    rig = fw.peer_rig(make_rig)
    rig.path("/etc/certs").mkdir(parents=True, exist_ok=True)
    install_verify_key(rig)
    http = fw.HttpServer(rig)
    http.put("fw.bin", fw.good_image(20000))
    daemon = fw.start_daemon(rig, fw.base_params(f"http://{PEER_ADDR}:8000/fw.bin"))
    daemon.wait_output("check_sys signature missing or invalid\n", TIMEOUT, stream="stderr")
    assert daemon.running()
    assert not rig.path("/dev/mtdblock1").exists()


def test_image_signed_with_the_command_line_is_accepted(make_rig):
    rig = fw.peer_rig(make_rig)
    rig.path("/etc/certs").mkdir(parents=True, exist_ok=True)
    key = install_verify_key(rig)
    http = fw.HttpServer(rig)
    signed = rig.root / "out" / "signed.bin"
    subprocess.run([sys.executable, str(fw.REPO / "tools" / "fwimage.py"), "-o", str(signed),
                    "--compat", f"{PROJECT}:{HW:#x}", "--size", "20000", "--sign", str(key)],
                   check=True)
    http.put("fw.bin", signed.read_bytes())
    daemon = fw.start_daemon(rig, fw.base_params(f"http://{PEER_ADDR}:8000/fw.bin"))
    assert daemon.wait_exit(TIMEOUT) == 2
    image = signed.read_bytes()[:128 + 20000]  # the signature stays out of the flash
    assert rig.path("/dev/mtdblock1").read_bytes()[4:] == image
