"""The access filter's kernel rules in the device namespace, connections from allowed and
refused senders, IPv6 address set-up and bad network input."""
import re
import signal
import subprocess

import pytest

from harness import wait_for, write_params

BRINGUP_TIMEOUT = 30.0
PORT = 7070
LISTENER = ("import socket,sys\n"
            "s=socket.socket(socket.AF_INET6 if ':' in sys.argv[1] else socket.AF_INET)\n"
            "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
            "s.bind((sys.argv[1],int(sys.argv[2])));s.listen(8);print('ready',flush=True)\n"
            "while True:\n c,_=s.accept();c.sendall(b'hi');c.close()\n")
CONNECT = ("import socket,sys\n"
           "fam=socket.AF_INET6 if ':' in sys.argv[1] else socket.AF_INET\n"
           "s=socket.socket(fam);s.settimeout(1.5)\n"
           "if len(sys.argv)>3: s.bind((sys.argv[3],0))\n"
           "s.connect((sys.argv[1],int(sys.argv[2])));print(s.recv(2).decode())\n")
PY = "/usr/bin/python3"



def rules(rig, tool="iptables-legacy"):
    out = rig.net.device_run([tool, "-S", "INPUT"]).stdout.splitlines()
    return [line for line in out if line.startswith("-A")]


def start(rig, params, args=()):
    write_params(rig, {"ip_addr": "192.0.2.1", "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                       "ip_bootp": "off", **params})
    daemon = rig.start_daemon(args)
    rig.wait_serving(BRINGUP_TIMEOUT)
    return daemon


def listen(rig, ns, address, port=PORT):
    proc = subprocess.Popen(["ip", "netns", "exec", ns, PY, "-c", LISTENER, address, str(port)],
                            stdout=subprocess.PIPE, text=True)
    rig.net._processes.append(proc)  # ended by pid at teardown
    assert proc.stdout.readline().strip() == "ready"
    return proc


def connects(rig, ns, address, source=None, port=PORT):
    cmd = ["ip", "netns", "exec", ns, PY, "-c", CONNECT, address, str(port)]
    if source:
        cmd.append(source)
    return subprocess.run(cmd, capture_output=True, text=True).stdout.strip() == "hi"


SENDER_RULE = "-A INPUT -s 192.0.2.2/32 -j ACCEPT"
LO_RULE = "-A INPUT -i lo -j ACCEPT"
DROP_RULE = "-A INPUT -p tcp -m tcp --tcp-flags FIN,SYN,RST,ACK SYN -j DROP"


def test_sender_list_admits_only_listed_sender(make_rig):
    rig = make_rig()
    rig.net.set_peer_addr("192.0.2.2")
    rig.net.set_peer_addr("192.0.2.3")
    rig.net.peer_run(["ip", "addr", "add", "2001:db8::2/64", "dev", "peer0", "nodad"])
    rig.net.device_run(["sysctl", "-qw", "net.ipv6.conf.eth0.accept_dad=0"])
    start(rig, {"ip1_sender": "192.0.2.2", "ipv6": "on", "ipv6_addr": "2001:db8::1",
                "ipv6_plen": "64", "ipv6_auto": "off"})
    wait_for(lambda: rules(rig) == [SENDER_RULE, LO_RULE, DROP_RULE], 10, "filter rules")
    assert rules(rig, "ip6tables-legacy") == [LO_RULE, DROP_RULE]
    listen(rig, rig.net.device, "::")  # IPv6 socket: IPv4 peers arrive mapped
    assert connects(rig, rig.net.peer, "192.0.2.1", "192.0.2.2")
    assert not connects(rig, rig.net.peer, "192.0.2.1", "192.0.2.3")
    # A native IPv6 sender matches no entry while the list is active.
    rig.net.peer_run(["ping", "-6", "-c", "1", "-W", "2", "2001:db8::1"])
    assert not connects(rig, rig.net.peer, "2001:db8::1", "2001:db8::2")
    # Loopback and the device's own outgoing connections are not cut.
    assert connects(rig, rig.net.device, "127.0.0.1")
    listen(rig, rig.net.peer, "192.0.2.3", PORT + 1)
    assert connects(rig, rig.net.device, "192.0.2.3", port=PORT + 1)


@pytest.mark.parametrize("sender,expected", [
    ("*", []),
    ("192.0.2.*", ["-A INPUT -s 192.0.2.0/24 -j ACCEPT", LO_RULE, DROP_RULE]),
    ("198.51.*", ["-A INPUT -s 198.51.0.0/16 -j ACCEPT", LO_RULE, DROP_RULE]),
])
def test_sender_forms(make_rig, sender, expected):
    rig = make_rig()
    # A rule left from before: the service build flushes the chain, then installs the rules.
    rig.net.device_run(["iptables-legacy", "-A", "INPUT", "-s", "203.0.113.9", "-j", "ACCEPT"])
    daemon = start(rig, {"ip1_sender": sender})
    wait_for(lambda: rules(rig) == expected, 10, "filter rules")
    daemon.send_signal(signal.SIGINT)
    daemon.wait_exit(10)
    assert rules(rig) == [] and rules(rig, "ip6tables-legacy") == []


def test_ipv6_address_is_set_and_removed_at_shutdown(make_rig):
    rig = make_rig()
    daemon = start(rig, {"ipv6": "on", "ipv6_addr": "2001:db8::1", "ipv6_plen": "64",
                         "ipv6_auto": "off"})
    show = lambda: rig.net.device_run(["ip", "-6", "addr", "show", "dev", "eth0"]).stdout  # noqa
    wait_for(lambda: "2001:db8::1/64" in show(), 10, "IPv6 address")
    daemon.send_signal(signal.SIGINT)
    daemon.wait_exit(10)
    assert "2001:db8::1/64" not in show()


def test_bad_input_keeps_the_daemon_running(make_rig):
    rig = make_rig()
    write_params(rig, {"ip_addr": "300.1.2.x", "ip_dhcp": "off", "ip_bootp": "off",
                       "ip1_sender": "10.1"})
    daemon = rig.start_daemon(["-i", "nosuch0"])
    daemon.wait_output("ioctl(", 10)
    assert re.search(r"if\(\s*\d+\) ioctl\(\d+SIOCGIFFLAGS\): No such device", daemon.stdout())
    assert "Active Interface" not in daemon.stdout()
    assert daemon.running()
    assert rules(rig) == []
