"""The Epson Type-B card without IEEE 1284.4 (devsim's byte-protocol card): the printer's device
ID and status come through the request frame on the command devices, a job goes to the data
device byte-exact, and a status change of the printer shows on the status text. One daemon
serves the module."""
import pytest

from harness import DEVICE_ADDR, Rig, wait_for, write_params
from raw_print import send

CARD = "epsb/mncmd"
READY = "ST:04;ER:00;WR:00,00;IG:0102,0203;"
COVER_OPEN = "ST:03;ER:02;WR:00,00;IG:0102,0203;"


def card(rig, *words):
    return rig.sim.command(" ".join([CARD, *words]))


def capture(rig):
    path = rig.root / "sim" / "epsb.out"
    return path.read_bytes() if path.exists() else b""


def ftp_file(rig, name):
    proc = rig.net.peer_run(["curl", "-s", "--max-time", "20", "--user", "root:",
                             f"ftp://{DEVICE_ADDR}/{name}"], check=False)
    return proc.stdout


@pytest.fixture(scope="module")
def bytes_rig():
    rig = Rig(product="typeb", devsim_args=["--typeb", "2"])
    try:
        write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                           "ip_bootp": "off", "ip_zconf": "off"})
        rig.net.set_peer_addr()
        rig.daemon = rig.start_daemon()
        rig.wait_output("ip_setaddr(192.000.002.001) by:", 30)
        rig.wait_listening(9100)
        # The device ID and the first status came by request frames.
        wait_for(lambda: card(rig, "state")["frames"] >= 2, 30, "request frames")
        yield rig
    finally:
        rig.close()


@pytest.fixture
def shared(bytes_rig, request):
    request.node.ps_rigs = [bytes_rig]
    yield bytes_rig
    card(bytes_rig, "status", READY)


def test_job_goes_to_the_data_device(shared):
    rig = shared
    base = len(capture(rig))
    data = bytes(range(256)) * 1024
    send(rig, data)
    wait_for(lambda: len(capture(rig)) >= base + len(data), 60, "the job printed")
    assert capture(rig)[base:] == data
    assert rig.daemon.running()


def test_status_from_request_frames(shared):
    rig = shared
    wait_for(lambda: "Printer Port: No error\n" in ftp_file(rig, "printerport"), 20, "ready")
    card(rig, "status", COVER_OPEN)
    wait_for(lambda: "Printer Port: Cover open\n" in ftp_file(rig, "printerport"), 20,
             "cover open")
    card(rig, "status", READY)
    wait_for(lambda: "Printer Port: No error\n" in ftp_file(rig, "printerport"), 20, "ready")
