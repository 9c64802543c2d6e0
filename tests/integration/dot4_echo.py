"""The printer's own side of an IEEE 1284.4 session in devsim, shared by the USB and parallel
modules: the printer opens its echo channel (socket 7) and starts transactions of its own, with
the exact packets it sends and the answers the device owes it."""
import pytest

from harness import wait_for

# OpenChannel 7/7 from the printer: 64-byte payloads both ways, largest credit 0xFFFF.
OPEN_ECHO = "0000000f010001070700460046ffff"
# Result 0, the same sizes, no credit yet; then a Credit of 1 for the channel's receive buffer.
OPEN_ECHO_REPLY = "0000001201008100070700460046ffff0000"
CREDIT_ECHO = "0000000b01000307070001"
# "hello echo" on 7/7 with one credit for the device.
HELLO = "07070010010068656c6c6f206563686f"
HELLO_PAYLOAD = HELLO[12:]

# The printer's own transactions: what it sends, the device's answer, and what follows.
PRINTER_COMMANDS = [
    # Init is refused (result 1, revision 0x20): the device opens the link itself.
    ("init", "0000000801000020", "000000090100800120", "echoes"),
    # The channel's owed credit is granted: none, the Credit after the open gave it.
    ("credit_request", "0000000b01000407070001", "0000000c0100840007070000", "echoes"),
    ("close_channel", "000000090100020707", "0000000a010082000707", "closed"),
    ("exit", "00000007010008", "0000000801008800", "reconnects"),
]

# A test run once per transaction of the printer's, as (packet, reply, after).
each_printer_command = pytest.mark.parametrize(
    "packet,reply,after", [c[1:] for c in PRINTER_COMMANDS], ids=[c[0] for c in PRINTER_COMMANDS])


def connects(rig):
    """How many times the daemon has connected the session on port 1."""
    return rig.daemon.stdout().count("dot4: session on port 1 connected")


class PrinterSide:
    """devsim's printer on `node`; `say(hex)` makes it send packets of its own."""

    def __init__(self, rig, node, say):
        self.rig, self.node, self.say = rig, node, say

    def packets_in(self):
        return self.rig.sim.dot4_packets(self.node, "in")

    def echoes(self):
        return [e["hex"] for e in self.rig.sim.log(self.node)
                if e["op"] == "dot4_data" and e.get("channel") == "7/7"]

    def state(self):
        return self.rig.sim.dot4_state(self.node)

    def inits(self):
        return self.state()["inits"]

    def ended(self):
        return self.rig.daemon.stdout().count("dot4: session on port 1 ended")

    def open_echo(self):
        """The printer opens socket 7 (unless it has): the device answers and credits it."""
        if "ECHO" in self.state()["channels"]:
            return
        start = len(self.packets_in())
        self.say(OPEN_ECHO)

        def credited():
            new = self.packets_in()[start:]
            return (OPEN_ECHO_REPLY in new and
                    CREDIT_ECHO in new[new.index(OPEN_ECHO_REPLY):])
        wait_for(credited, 20, "OpenChannel 7/7 answered, then Credit for 7/7")
        assert "ECHO" in self.state()["channels"]

    def echo(self):
        """The printer sends "hello echo" on its echo channel; the device's answer on it."""
        start = len(self.echoes())
        self.say(HELLO)
        return wait_for(lambda: self.echoes()[start:] or None, 20, "the echo")

    def command(self, packet, reply):
        """The printer sends a transaction; the device's answer comes among its packets."""
        start = len(self.packets_in())
        self.say(packet)
        wait_for(lambda: reply in self.packets_in()[start:], 20, f"the answer {reply}")


def echo_keeps_the_session(printer, session_up):
    """The printer opens its echo channel and is echoed twice; the session stays as it was."""
    ended, before = printer.ended(), printer.inits()
    # OpenChannel 7/7 is answered and Credit for 7/7 follows; the printer's bytes come back
    # unchanged, the second time on the credit the first gave back.
    printer.open_echo()
    assert printer.echo() == [HELLO_PAYLOAD]
    assert printer.echo() == [HELLO_PAYLOAD]
    assert (printer.ended(), printer.inits()) == (ended, before)
    assert session_up(printer.rig)


def transaction_the_printer_starts(printer, packet, reply, after, session_up, reconnect_timeout):
    """The printer sends one transaction of its own on a session with its echo channel open;
    then what follows it: the echo goes on, the channel is closed, or a fresh session."""
    printer.open_echo()
    ended, before, connected = printer.ended(), printer.inits(), connects(printer.rig)
    printer.command(packet, reply)
    if after == "reconnects":
        # The printer left: the port daemon finds the session gone and starts a fresh one.
        # The fresh session is whole once its connect is told (the page shows it before).
        wait_for(lambda: printer.inits() > before and connects(printer.rig) > connected and
                 session_up(printer.rig), reconnect_timeout, "fresh session")
        return
    if after == "closed":
        wait_for(lambda: "ECHO" not in printer.state()["channels"], 20, "echo channel closed")
        printer.open_echo()  # the printer may open it again
    assert printer.echo() == [HELLO_PAYLOAD]
    assert (printer.ended(), printer.inits()) == (ended, before)
