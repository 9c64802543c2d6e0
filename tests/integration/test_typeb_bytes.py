"""The Epson Type-B card without IEEE 1284.4 (devsim's byte-protocol card): the printer's device
ID and status come through the request frame on the command devices, a job goes to the data
device byte-exact, and a status change of the printer shows on the status text. A printer that
stops answering request frames shows as offline (never as ready) while the pages still answer
from the last status, and a data device that never drains ends its job after a bounded number
of tries. One daemon serves the module."""
import pytest

from harness import wait_for
from raw_print import send
from typeb_tools import READY, capture, card, card_rig, printer_page, wait_status

COVER_OPEN = "ST:03;ER:02;WR:00,00;IG:0102,0203;"


@pytest.fixture(scope="module")
def bytes_rig():
    # The device ID and the first status came by request frames.
    rig = card_rig(2, lambda r: card(r, "state")["frames"] >= 2)
    yield rig
    rig.close()


@pytest.fixture
def shared(bytes_rig, request):
    request.node.ps_rigs = [bytes_rig]
    yield bytes_rig
    card(bytes_rig, "status", READY)
    card(bytes_rig, "silent", "off")
    bytes_rig.sim.command("fail epsb/data ioctl off")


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
    wait_status(rig, "No error", "ready")
    assert "<TR><TD>Device status:<TD>idle\n" in printer_page(rig)  # ST:04
    card(rig, "status", COVER_OPEN)
    wait_status(rig, "Cover open", "cover open")
    assert "<TR><TD>Device status:<TD>waiting\n" in printer_page(rig)  # ST:03
    card(rig, "status", READY)
    wait_status(rig, "No error", "ready again")


def test_silent_printer_shows_offline(shared):
    rig = shared
    wait_status(rig, "No error", "ready")
    card(rig, "silent", "on")
    wait_status(rig, "Offline", "a printer that does not answer shows as offline")
    card(rig, "silent", "off")
    wait_status(rig, "No error", "ready again")


def test_data_device_that_never_drains_ends_the_job(shared):
    rig = shared
    rig.sim.command("fail epsb/data ioctl EIO")  # every fsync fails
    base = len(capture(rig))
    send(rig, b"first job\n")
    rig.wait_output("epson: data device did not drain", 60, stream="stderr")
    rig.sim.command("fail epsb/data ioctl off")
    send(rig, b"second job\n")
    wait_for(lambda: capture(rig)[base:] == b"first job\nsecond job\n", 30, "both jobs printed")
