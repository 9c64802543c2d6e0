"""Host-name entries of the IP access filter against dnsmasq in the peer namespace: the name is
resolved after the address comes up and the kernel rules then admit the named sender and drop
another; a name that does not resolve admits nobody."""
import subprocess

from harness import DEVICE_ADDR, PEER_ADDR, wait_for, write_params

BRINGUP_TIMEOUT = 30.0
TRUSTED = "192.0.2.3"
OTHER = "192.0.2.4"
PORT = 7071
LISTENER = ("import socket,sys\n"
            "s=socket.socket()\n"
            "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
            "s.bind(('0.0.0.0',int(sys.argv[1])));s.listen(8);print('ready',flush=True)\n"
            "while True:\n c,_=s.accept();c.sendall(b'hi');c.close()\n")
CONNECT = ("import socket,sys\n"
           "s=socket.socket();s.settimeout(1.5);s.bind((sys.argv[2],0))\n"
           "s.connect((sys.argv[1],int(sys.argv[3])));print(s.recv(2).decode())\n")
PY = "/usr/bin/python3"


def rules(rig):
    out = rig.net.device_run(["iptables-legacy", "-S", "INPUT"]).stdout.splitlines()
    return [line for line in out if line.startswith("-A")]


def start_dnsmasq(rig):
    log = rig.root / "out" / "dnsmasq.log"
    rig.net.peer_popen(
        ["dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
         "--bind-interfaces", f"--listen-address={PEER_ADDR}", "--pid-file=", "--user=root",
         "--log-queries", f"--log-facility={log}", "--local=/lan/",
         f"--host-record=trusted.lan,{TRUSTED}"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: log.exists() and "started, version" in log.read_text(), 10, "dnsmasq start")
    return log


def start_device(rig, sender):
    write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                       "ip_bootp": "off", "dns": "on", "dns_primary": PEER_ADDR,
                       "ip1_sender": sender})
    daemon = rig.start_daemon()
    rig.wait_serving(BRINGUP_TIMEOUT, move_clock=False)  # name look-ups time out on the board clock
    return daemon


def listen(rig):
    proc = subprocess.Popen(["ip", "netns", "exec", rig.net.device, PY, "-c", LISTENER,
                             str(PORT)], stdout=subprocess.PIPE, text=True)
    rig.net._processes.append(proc)  # ended by pid at teardown
    assert proc.stdout.readline().strip() == "ready"


def connects(rig, source):
    cmd = ["ip", "netns", "exec", rig.net.peer, PY, "-c", CONNECT, DEVICE_ADDR, source, str(PORT)]
    return subprocess.run(cmd, capture_output=True, text=True).stdout.strip() == "hi"


def peer_addresses(rig):
    rig.net.set_peer_addr()
    rig.net.set_peer_addr(TRUSTED)
    rig.net.set_peer_addr(OTHER)


def test_sender_listed_by_name_is_admitted_and_another_dropped(make_rig):
    rig = make_rig()
    peer_addresses(rig)
    log = start_dnsmasq(rig)
    start_device(rig, "trusted.lan")
    wait_for(lambda: f"-A INPUT -s {TRUSTED}/32 -j ACCEPT" in rules(rig), 15,
             "rule of the resolved name")
    assert "query[A] trusted.lan" in log.read_text()
    listen(rig)
    assert connects(rig, TRUSTED)
    assert not connects(rig, OTHER)


def test_name_that_does_not_resolve_admits_nobody(make_rig):
    rig = make_rig()
    peer_addresses(rig)
    log = start_dnsmasq(rig)
    start_device(rig, "missing.lan")
    wait_for(lambda: "missing.lan is NXDOMAIN" in log.read_text(), 15, "the name asked for")
    wait_for(lambda: any("DROP" in line for line in rules(rig)), 10, "drop rule")
    listen(rig)
    assert not connects(rig, TRUSTED)
    assert not connects(rig, OTHER)
