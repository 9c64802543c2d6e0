"""A CUPS queue in the peer namespace prints through the device's IPP printer lp1: cupsd runs
with its own configuration, spool and /run in a private mount namespace, the queue is a raw one
with an ipp:// URI (written into printers.conf: CUPS's lp and lpadmin conflict with LPRng's
lpr, which the LPD tests need), a job goes into the queue with ipptool, and the serial printer
receives the file byte for byte."""
import os
import shutil
import subprocess

import pytest

from harness import DEVICE_ADDR, wait_for
from raw_print import start

# cupsd in the foreground with private copies of its directories; `exec` keeps its pid the
# one that the harness ends.
CUPSD = """
mount -t tmpfs tmpfs /run && mkdir -p /run/cups &&
mount --bind {dir}/etc /etc/cups && mount --bind {dir}/spool /var/spool/cups &&
mount --bind {dir}/cache /var/cache/cups && mount --bind {dir}/log /var/log/cups &&
exec cupsd -f
"""

# A raw queue (no PPD) that sends to the device's first printer.
PRINTERS_CONF = f"""<DefaultPrinter device>
Info device
DeviceURI ipp://{DEVICE_ADDR}/ipp/lp1
State Idle
Accepting Yes
Shared No
</DefaultPrinter>
"""

# ipptool tests against the queue: print a file, list the jobs not yet completed.
PRINT = """{ OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name root
  ATTR mimeMediaType document-format application/octet-stream
  FILE $filename
  STATUS successful-ok
  DISPLAY job-id
}
"""
JOBS = """{ OPERATION Get-Jobs
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword which-jobs not-completed
  STATUS successful-ok
  DISPLAY job-id
}
"""
QUEUE = "ipp://localhost/printers/device"


@pytest.fixture(scope="module")
def cups_rig(tmp_path_factory, make_module_rig):
    if not shutil.which("cupsd"):
        pytest.fail("cupsd is missing: run tools/install-deps")
    rig = make_module_rig(product="serial1", printer="pty")
    start(rig)
    base = tmp_path_factory.mktemp("cups")
    shutil.copytree("/etc/cups", base / "etc", symlinks=True)
    for sub in ("spool", "cache", "log"):
        (base / sub).mkdir()
    shutil.copytree("/var/spool/cups", base / "spool", symlinks=True, dirs_exist_ok=True)
    (base / "etc" / "printers.conf").write_text(PRINTERS_CONF)
    conf = base / "etc" / "cupsd.conf"
    conf.write_text(conf.read_text().replace("Browsing Yes", "Browsing No")
                    + "\nLogLevel info\n")
    # The backends run as user lp: the spool and the job files must be theirs to read.
    os.chmod(base, 0o755)
    rig.cupsd = rig.net.peer_popen(["unshare", "-m", "--propagation", "private", "sh", "-c",
                                    CUPSD.format(dir=base)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    rig.cups_dir = base
    wait_for(lambda: queue_jobs(rig, check=False) == "", 30, "cupsd answering")
    return rig


def cups(rig, *cmd, check=True):
    """A CUPS client in cupsd's mounts and network."""
    proc = subprocess.run(["nsenter", "-t", str(rig.cupsd.pid), "-m", "-n", *cmd],
                          capture_output=True, text=True, timeout=60)
    assert not check or proc.returncode == 0, f"{cmd}: {proc.stdout}{proc.stderr}"
    return proc


def ipptool_to_queue(rig, test, *args, check=True):
    path = rig.cups_dir / "t.test"
    path.write_text(test)
    return cups(rig, "ipptool", "-t", *args, QUEUE, str(path), check=check)


def queue_jobs(rig, check=True):
    """The job-id lines of the jobs CUPS has not completed; None while cupsd does not answer."""
    proc = ipptool_to_queue(rig, JOBS, check=check)
    if proc.returncode != 0:
        return None
    return "".join(line for line in proc.stdout.splitlines(True) if "job-id" in line)


def test_raw_cups_queue_prints_byte_exact(cups_rig):
    rig = cups_rig
    data = os.urandom(100000) + b"\r\n\x1b%-12345X end of the CUPS job"
    document = rig.cups_dir / "job.bin"
    document.write_bytes(data)
    os.chmod(document, 0o644)
    base = len(rig.printer.printed())
    out = ipptool_to_queue(rig, PRINT, "-f", str(document)).stdout
    assert "job-id" in out, out
    wait_for(lambda: len(rig.printer.printed()) >= base + len(data), 60, "the CUPS job printed")
    assert rig.printer.printed()[base:] == data
    wait_for(lambda: queue_jobs(rig) == "", 60, "the queue empty again")
    log = (rig.cups_dir / "log" / "error_log").read_text(errors="replace")
    assert "Job completed" in log or "[Job" in log, log[-2000:]
