"""Firmware download by task "update" from servers in the peer namespace (HTTP direct and
through a proxy, anonymous FTP), images built by tools/fwimage.py, and the boot status words
on the first accepted connection."""
import os
import struct
import sys
import textwrap

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from firmware_image import (BS_BACKUP, BS_FAIL, BS_OK, BS_UPDATE, HW, PROJECT,  # noqa: E402
                            TIMEOUT, HttpServer, base_params, good_image, peer_rig, slot,
                            start_daemon)
from harness import DEVICE_ADDR, PEER_ADDR, wait_for, write_params  # noqa: E402


def test_http_download_writes_the_image_and_restarts(make_rig):
    rig = peer_rig(make_rig)
    http = HttpServer(rig)
    image = good_image()
    http.put("fw/image.bin", image)
    daemon = start_daemon(rig, base_params(f"http://{PEER_ADDR}:8000/fw/image.bin"))
    assert daemon.wait_exit(TIMEOUT) == 2
    assert f"check_sys ok Prj:{PROJECT} HwV:{HW:#x} Version:10.5.7\n" in daemon.stderr()
    written = slot(rig)
    assert struct.unpack(">I", written[:4])[0] == BS_UPDATE
    assert written[4:] == image
    assert "TQPS_TYPE_INITRAMFS write BootStatus /dev/mtdblock1 = BS_UPDATE (0xa0fffff0)\n" \
        in daemon.stdout()
    assert not rig.path("/flash/firmware.LCK").exists()
    assert rig.path("/tmp/alive").exists()  # the end after a write is no orderly restart
    assert http.requests() == ["GET /fw/image.bin HTTP/1.0"]


def test_not_found_is_one_request_and_nothing_written(make_rig):
    rig = peer_rig(make_rig)
    http = HttpServer(rig)
    daemon = start_daemon(rig, base_params(f"http://{PEER_ADDR}:8000/missing.bin"))
    wait_for(lambda: http.codes(), TIMEOUT, "request logged")
    assert http.codes() == ["404"]
    assert daemon.running()
    assert not rig.path("/dev/mtdblock1").exists()
    assert http.requests() == ["GET /missing.bin HTTP/1.0"]


def test_download_through_a_proxy_asks_for_the_absolute_uri(make_rig):
    rig = peer_rig(make_rig)
    proxy = HttpServer(rig, port=3128)
    image = good_image(50000)
    # http.server maps the absolute URI onto this path below its directory.
    proxy.put("http:/updates.example:8080/fw.bin", image)
    daemon = start_daemon(rig, base_params("http://updates.example:8080/fw.bin", dyn_proxy="on",
                                           dyn_proxy_url=f"http://{PEER_ADDR}:3128"))
    assert daemon.wait_exit(TIMEOUT) == 2
    assert proxy.requests() == ["GET http://updates.example:8080/fw.bin HTTP/1.0"]
    assert slot(rig)[4:] == image


FTP_SERVER = textwrap.dedent("""
    import socket, sys
    addr, image_path, log_path = sys.argv[1], sys.argv[2], sys.argv[3]
    image = open(image_path, "rb").read()
    ctl = socket.socket(); ctl.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ctl.bind((addr, 21)); ctl.listen(1)
    dat = socket.socket(); dat.bind((addr, 0)); dat.listen(1)
    port = dat.getsockname()[1]
    open(log_path + ".ready", "w").close()
    c, _ = ctl.accept()
    f = c.makefile("rb")
    log = open(log_path, "w", buffering=1)
    c.sendall(b"220 Scripted FTP\\r\\n")
    for line in f:
        log.write(line.decode(errors="replace"))
        cmd = line[:4]
        if cmd == b"USER": c.sendall(b"331 Password please\\r\\n")
        elif cmd == b"PASS": c.sendall(b"230 Logged in\\r\\n")
        elif cmd == b"TYPE": c.sendall(b"200 Binary\\r\\n")
        elif cmd == b"PASV":
            # Names an address outside the dialogue: the device must not follow it.
            c.sendall(("227 Entering Passive Mode (198,51,100,7,%d,%d)\\r\\n"
                       % (port >> 8, port & 255)).encode())
        elif cmd == b"RETR":
            c.sendall(b"150 Opening BINARY connection\\r\\n")
            d, peer = dat.accept()
            log.write("DATA FROM %s\\n" % peer[0])
            d.sendall(image); d.close()
            c.sendall(b"226 Transfer complete\\r\\n")
        elif cmd == b"QUIT":
            c.sendall(b"221 Bye\\r\\n"); break
        else: c.sendall(b"500 ?\\r\\n")
""")


def test_ftp_download_dialogue(make_rig):
    rig = peer_rig(make_rig)
    image = good_image(80000)
    image_path = rig.root / "out" / "ftp.bin"
    image_path.write_bytes(image)
    log = rig.root / "out" / "ftp.log"
    script = rig.root / "out" / "ftp_server.py"
    script.write_text(FTP_SERVER)
    rig.net.peer_popen(["/usr/bin/python3", str(script), PEER_ADDR, str(image_path), str(log)])
    wait_for(lambda: (rig.root / "out" / "ftp.log.ready").exists(), 10, "FTP server listening")
    write_params(rig, base_params(f"ftp://{PEER_ADDR}/pub/fw.bin", sys_name="NP1U"))
    daemon = rig.start_daemon()
    assert daemon.wait_exit(TIMEOUT) == 2
    lines = log.read_text().splitlines()
    assert lines == ["USER anonymous", "PASS NP1U@printserver.invalid", "TYPE I", "PASV",
                     "RETR pub/fw.bin", f"DATA FROM {DEVICE_ADDR}", "QUIT"]
    assert slot(rig)[4:] == image


def test_boot_status_is_committed_on_the_first_connection(make_rig):
    rig = peer_rig(make_rig)
    rig.path("/dev/mtdblock0").write_bytes(struct.pack(">I", BS_FAIL) + b"k" * 60)
    rig.path("/dev/mtdblock1").write_bytes(struct.pack(">I", BS_OK) + b"i" * 60)
    start_daemon(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                       "ip_bootp": "off"})
    daemon = rig.daemon
    assert "SYSTEM_BOOT_OK" not in daemon.stdout()

    def connect():
        probe = (f"import socket\ns=socket.create_connection(('{DEVICE_ADDR}',9100),1)\n"
                 "s.close()\n")
        return rig.net.peer_run(["/usr/bin/python3", "-c", probe], check=False).returncode == 0

    wait_for(connect, TIMEOUT, "raw print port accepting")
    daemon.wait_output("SYSTEM_BOOT_OK\n", 10)
    daemon.wait_output("/dev/mtdblock1 BS_OK->BS_BACKUP\n", 10)
    assert "/dev/mtdblock0 BS_FAIL->BS_OK\n" in daemon.stdout()
    assert rig.path("/dev/mtdblock0").read_bytes() == struct.pack(">I", BS_OK) + b"k" * 60
    assert rig.path("/dev/mtdblock1").read_bytes() == struct.pack(">I", BS_BACKUP) + b"i" * 60

    # A later connection leaves the words alone.
    rig.path("/dev/mtdblock0").write_bytes(struct.pack(">I", BS_FAIL))
    assert connect()
    wait_for(lambda: daemon.stdout().count("SYSTEM_BOOT_OK") == 1, 2, "no second commit")
    assert rig.path("/dev/mtdblock0").read_bytes() == struct.pack(">I", BS_FAIL)
    assert daemon.running()
