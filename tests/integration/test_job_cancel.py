"""IPP Cancel-Job (ipptool) of a job that is printing on a slow USB printer played by devsim:
the job stops feeding the printer at once, whether it came by IPP or by FTP (whose client
hears that the printer cancelled it). One daemon serves the module."""
import json
import os
import re
import subprocess

import pytest

from harness import DEVICE_ADDR, Rig, wait_for, write_params

BRINGUP_TIMEOUT = 30.0
PRINTER = "bus/usb/001/002"
URI = f"ipp://{DEVICE_ADDR}/ipp/lp1"
JOB_SIZE = 2 << 20
RATE = 100000  # bytes per second: the job takes about twenty seconds
# What may still print after the cancel was answered: what the port had handed to the
# printer already, a buffer or two.
AFTER_CANCEL_MAX = 64 << 10

HEAD = """
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name cancel-tester
"""

PRINT = "{ NAME \"print\" OPERATION Print-Job" + HEAD + """
  ATTR name job-name "to-cancel"
  FILE $filename
}
"""

ACTIVE_JOB = "{ NAME \"active\" OPERATION Get-Jobs" + HEAD + """
  ATTR keyword requested-attributes job-id,job-state
  STATUS successful-ok
  EXPECT job-id OF-TYPE integer
  DISPLAY job-id
}
"""

CANCEL = "{ NAME \"cancel\" OPERATION Cancel-Job" + HEAD + """
  ATTR integer job-id $jobid
  STATUS successful-ok
}
"""

FINISHED = "{ NAME \"finished\" OPERATION Get-Job-Attributes" + HEAD + """
  ATTR integer job-id $jobid
  ATTR keyword requested-attributes job-state
  STATUS successful-ok
  EXPECT job-state WITH-VALUE 7
}
"""

# Runs in the peer namespace: STOR lp1 of stdin through ftplib; prints the final reply.
FTP_STOR = r"""
import ftplib, io, json, sys
data = sys.stdin.buffer.read()
ftp = ftplib.FTP()
ftp.connect(sys.argv[1], 21, timeout=60)
ftp.login("bob", "any")
try:
    reply = ftp.storbinary("STOR lp1", io.BytesIO(data))
except (ftplib.Error, OSError) as failed:
    reply = str(failed)
print(json.dumps(reply))
"""


def capture(rig):
    path = rig.root / "sim" / (PRINTER.replace("/", "_") + ".out")
    return path.read_bytes() if path.exists() else b""


def sim(rig, words):
    return rig.sim.command(f"{PRINTER} {words}")


def connected(rig):
    path = rig.root / "sim" / (PRINTER.replace("/", "_") + ".log")
    return path.exists() and any(json.loads(line).get("req") == "GET_DEVICE_ID"
                                 for line in path.read_text().splitlines())


@pytest.fixture(scope="module")
def cancel_rig():
    rig = Rig(product="usb304", devsim_args=["--usb-printers", "1"])
    try:
        write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0",
                           "ip_dhcp": "off", "ip_bootp": "off"})
        rig.net.set_peer_addr()
        rig.daemon = rig.start_daemon()
        rig.wait_serving(BRINGUP_TIMEOUT, move_clock=False)
        wait_for(lambda: connected(rig), 30, "USB printer connected")
        yield rig
    finally:
        rig.close()


@pytest.fixture
def shared(cancel_rig, request, tmp_path):
    request.node.ps_rigs = [cancel_rig]
    cancel_rig.tmp = tmp_path
    wait_for(lambda: sim(cancel_rig, "state")["queued"] == 0, 30, "printer idle")
    yield cancel_rig
    sim(cancel_rig, "rate 0")


def ipptool(rig, tests, jobid=None):
    path = rig.tmp / "t.test"
    path.write_text(tests)
    cmd = ["ipptool", "-t"] + (["-d", f"jobid={jobid}"] if jobid else []) + [URI, str(path)]
    proc = rig.net.peer_run(cmd, check=False, timeout=60)
    return proc.returncode, proc.stdout + proc.stderr


def start_ipp(rig, data):
    doc = rig.tmp / "job.bin"
    doc.write_bytes(data)
    test = rig.tmp / "print.test"
    test.write_text(PRINT)
    return rig.net.peer_popen(["ipptool", "-f", str(doc), URI, str(test)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start_ftp(rig, data):
    proc = rig.net.peer_popen(["/usr/bin/python3", "-c", FTP_STOR, DEVICE_ADDR],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    proc.stdin.write(data)
    proc.stdin.close()
    proc.stdin = None  # all written: communicate() only reads the reply
    return proc


def active_job(rig):
    rc, out = ipptool(rig, ACTIVE_JOB)
    found = re.search(r"job-id(?: \(integer\))? = (\d+)", out)
    return found.group(1) if rc == 0 and found else None


@pytest.mark.parametrize("how", ["ipp", "ftp"])
def test_cancel_stops_the_printing_at_once(shared, how):
    rig = shared
    base = len(capture(rig))
    sim(rig, f"rate {RATE}")
    data = os.urandom(JOB_SIZE)
    sender = (start_ipp if how == "ipp" else start_ftp)(rig, data)

    def printing():
        if len(capture(rig)) > base + 100000:
            return True
        # A client that found no listener has given up: no use waiting for its job.
        assert sender.poll() in (None, 0), f"the {how} client failed ({sender.returncode})"
        return False
    wait_for(printing, 30, "the job printing")
    jobid = active_job(rig)
    assert jobid, "no active job listed"
    rc, out = ipptool(rig, CANCEL, jobid)
    assert rc == 0, out
    at_cancel = len(capture(rig))
    rc, out = ipptool(rig, FINISHED, jobid)
    assert rc == 0, out
    # The printer plays on until its queue is empty: everything the port still held.
    wait_for(lambda: sim(rig, "state")["queued"] == 0, 30, "the printer's queue empty")
    after = len(capture(rig)) - at_cancel
    assert after <= AFTER_CANCEL_MAX, f"{after} bytes printed after the cancel"
    assert capture(rig)[base:] == data[:len(capture(rig)) - base]
    if how == "ftp":
        out, _ = sender.communicate(timeout=60)
        assert json.loads(out) == "426 Transfer cancelled by printer."
    else:
        try:
            sender.wait(60)
        except subprocess.TimeoutExpired:
            sender.kill()
            sender.wait(10)
    # The printer takes the next job whole.
    sim(rig, "rate 0")
    base = len(capture(rig))
    next_job = b"next job\n" * 100
    proc = start_ipp(rig, next_job)
    proc.wait(60)
    wait_for(lambda: len(capture(rig)) >= base + len(next_job), 20, "the next job printed")
    assert capture(rig)[base:] == next_job
