#!/usr/bin/python3
"""Runs the daemon against devsim in its own network namespace for a try-out (as root).

  sudo tools/demo.py [--product usb304] [--usb-printers N] [--parports N] [--typeb MODE]
                    [--vask] [--serial] [--keep-root] [--build DIR]
                    [-- daemon options]

devsim plays what the product's printer ports need unless told otherwise: a USB printer for a
USB port, a parallel printer for a parallel port, the Type-B card (IEEE 1284.4) for product
typeb, the VASK card for product vask1 and a printer on the serial line (a pseudo-terminal at
<root>/dev/ttyS1) for product serial1.
Peers reach the device from the peer namespace:  ip netns exec <peerns> <command>.
The printer takes raw jobs on port 9100; what it prints lands in <root>/sim/bus_usb_001_002.out
(a parallel printer's in <root>/sim/parport0.out, the Type-B card's in <root>/sim/epsb.out,
the VASK card's in <root>/sim/dot4_vask_print.out, the serial printer's in <root>/sim/ttyS1.out).
The daemon's messages go to this terminal; with "-- -o FILE" the demo also appends them to FILE,
across the daemon's restarts; devsim's go to <root>/out/devsim.stdout and .stderr.
Ctrl-C is forwarded to the daemon as SIGINT: it stops in order and exits with status 1, and
everything, the root with its logs and capture files included, is removed afterwards unless
--keep-root is given. A restart that the device asks for itself (status 1 without Ctrl-C) or
the end after a firmware write (status 2: the board starts the new image, with an empty /var:
a cold start) starts the daemon again, as on the board."""
import argparse
import os
import re
import shlex
import shutil
import signal
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "integration"))
from harness import DEVICE_ADDR, PEER_ADDR, REPO, Rig  # noqa: E402
from raw_print import PtyPrinter  # noqa: E402

BRINGUP_SECONDS = 40
RAW_PORT = 9100  # raw TCP port of logical printer 1
FIRST_PRINTER = "bus/usb/001/002"  # devsim's USB printer on root port 0
SERIAL_LINE = "/dev/ttyS1"  # the first serial port's device
PRODUCTS = REPO / "tools" / "products"
# Exit statuses after which the board's start script starts the daemon again.
RESTART_STATUSES = {1: "a restart", 2: "a firmware update: the board starts the new image"}


def product_params(product):
    """The product template's product data ({name: value}); None when there is no template."""
    path = PRODUCTS / product / "proc" / "product_params"
    if not path.is_file():
        return None
    pairs = (line.split("=", 1) for line in path.read_text().splitlines() if "=" in line)
    return {name.strip(): value.strip() for name, value in pairs}


def simulated_printers(params):
    """What devsim plays for the product's printer ports (the letters of device_types): a USB
    printer per USB port (U), a parallel printer per parallel port (C), the Type-B card with
    IEEE 1284.4 channels (B), the VASK card (R) and a printer on the serial line (S)."""
    letters = params.get("device_types", "")
    return {"usb_printers": min(letters.count("U"), 4), "parports": min(letters.count("C"), 4),
            "typeb": 3 if "B" in letters else 0, "vask": "R" in letters,
            "serial": "S" in letters}


def devsim_args(opts):
    args = ["--usb-printers", str(opts.usb_printers), "--parports", str(opts.parports),
            "--typeb", str(opts.typeb)]
    return args + ["--vask"] if opts.vask else args


def split_log_option(args):
    """(the daemon's arguments without -o, the -o file or None). The demo keeps that file
    itself: the daemon's own -o starts the file afresh at each start and begins after the
    start banner, while the demo appends all of each start's lines."""
    rest, log = [], None
    it = iter(args)
    for arg in it:
        if arg == "-o":
            log = next(it, None)
        elif arg.startswith("-o"):
            log = arg[2:]
        else:
            rest.append(arg)
    return rest, log


def print_command(rig, address):
    """The command a peer runs to send FILE as a raw job: nc (netcat-openbsd) when present."""
    if shutil.which("nc"):
        send = f"nc -N {address} {RAW_PORT} < FILE"
    else:
        code = (f"import socket,sys; s=socket.create_connection(('{address}',{RAW_PORT})); "
                "s.sendall(sys.stdin.buffer.read()); s.shutdown(1); s.recv(1)")
        send = f"python3 -c {shlex.quote(code)} < FILE"
    return f"ip netns exec {rig.net.peer} {send}"


def browser_lines(peer, address):
    """How to open the web interface from the peer namespace: curl, a browser on a display and
    headless Chromium (which needs no display)."""
    chromium = f"ip netns exec {peer} chromium --no-sandbox --user-data-dir=/tmp/ps-demo-browser"
    page = f"http://{address}/status/general.html"
    return [f"Web interface: ip netns exec {peer} curl http://{address}/",
            f"  in a browser (needs a display): {chromium} http://{address}/",
            f"  headless, its HTML: {chromium} --headless --dump-dom {page}",
            f"  headless, a picture: {chromium} --headless --screenshot=/tmp/ps-demo.png {page}"]


def firmware_lines(peer, address, product):
    """How to build a firmware image this device takes and upload it (the tool by its full
    path: the line works from any folder)."""
    tool = shlex.quote(str(REPO / "tools" / "fwimage.py"))
    return [f"Firmware image for this device: {tool} -o /tmp/image.bin --product "
            f"{product} --size 300000",
            f"  upload: ip netns exec {peer} curl -F binfile=@/tmp/image.bin "
            f"http://{address}/cgibin/update_en"]


def device_addresses(rig):
    out = rig.net.device_run(["ip", "-4", "-o", "addr", "show", "dev", rig.net.device_if],
                             check=False).stdout
    return re.findall(r"inet (\S+)", out)


def raw_port_open(rig):
    """The daemon listens on the raw port (its print services start after the address)."""
    out = rig.net.device_run(["ss", "-Hltn", f"sport = :{RAW_PORT}"], check=False).stdout
    return bool(out.strip())


def capture_file(opts):
    """The file where devsim writes what the first printer prints, or None without a printer."""
    if opts.usb_printers:
        name = FIRST_PRINTER.replace("/", "_")
    elif opts.parports:
        name = "parport0"
    elif opts.typeb:
        name = "epsb"
    elif opts.vask:
        name = "dot4_vask_print"
    elif opts.serial:
        name = SERIAL_LINE.rsplit("/", 1)[1]
    else:
        return None
    return f"{name}.out"


def open_log(log_path):
    """The -o file opened for appending (mode 0640 when made); a file that cannot be opened so
    ends the demo with one line."""
    fd = -1
    try:
        fd = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o640)
        return os.fdopen(fd, "ab", buffering=0)
    except OSError as e:
        if fd >= 0:
            os.close(fd)
        sys.exit(f"demo.py: cannot open the log file {log_path}: {e.strerror}")


class Output:
    """The demo's terminal and, with -o FILE, that file opened for appending: the daemon's
    output of every start and the demo's own lines go to both. A write to the file that fails
    is said in one line, and the file is left."""

    def __init__(self, log_path):
        self.log_path = log_path
        self.log = open_log(log_path) if log_path else None
        self.lock = threading.Lock()

    def write(self, data):
        with self.lock:
            sys.stdout.buffer.write(data)
            sys.stdout.flush()
            if self.log:
                try:
                    self.log.write(data)
                except OSError as e:
                    self.log = None
                    print(f"demo.py: cannot write the log file {self.log_path}: {e.strerror}",
                          file=sys.stderr, flush=True)

    def say(self, text):
        self.write((text + "\n").encode())

    def start_daemon(self, rig, args):
        """Starts the daemon; without a log file it writes straight to the terminal."""
        if not self.log:
            return rig.start_daemon(args, wait=None, inherit_output=True), None
        read_end, write_end = os.pipe()
        try:
            daemon = rig.start_daemon(args, wait=None, output=write_end)
        finally:
            os.close(write_end)
        copier = threading.Thread(target=self._copy, args=(read_end,), daemon=True)
        copier.start()
        return daemon, copier

    def _copy(self, fd):
        with os.fdopen(fd, "rb", buffering=0) as pipe:
            while True:
                chunk = pipe.read(65536)
                if not chunk:
                    return
                self.write(chunk)


def report_bringup(rig, daemon, opts, out):
    """Waits for the daemon's own bring-up and shows the address it gave itself."""
    capture = capture_file(opts)
    deadline = time.monotonic() + BRINGUP_SECONDS
    while time.monotonic() < deadline and daemon.running():
        addresses = device_addresses(rig)
        ping = ["ping", "-c", "1", "-W", "1", addresses[0].split("/")[0]] if addresses else None
        if ping and rig.net.peer_run(ping, check=False).returncode == 0 and raw_port_open(rig):
            address, peer = ping[-1], rig.net.peer
            out.say(f"Device up at {', '.join(addresses)} (namespace {rig.net.device}); "
                    f"peers: ip netns exec {peer} <command>")
            for line in browser_lines(peer, address):
                out.say(line)
            if capture:
                out.say(f"Print a file: {print_command(rig, address)}")
                out.say(f"Printed bytes land in {rig.root / 'sim' / capture}")
            for line in firmware_lines(peer, address, opts.product):
                out.say(line)
            return
        time.sleep(0.2)
    if daemon.running():
        out.say(f"Device has no address after {BRINGUP_SECONDS} s")


def parse_options(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--product", default="usb304", help="template under tools/products")
    parser.add_argument("--usb-printers", type=int, choices=range(0, 5),
                        help="simulated USB printers attached (default: one per USB port)")
    parser.add_argument("--parports", type=int, choices=range(0, 5),
                        help="simulated parallel printers (default: one per parallel port)")
    parser.add_argument("--typeb", type=int, choices=range(0, 4),
                        help="devsim's Epson Type-B card in this mode (product typeb: 3)")
    parser.add_argument("--vask", action="store_true", default=None,
                        help="devsim's VASK card (product vask1: on)")
    parser.add_argument("--serial", action="store_true", default=None,
                        help="a printer on the serial line (product serial1: on)")
    parser.add_argument("--check", action="store_true",
                        help="only check the options (tools/demo does, before it builds)")
    parser.add_argument("--keep-root", action="store_true",
                        help="keep the device root (logs, captured prints) after the demo")
    parser.add_argument("--build", help="build directory holding printserverd and devsim")
    parser.add_argument("--daemon", help="printserverd binary (default: PS_DAEMON or build*/)")
    parser.add_argument("--devsim", help="devsim binary (default: PS_DEVSIM or build*/)")
    parser.add_argument("daemon_args", nargs="*", help="options for the daemon (after --)")
    opts = parser.parse_args(argv)
    params = product_params(opts.product)
    if params is None:
        known = ", ".join(sorted(p.name for p in PRODUCTS.iterdir() if p.is_dir()))
        parser.error(f"no product template {opts.product!r} (one of: {known})")
    # What the product's ports need, where the command line does not say.
    for name, value in simulated_printers(params).items():
        if getattr(opts, name) is None:
            setattr(opts, name, value)
    return opts


def serial_printer(rig, opts):
    """The printer on the serial line: a pseudo-terminal that takes the data into a file."""
    if not opts.serial:
        return None
    capture = rig.root / "sim" / capture_file(opts)
    capture.touch()
    return PtyPrinter(str(rig.path(SERIAL_LINE)), capture=str(capture))


def cold_start(rig):
    """The board boots a new image with an empty /var: no warm-start marker, no leftovers."""
    var = rig.root / "var"
    shutil.rmtree(var, ignore_errors=True)
    var.mkdir()


def main():
    opts = parse_options()
    if opts.check:
        # A log file that cannot be opened is refused before the build.
        log_path = split_log_option(opts.daemon_args)[1]
        if log_path:
            open_log(log_path).close()
        return 0
    if os.geteuid() != 0:
        sys.exit("demo.py needs root (network namespaces)")
    if opts.build:
        build = Path(opts.build).resolve()
        os.environ["PS_DAEMON"] = str(build / "printserverd")
        os.environ["PS_DEVSIM"] = str(build / "tools" / "devsim" / "devsim")
    if opts.daemon:
        os.environ["PS_DAEMON"] = opts.daemon
    if opts.devsim:
        os.environ["PS_DEVSIM"] = opts.devsim

    daemon_args, log_path = split_log_option(opts.daemon_args)
    out = Output(log_path)
    rig = Rig(opts.product, devsim_args=devsim_args(opts))
    printer = None
    try:
        printer = serial_printer(rig, opts)
        # The daemon configures eth0 itself; without an -I of the caller it gets the demo
        # address that way (stored as if set at the printer panel).
        args = list(daemon_args)
        if "-I" not in args:
            args += ["-I", DEVICE_ADDR]
        rig.net.set_peer_addr(PEER_ADDR)
        out.say(f"Device root {rig.root}; devsim control: {rig.root}/sim/control")
        out.say(f"Peer at {PEER_ADDR}; waiting for the device's network bring-up")
        stopping = threading.Event()

        def forward(signum, frame):
            stopping.set()
            rig.daemon.send_signal(signal.SIGINT)

        signal.signal(signal.SIGINT, forward)
        signal.signal(signal.SIGTERM, forward)
        while True:
            daemon, copier = out.start_daemon(rig, args)
            if stopping.is_set():  # Ctrl-C while it was being started again
                daemon.send_signal(signal.SIGINT)
            threading.Thread(target=report_bringup, args=(rig, daemon, opts, out),
                             daemon=True).start()
            status = daemon.proc.wait()
            if copier:
                copier.join(5)  # its last lines before the demo's own
            # A restart the device asked for (new parameters, the restart page) or the end
            # after a firmware write: started again as the board's start script does, with its
            # stored settings (here the same binary: the written image is not run).
            if status not in RESTART_STATUSES or stopping.is_set():
                break
            out.say(f"daemon exited with status {status} ({RESTART_STATUSES[status]}): "
                    "starting it again")
            if status == 2:
                cold_start(rig)
            args = list(daemon_args)
        out.say(f"daemon exited with status {status}")
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        if printer:
            printer.close()
        rig.keep_root = opts.keep_root
        rig.close()
        if opts.keep_root:
            out.say(f"Device root kept in {rig.root}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
