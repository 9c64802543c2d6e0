"""Firmware downloads by task "update" from a server that stops sending or trickles: the
download ends within the stall bound (driven by the simulator's clock) and releases the flash
partition and the lock file, and a restart requested meanwhile does not wait for it."""
import os
import signal
import sys
import textwrap

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import firmware_image as fw  # noqa: E402
from harness import PEER_ADDR, wait_for  # noqa: E402

TIMEOUT = fw.TIMEOUT
STALL_TICKS = 1000
FIRST_PART = 2128  # header and 2000 data bytes

# One HTTP exchange: the reply header and the first part of the image at once, then the rest
# a byte every 50 ms ("trickle") or nothing ("stall"); "closed" appears once the device hung up.
SERVER = textwrap.dedent("""
    import socket, sys, time
    addr, port, image_path, mode, marks = sys.argv[1:6]
    image = open(image_path, "rb").read()
    srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((addr, int(port))); srv.listen(1)
    open(marks + ".ready", "w").close()
    c, _ = srv.accept()
    request = b""
    while b"\\r\\n\\r\\n" not in request:
        got = c.recv(4096)
        if not got:
            sys.exit(0)
        request += got
    c.sendall(b"HTTP/1.0 200 OK\\r\\n\\r\\n" + image[:%d])
    try:
        if mode == "stall":
            c.recv(1)
        else:
            for b in image[%d:]:
                c.sendall(bytes([b]))
                time.sleep(0.05)
            c.recv(1)
    except OSError:
        pass
    open(marks + ".closed", "w").close()
""" % (FIRST_PART, FIRST_PART))


def start(make_rig, mode):
    rig = fw.peer_rig(make_rig)
    image_path = rig.root / "out" / "image.bin"
    image_path.write_bytes(fw.good_image(200000))
    script = rig.root / "out" / "server.py"
    script.write_text(SERVER)
    marks = rig.root / "out" / "server"
    rig.net.peer_popen(["/usr/bin/python3", str(script), PEER_ADDR, "8000", str(image_path),
                        mode, str(marks)])
    wait_for(lambda: (rig.root / "out" / "server.ready").exists(), 10, "server listening")
    daemon = fw.start_daemon(rig, fw.base_params(f"http://{PEER_ADDR}:8000/fw.bin"))
    daemon.wait_output("check_sys ok", TIMEOUT, stream="stderr")
    # The lock file follows the header's message at once, but the daemon may be preempted.
    wait_for(lambda: rig.path("/flash/firmware.LCK").exists(), 5, "lock file created")
    return rig, daemon


def closed(rig):
    return (rig.root / "out" / "server.closed").exists()


def run_clock_past_the_bound(rig, daemon):
    """Moves the frozen clock on in steps until the daemon reports the stall."""
    rig.sim.clock_freeze()

    def stalled():
        rig.sim.clock_advance(STALL_TICKS // 4)
        return "fw_update: image download stalled" in daemon.stderr()
    wait_for(stalled, 10, "stall reported", interval=0.05)
    rig.sim.clock_run()


def assert_released(rig, daemon):
    wait_for(lambda: not rig.path("/flash/firmware.LCK").exists(), 5, "lock file removed")
    # A trickling server keeps the device's close draining its input for up to 5 s.
    wait_for(lambda: closed(rig), 20, "download connection closed")
    assert "check_sys incomplete image" in daemon.stderr()
    assert not rig.path("/dev/mtdblock1").exists()
    assert daemon.running()


def test_silent_server_ends_the_download(make_rig):
    rig, daemon = start(make_rig, "stall")
    run_clock_past_the_bound(rig, daemon)
    assert_released(rig, daemon)
    assert (f"fw_update: image download stalled (under 1024 bytes in 10 s), ended after "
            f"{FIRST_PART} bytes\n") in daemon.stderr()
    # The partition is free: the restart goes ahead without waiting.
    daemon.send_signal(signal.SIGINT)
    assert daemon.wait_exit(15) == 1


def test_trickling_server_ends_the_download(make_rig):
    rig, daemon = start(make_rig, "trickle")
    run_clock_past_the_bound(rig, daemon)
    assert_released(rig, daemon)


def test_restart_during_a_download_does_not_wait_for_it(make_rig):
    rig, daemon = start(make_rig, "trickle")
    daemon.send_signal(signal.SIGINT)
    assert daemon.wait_exit(15) == 1
    assert "fw_update: image download ended for the restart after " in daemon.stderr()
    assert not rig.path("/flash/firmware.LCK").exists()
    assert not rig.path("/dev/mtdblock1").exists()
