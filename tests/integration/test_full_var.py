"""A full "/var": answers are collected where the file system has no say, so IPP Print-Job
(ipptool) and HTTP printing (curl) get their whole answer and print exactly once. One daemon
serves the module; a small tmpfs filled to the last byte lies over the root's "/var"."""
import os
import re
import shutil
import subprocess

import pytest

from harness import DEVICE_ADDR, Rig, wait_for
from raw_print import PtyPrinter, start

URI = f"ipp://{DEVICE_ADDR}/ipp/lp1"

PRINT = """{ NAME "print" OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name full-var
  ATTR name job-name "full-var"
  FILE $filename
  STATUS successful-ok
  EXPECT job-id OF-TYPE integer
  EXPECT job-state OF-TYPE enum
  DISPLAY job-id
}
"""


def fill(path):
    """Writes to `path` until the file system refuses another byte."""
    with open(path, "wb", buffering=0) as f:
        for size in (65536, 1024, 1):
            try:
                while True:
                    f.write(b"\0" * size)
            except OSError:
                pass


class SmallVar:
    """A small tmpfs over the root's "/var" with the files that were there; mounted before the
    daemon starts (its namespace sees only the mounts made by then), filled by fill() once it
    runs. Unmounted lazily by close() (the daemon may still hold files of it)."""

    def __init__(self, rig, saved):
        self.var = rig.path("/var")
        shutil.copytree(self.var, saved, symlinks=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,mode=0755", "tmpfs",
                        str(self.var)], check=True)
        shutil.copytree(saved, self.var, symlinks=True, dirs_exist_ok=True)
        (self.var / "tmp").mkdir(exist_ok=True)

    def fill(self):
        fill(self.var / "filler")

    def close(self):
        subprocess.run(["umount", "-l", str(self.var)], check=False)


@pytest.fixture(scope="module")
def var_rig(tmp_path_factory):
    rig = Rig(product="serial1")
    printer = full = None
    try:
        printer = PtyPrinter(rig.path("/dev/ttyS1"))
        rig.printer = printer
        full = SmallVar(rig, tmp_path_factory.mktemp("var") / "saved")
        rig.daemon = start(rig)
        full.fill()
        yield rig
    finally:
        if full:
            full.close()
        if printer:
            printer.close()
        rig.close()


@pytest.fixture
def shared(var_rig, request, tmp_path):
    request.node.ps_rigs = [var_rig]
    var_rig.tmp = tmp_path
    return var_rig


def printed_once(rig, base, data):
    wait_for(lambda: len(rig.printer.printed()) >= base + len(data), 30, "the job printed")
    assert rig.printer.printed()[base:] == data


def test_print_job_gets_its_answer(shared):
    data = os.urandom(100000) + b"ipp on a full /var"
    doc = shared.tmp / "job.bin"
    doc.write_bytes(data)
    tests = shared.tmp / "print.test"
    tests.write_text(PRINT)
    base = len(shared.printer.printed())
    proc = shared.net.peer_run(["ipptool", "-t", "-f", str(doc), URI, str(tests)], check=False,
                               timeout=60)
    out = proc.stdout + proc.stderr
    assert proc.returncode == 0, out
    assert re.search(r"job-id(?: \(integer\))? = \d+", out), out
    printed_once(shared, base, data)


def test_http_print_gets_its_answer(shared):
    data = os.urandom(100000) + b"http on a full /var"
    src = shared.tmp / "job.bin"
    src.write_bytes(data)
    base = len(shared.printer.printed())
    proc = subprocess.run(["ip", "netns", "exec", shared.net.peer, "curl", "-sS", "-i",
                           "--data-binary", f"@{src}", "-H",
                           "Content-Type: application/octet-stream",
                           f"http://{DEVICE_ADDR}/printer/lp1"], capture_output=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == b"HTTP/1.1 200 OK\r\n\r\n"
    printed_once(shared, base, data)
