"""net-snmp's tools against the device from the peer namespace, and the pieces the SNMP modules
share: the USB printer rig, the fixed address and the trap receiver."""
import os
import subprocess

from harness import DEVICE_ADDR, PEER_ADDR, NotReachable, Rig, wait_for, write_params
from raw_print import restart

ENV = {**os.environ, "MIBS": ""}  # no MIB files: numeric names only
PRINTER = "bus/usb/001/002"
PRINTER_ID = "MFG:Acme;MDL:SimPrinter 100;CMD:PCL;CLS:PRINTER;"
READY = 0x18  # IEEE 1284 status byte: selected, no error
FIXED_ADDRESS = {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                 "ip_bootp": "off"}


def snmp(rig, tool, *args, community="vostek", version="1", check=True):
    cmd = ["ip", "netns", "exec", rig.net.peer, tool, f"-v{version}", "-c", community, "-On",
           "-t", "1", "-r", "0", DEVICE_ADDR, *args]
    proc = subprocess.run(cmd, capture_output=True, text=True, timeout=120, env=ENV)
    if check and proc.returncode != 0 and "Timeout: No Response" in proc.stderr:
        raise NotReachable(f"{tool}: {proc.stderr.strip()}")
    if check:
        assert proc.returncode == 0, proc.stderr
    return proc


def value_of(rig, oid):
    out = snmp(rig, "snmpget", oid).stdout.strip()
    assert out.startswith(oid + " = "), out
    return out.split(" = ", 1)[1]


def walk(rig, oid):
    lines = snmp(rig, "snmpwalk", oid).stdout.splitlines()
    return dict(line.split(" = ", 1) for line in lines if " = " in line)


def usb_printer_rig():
    """The USB product with one ready simulated printer and the peer's address, not started."""
    rig = Rig("usb304", ["--usb-printers", "1"])
    try:
        rig.sim.command(f"{PRINTER} id {PRINTER_ID}")
        rig.sim.command(f"{PRINTER} status {READY:#x}")
        rig.net.set_peer_addr()
    except BaseException:
        rig.close()
        raise
    return rig


def start_device(rig, params):
    """Stores the fixed address and the given settings, then (re)starts the daemon."""
    write_params(rig, {**FIXED_ADDRESS, **params})
    rig.daemon = restart(rig)


def start_trap_receiver(rig, numeric=False, address=PEER_ADDR):
    """snmptrapd on port 162 of the peer's `address`, logging to rig.trap_log."""
    trap_log = rig.path("/tmp/traps.log")
    conf = rig.path("/tmp/snmptrapd.conf")
    conf.parent.mkdir(parents=True, exist_ok=True)
    conf.write_text("disableAuthorization yes\n")
    rig.trap_log = trap_log
    rig.net.peer_popen(
        ["env", "MIBS=", f"SNMP_PERSISTENT_DIR={rig.path('/tmp/trap-persist')}", "snmptrapd",
         "-f", "-C", "-c", str(conf), *(["-On"] if numeric else []), "-Lf", str(trap_log),
         f"udp:{address}:162"],
        stdout=subprocess.DEVNULL, stderr=open(rig.path("/tmp/snmptrapd.err"), "w"))
    wait_for(lambda: trap_log.exists() and "NET-SNMP version" in trap_log.read_text(), 10,
             "snmptrapd listening")
