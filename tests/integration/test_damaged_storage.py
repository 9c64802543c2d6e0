"""Stored state that a device can find damaged: counter files at their largest value, and a
parameter file cut short on a full "/etc" (the daemon uses the records that are intact and
keeps the stored address and password)."""
import os
import re
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import wait_for  # noqa: E402

BRINGUP_TIMEOUT = 30.0
INT_MAX = 2147483647


def test_start_counters_at_their_largest_value_stay_there(make_rig):
    rig = make_rig()
    rig.path("/etc/life").write_text(str(INT_MAX))
    rig.path("/etc/crash").write_text(f"{INT_MAX}\n")
    rig.path("/tmp/alive").write_text("99999999999")  # more than a counter can hold
    rig.start_daemon()
    assert rig.path("/etc/life").read_text() == str(INT_MAX)
    assert rig.path("/etc/crash").read_text() == f"{INT_MAX}\n"
    assert rig.path("/tmp/alive").read_text() == str(INT_MAX)
    assert rig.daemon.running()


def records(pairs):
    return b"".join(f"{n}\0{v}\0".encode() for n, v in pairs)


def device_ipv4(rig):
    out = rig.net.device_run(["ip", "-4", "-o", "addr", "show", "dev", "eth0"]).stdout
    return re.findall(r"inet (\S+)", out)


class FullEtc:
    """A small tmpfs over the root's "/etc", holding `files` and then filled to the last byte.
    Unmounted (lazily: the daemon may still run) by close()."""

    def __init__(self, rig, files, size_kb=64):
        self.etc = rig.path("/etc")
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size_kb}k,mode=0755", "tmpfs",
                        str(self.etc)], check=True)
        for name, content in files.items():
            (self.etc / name).write_bytes(content)
        filler = self.etc / "filler"
        with open(filler, "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\0" * 1024)
            except OSError:
                pass
        with open(filler, "ab", buffering=0) as f:  # the last bytes of the last block
            try:
                while True:
                    f.write(b"\0")
            except OSError:
                pass

    def close(self):
        subprocess.run(["umount", "-l", str(self.etc)], check=False)


def test_short_params_on_a_full_etc_keep_the_address_and_the_password(make_rig, request):
    rig = make_rig()
    rig.net.set_peer_addr()
    stored = records([("ip_addr", "192.0.2.1"), ("ip_mask", "255.255.255.0"),
                      ("ip_dhcp", "off"), ("ip_bootp", "off"), ("passwd", "s3cret")])
    cut = stored + b"sys_contact\0adm"  # the copy ended inside the last record
    etc = FullEtc(rig, {"params.dat": cut})
    request.addfinalizer(etc.close)
    daemon = rig.start_daemon()
    rig.wait_output("ip_setaddr(192.000.002.001) by:", BRINGUP_TIMEOUT)
    wait_for(lambda: device_ipv4(rig) == ["192.0.2.1/24"], 10, "stored address")
    rig.net.peer_run(["ping", "-c", "1", "-W", "2", "192.0.2.1"])
    err = daemon.stderr()
    assert (f"params_load: /etc/params.dat holds {len(cut)} of 8192 bytes and cannot be "
            "filled (No space left on device): the records in it are used\n") in err
    assert "password is locked" not in err  # the stored password was read and is in force
    assert "169.254." not in daemon.stdout()

    daemon.send_signal(signal.SIGINT)
    assert daemon.wait_exit(15) == 1
    # Nothing was lost: the records are as they were.
    assert rig.path("/etc/params.dat").read_bytes()[:len(stored)] == stored
