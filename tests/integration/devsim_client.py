"""Client of devsim's control socket: one text command per line, one JSON reply line."""
import json
import socket
import time

# A log index past any log's end: `log DEVICE FROM` then answers only with `next`.
LOG_PAST_END = 1 << 62


class DevSimError(RuntimeError):
    """devsim answered {"ok": false, "error": ...}."""


class DevSimClient:
    def __init__(self, path, timeout=5.0):
        self.path = str(path)
        self.timeout = timeout

    def command(self, line):
        """Sends one command and returns the reply as a dict; raises DevSimError on failure."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(self.timeout)
            s.connect(self.path)
            s.sendall(line.encode() + b"\n")
            parts = []  # joined once: a long log's reply is many megabytes
            while not parts or not parts[-1].endswith(b"\n"):
                chunk = s.recv(1 << 20)
                if not chunk:
                    raise DevSimError(f"devsim closed the connection on {line!r}")
                parts.append(chunk)
        reply = json.loads(b"".join(parts))
        if not reply.get("ok"):
            raise DevSimError(f"{line!r}: {reply.get('error')}")
        return reply

    def log_end(self, device):
        """The index the next entry of a device's log will get, without fetching the log."""
        return self.command(f"log {device} {LOG_PAST_END}")["next"]

    # Clock, in 10 ms ticks.
    def clock(self):
        return self.command("clock")["ticks"]

    def clock_freeze(self):
        return self.command("clock freeze")["ticks"]

    def clock_run(self):
        return self.command("clock run")["ticks"]

    def clock_advance(self, ticks):
        return self.command(f"clock advance {int(ticks)}")["ticks"]

    def clock_set(self, ticks):
        return self.command(f"clock set {int(ticks)}")["ticks"]

    # Button events: the data connection of every open becomes readable with "0" / "1".
    def press(self, device="button0"):
        return self.command(f"{device} press")["delivered"]

    def hold(self, device="button0"):
        return self.command(f"{device} hold")["delivered"]

    def button_config(self, device="button0"):
        return self.command(f"{device} config")["config"]

    # Board state.
    def gpio_state(self):
        return self.command("gpio state")

    def set_signals(self, mask):
        return self.command(f"gpio signals {int(mask)}")

    def set_serial_switch(self, present):
        return self.command(f"gpio switch {'on' if present else 'off'}")

    # Parallel printer (devsim --parports N): "parport0", ...
    def parport_state(self, device="parport0"):
        return self.command(f"{device} state")

    def parport_lines(self, status, device="parport0"):
        """Sets the status lines PPRSTATUS reads while the printer is on (0xDF: ready)."""
        return self.command(f"{device} lines {int(status):#x}")

    def parport_power(self, on, device="parport0"):
        """Switched off, the lines read 0x7F, negotiations fail with EIO and no data is taken."""
        return self.command(f"{device} power {'on' if on else 'off'}")

    def parport_busy(self, ms, after=None, device="parport0"):
        """Busy (BUSY line, no data taken) for ms milliseconds, at once or once `after` bytes
        in all were printed."""
        tail = f" after {int(after)}" if after is not None else ""
        return self.command(f"{device} busy {int(ms)}{tail}")

    def parport_id(self, mode, kind, text="", device="parport0"):
        """The device-ID answer in mode "nibble", "byte" or "ecp": kind "text" or "short" (its
        length says 16 bytes more than come) with the text, "none" (not IEEE 1284) or "silent"."""
        return self.command(f"{device} id {mode} {kind} {text}".rstrip())

    def parport_reverse(self, data, device="parport0"):
        """Queues bytes the printer sends back on the reverse channel."""
        return self.command(f"{device} reverse {bytes(data).hex()}")

    # Failures: what is "open" or "ioctl", error an errno name ("EIO") or "off".
    def fail(self, device, what, error):
        return self.command(f"fail {device} {what} {error}")

    def remove_node(self, device):
        return self.command(f"node {device} remove")

    def restore_node(self, device):
        return self.command(f"node {device} restore")

    # Request log: one dict per entry ("t", "dev", "op", "req", "code", "arg", "value",
    # "out", "result", "errno", "session", ...).
    def log(self, device, start=0):
        return self.command(f"log {device} {int(start)}")["entries"]

    def requests(self, device, name=None):
        """The ioctl entries of a device, only those of request `name` when given."""
        return [e for e in self.log(device)
                if e["op"] == "ioctl" and (name is None or e["req"] == name)]

    def wait_request(self, device, name, timeout=10.0, match=None):
        """Waits until an ioctl `name` (for which match(entry) holds) is logged; returns it."""
        deadline = time.monotonic() + timeout
        start = 0
        while True:
            reply = self.command(f"log {device} {start}")
            start = reply["next"]  # each pass reads only what was logged since the last
            for entry in reply["entries"]:
                if entry["op"] == "ioctl" and entry["req"] == name and (match is None or match(entry)):
                    return entry
            if time.monotonic() > deadline:
                raise TimeoutError(f"no {name} request on {device} within {timeout}s")
            time.sleep(0.02)

    # The PJL responder of a simulated USB printer: answers the PJL requests it is sent.
    def pjl(self, device, *words):
        return self.command(f"{device} pjl " + " ".join(words))

    def pjl_on(self, device, on=True):
        return self.pjl(device, "on" if on else "off")

    def pjl_reply(self, device, request, data):
        """The bytes sent back for "@PJL <request>" (e.g. "INFO CONFIG"), exactly as given."""
        return self.pjl(device, "answer", request.encode().hex(), bytes(data).hex())

    def pjl_forget(self, device, request):
        return self.pjl(device, "forget", request.encode().hex())

    def pjl_pages(self, device, pages):
        """The page count the printer reports at the end of each job."""
        return self.pjl(device, "pages", str(int(pages)))

    def pjl_status(self, device, body):
        """Unsolicited "@PJL USTATUS DEVICE" with this body (refused while device status is off)."""
        return self.pjl(device, "status", body.encode().hex())

    def pjl_send(self, device, data):
        """Bytes the printer sends now, whatever they are."""
        return self.pjl(device, "send", bytes(data).hex())

    def pjl_state(self, device):
        return self.pjl(device, "state")
    # IEEE 1284.4 on a USB printer (NODE: "bus/usb/001/002", ...).
    def dot4_state(self, node):
        """The printer's IEEE 1284.4 fields: inits, printed, errors, withhold, open channels."""
        state = self.command(f"{node} state")
        return {k[len("dot4_"):]: v for k, v in state.items() if k.startswith("dot4_")}

    def dot4_withhold(self, node, on):
        return self.command(f"{node} dot4 withhold {'on' if on else 'off'}")

    def dot4_alert(self, node, index, group, code):
        """A row of the printer's alert table (Printer MIB prtAlertTable)."""
        return self.command(f"{node} dot4 alert {index} {group} {code}")

    def dot4_alert_clear(self, node, index=None):
        """One row of the alert table cleared, or the whole table."""
        return self.command(f"{node} dot4 alert {'clear' if index is None else f'{index} clear'}")

    def dot4_packets(self, node, direction=None):
        """The transaction packets logged, as hex, optionally only "in" (from the host) or
        "out" (from the printer)."""
        return [e["hex"] for e in self.log(node)
                if e["op"] == "dot4" and "hex" in e and direction in (None, e.get("dir"))]
