"""A custom Bonjour name that another responder (avahi in the peer namespace) already holds:
the device renames to "Name (2)", stores it and keeps it across a restart; a later collision
with that name too gives "Name (3)"."""
import subprocess

import pytest

from avahi_peer import Avahi, printer_rig
from harness import DEVICE_ADDR, PEER_ADDR, wait_for

NAME = "Office"


def stored(rig):
    """The records of "/etc/params.dat" as a dict (the last record of a name wins)."""
    data = rig.path("/etc/params.dat").read_bytes().split(b"\xff", 1)[0].split(b"\0")
    return {data[i].decode(errors="replace"): data[i + 1].decode(errors="replace")
            for i in range(0, len(data) - 1, 2)}


@pytest.fixture
def office():
    rig = printer_rig({"pp1_rdzv_name": NAME})
    avahi, publishers = None, []
    try:
        avahi = Avahi(rig)
        yield rig, avahi, publishers
    finally:
        for proc in publishers:  # the publishers this test started, by pid
            proc.terminate()
            proc.wait(5)
        if avahi:
            avahi.close()
        rig.close()


def publish(rig, avahi, publishers, name):
    """avahi-publish holding `name` for _ipp._tcp on the peer, once avahi established it."""
    log = rig.root / f"publish-{len(publishers)}.log"
    proc = avahi.popen("avahi-publish", "-s", name, "_ipp._tcp", "631",
                       stdout=log.open("w"), stderr=subprocess.STDOUT)
    publishers.append(proc)
    wait_for(lambda: f"Established under name '{name}'" in log.read_text(), 15,
             f"peer holds {name}")


def device_holds(avahi, name):
    """True once avahi resolves `name` to the device (and the peer keeps its own names)."""
    found = avahi.browse("_ipp._tcp")
    return found.get(name, (None, None))[1] == DEVICE_ADDR and found


def test_a_taken_name_is_renamed_stored_and_kept(office):
    rig, avahi, publishers = office
    publish(rig, avahi, publishers, NAME)
    rig.start_daemon()
    found = wait_for(lambda: device_holds(avahi, f"{NAME} (2)"), 30, "device renamed")
    assert found[NAME][1] == PEER_ADDR, found
    wait_for(lambda: stored(rig).get("pp1_rdzv_name") == f"{NAME} (2)", 10, "new name stored")

    # After a restart the stored name is probed again and kept: no further number.
    rig.daemon.close()
    rig.start_daemon()
    found = wait_for(lambda: device_holds(avahi, f"{NAME} (2)"), 30, "renamed name kept")
    assert f"{NAME} (3)" not in found, found
    assert stored(rig)["pp1_rdzv_name"] == f"{NAME} (2)"

    # The peer takes that name too while the device is down: the next number.
    rig.daemon.close()
    publish(rig, avahi, publishers, f"{NAME} (2)")
    rig.start_daemon()
    found = wait_for(lambda: device_holds(avahi, f"{NAME} (3)"), 30, "renamed again")
    assert found[f"{NAME} (2)"][1] == PEER_ADDR, found
    wait_for(lambda: stored(rig).get("pp1_rdzv_name") == f"{NAME} (3)", 10, "third name stored")
