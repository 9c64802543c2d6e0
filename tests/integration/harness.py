"""Integration-test harness: a fresh DEVICE_ROOT, a device and a peer network namespace
joined by a veth pair, devsim, and the daemon in the device namespace.

Everything it starts it ends by pid, and it deletes only the namespaces and the root it
made, so tests run in parallel. Needs root."""
import functools
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from devsim_client import DevSimClient, DevSimError  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
DEVICE_ADDR = "192.0.2.1"
PEER_ADDR = "192.0.2.2"
PREFIX = 24
# The device's own certificate: made with its key in the background at its first start.
DEVICE_CERT = "/etc/certs/cert_srv.pem"


def _binary(env_name, relative):
    """A binary from the environment (set by ctest), else the first build directory holding it."""
    path = os.environ.get(env_name)
    if path:
        return path
    for build in ["build", "build-dev"] + sorted(p.name for p in REPO.glob("build*")):
        candidate = REPO / build / relative
        if candidate.exists():
            return str(candidate)
    raise FileNotFoundError(f"{relative}: set {env_name} or build it")


def daemon_path():
    return _binary("PS_DAEMON", "printserverd")


def devsim_path():
    return _binary("PS_DEVSIM", "tools/devsim/devsim")


# Sanitizer reports of a daemon or devsim built with AddressSanitizer/UBSan. AddressSanitizer
# writes them to files under the root's out/ directory; UBSan (which ends the process at its first
# finding) writes to standard error. The rig fails the test when it finds one.
SANITIZER_LOG = "sanitizer"
# An exit status no orderly path of the daemon uses: a sanitizer ended the process.
SANITIZER_EXIT = 97
# Lines that begin a report on standard error.
_REPORT_MARKS = ("runtime error:", "==ERROR: ", "SUMMARY: UndefinedBehaviorSanitizer")


def sanitizer_env(out_dir, name):
    """ASAN_OPTIONS and UBSAN_OPTIONS that write reports to out_dir/<SANITIZER_LOG>-<name>.<pid>
    (where the runtime honours it) and end the process with SANITIZER_EXIT; options already in
    the environment stay in force. Leak checks are off: the daemon ends with exit() from a task
    while other tasks are in the middle of their work, so what they hold would count as
    leaked (the unit tests check for leaks)."""
    common = f"log_path={out_dir}/{SANITIZER_LOG}-{name}:exitcode={SANITIZER_EXIT}"
    env = {}
    for var, extra in (("ASAN_OPTIONS", "detect_leaks=0"),
                       ("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")):
        inherited = os.environ.get(var)
        env[var] = ":".join(part for part in (inherited, common, extra) if part)
    return env


def stderr_report(path):
    """The sanitizer report in a saved standard error (from its first line on), or None."""
    path = Path(path)
    if not path.exists():
        return None
    lines = path.read_text(errors="replace").splitlines()
    for i, line in enumerate(lines):
        if any(mark in line for mark in _REPORT_MARKS):
            return "\n".join(lines[i:i + 60])
    return None


def sanitizer_reports(out_dir):
    """{name: text} of every sanitizer report under out_dir: the report files, and a report
    on the daemon's or devsim's standard error."""
    out_dir = Path(out_dir)
    reports = {p.name: p.read_text(errors="replace")
               for p in sorted(out_dir.glob(f"{SANITIZER_LOG}-*"))}
    for name in ("daemon.stderr", "devsim.stderr"):
        text = stderr_report(out_dir / name)
        if text:
            reports[name] = text
    return reports


class SanitizerReport(AssertionError):
    pass


# curl's exit statuses of a device that did not answer: the connection refused (7), no
# answer in time (28).
CURL_UNREACHED = (7, 28)


class NotReachable(AssertionError):
    """A request to the device found nothing to answer it: no listener (connection refused) or
    no answer in time. Outside wait_for it fails the test; inside, it means "not yet"."""


# The daemon's line when its address is set, from the parameters or a lease.
ADDRESS_LINE = "ip_setaddr("


def wait_for(predicate, timeout=10.0, what="condition", interval=0.02):
    """Polls predicate until it returns a true value (returned) or the time runs out. A
    predicate raising NotReachable has not held yet."""
    deadline = time.monotonic() + timeout
    unreached = None
    while True:
        try:
            value = predicate()
        except NotReachable as error:
            value, unreached = None, error
        if value:
            return value
        if time.monotonic() > deadline:
            last = f" (last: {unreached})" if unreached else ""
            raise TimeoutError(f"{what} not reached within {timeout}s{last}")
        time.sleep(interval)


def _run(cmd, check=True, **kw):
    return subprocess.run(cmd, check=check, capture_output=True, text=True, **kw)


def _batch(options, commands, check=True):
    """Runs `ip` commands (one per line) in one `ip -batch` process."""
    return _run(["ip", *options, "-batch", "-"], check=check, input="\n".join(commands) + "\n")


def make_root(product="usb1"):
    """A fresh short root under /tmp, filled from tools/products/<product>/ when it exists."""
    root = Path(tempfile.mkdtemp(prefix="ps.", dir="/tmp"))
    template = REPO / "tools" / "products" / product if product else None
    if template and template.is_dir():
        shutil.copytree(template, root, dirs_exist_ok=True, symlinks=True)
    for sub in ("dev", "etc", "var", "tmp", "flash", "proc", "sim", "out"):
        (root / sub).mkdir(exist_ok=True)
    return root


class NetPair:
    """Namespace `device` (veth end eth0) and namespace `peer` (veth end peer0)."""

    def __init__(self):
        tag = uuid.uuid4().hex[:8]
        self.device = f"psd-{tag}"
        self.peer = f"psp-{tag}"
        self.device_if = "eth0"
        self.peer_if = "peer0"
        self._processes = []
        # Three `ip` runs: the namespaces and the veth pair made straight into them (its ends
        # get their final names there, so no name of the host's namespace is ever taken),
        # then each namespace's links up.
        try:
            _batch([], [f"netns add {self.device}", f"netns add {self.peer}",
                        f"link add {self.device_if} netns {self.device} type veth "
                        f"peer name {self.peer_if} netns {self.peer}"])
            for ns, ifname in ((self.device, self.device_if), (self.peer, self.peer_if)):
                _batch(["-n", ns], ["link set lo up", f"link set {ifname} up"])
        except Exception:
            self.close()
            raise

    def _exec(self, ns, cmd, check=True, **kw):
        try:
            return _run(["ip", "netns", "exec", ns, *cmd], check=check, **kw)
        except subprocess.CalledProcessError as error:
            if cmd[0] == "curl" and error.returncode in CURL_UNREACHED:
                raise NotReachable(f"curl exit status {error.returncode}: {error.stderr}") \
                    from None
            raise

    def device_run(self, cmd, check=True, **kw):
        """Runs a command in the device namespace; returns the CompletedProcess (text output)."""
        return self._exec(self.device, cmd, check, **kw)

    def peer_run(self, cmd, check=True, **kw):
        """Runs a command in the peer namespace; returns the CompletedProcess (text output)."""
        return self._exec(self.peer, cmd, check, **kw)

    def peer_popen(self, cmd, **kw):
        """Starts a long-running peer (a server, a client); ended by pid at teardown."""
        proc = subprocess.Popen(["ip", "netns", "exec", self.peer, *cmd], **kw)
        self._processes.append(proc)
        return proc

    def set_device_addr(self, addr=DEVICE_ADDR, prefix=PREFIX):
        self.device_run(["ip", "addr", "add", f"{addr}/{prefix}", "dev", self.device_if])

    def set_peer_addr(self, addr=PEER_ADDR, prefix=PREFIX):
        self.peer_run(["ip", "addr", "add", f"{addr}/{prefix}", "dev", self.peer_if])

    def close(self):
        for proc in self._processes:
            _end(proc, signal.SIGTERM)
        self._processes = []
        # Deleting a namespace deletes its veth end; -force goes on past one never made.
        _batch(["-force"], [f"netns del {ns}" for ns in (self.device, self.peer)], check=False)


def _end(proc, sig, timeout=5.0):
    """Ends one process we started: sig, then SIGKILL after timeout. Returns its status."""
    if proc.poll() is None:
        try:
            proc.send_signal(sig)
            return proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
    return proc.wait()


class DevSim:
    """devsim serving the root; `client` drives it (see devsim_client.py)."""

    def __init__(self, root, args=(), timeout=10.0):
        self.root = Path(root)
        self.stdout_path = self.root / "out" / "devsim.stdout"
        self.stderr_path = self.root / "out" / "devsim.stderr"
        with open(self.stdout_path, "w") as out, open(self.stderr_path, "w") as err:
            # A session of its own: a terminal's Ctrl-C reaches only the caller.
            self.proc = subprocess.Popen([devsim_path(), "--root", str(self.root), *args],
                                         stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                         start_new_session=True,
                                         env={**os.environ,
                                              **sanitizer_env(self.root / "out", "devsim")})
        self.client = DevSimClient(self.root / "sim" / "control")
        ready = self.root / "sim" / "ready"
        try:
            wait_for(lambda: ready.exists() or self.proc.poll() is not None, timeout, "devsim ready")
        except TimeoutError:
            self.close()
            raise
        if not ready.exists():
            raise RuntimeError(f"devsim exited with {self.proc.returncode}: "
                               f"{self.stderr_path.read_text()}")

    def close(self):
        return _end(self.proc, signal.SIGTERM)


# The state of a listening socket in the kernel's TCP tables.
TCP_LISTEN = "0A"
TCP_ESTABLISHED = "01"


def _tcp_rows(read, tables=("tcp", "tcp6")):
    """(local port, state, inode) of each socket of the IPv4 and IPv6 TCP tables (or the
    `tables` given), whose text read("tcp") and read("tcp6") return (a /proc/.../net/ file)."""
    for table in tables:
        for line in read(table).splitlines()[1:]:
            fields = line.split()
            yield int(fields[1].rsplit(":", 1)[1], 16), fields[3], fields[9]


def stored_settings(root):
    """{name: value} of the records of the root's "/etc/params.dat" (the last of a repeated
    name); empty when there is none."""
    path = Path(root) / "etc" / "params.dat"
    if not path.exists():
        return {}
    image = path.read_bytes().split(b"\xff", 1)[0].split(b"\0")
    return {name.decode(errors="replace"): value.decode(errors="replace")
            for name, value in zip(image[0::2], image[1::2]) if name}


# A row of the parameter table: ROW(name, type, flags, field, low, high, default) or
# XROW(prefix, name, ...); an element row's name begins with "_".
_TABLE_ROW = re.compile(r'^\s*(X?)ROW\((?:"(\w+)",\s*)?"(\w+)",\s*\w+,\s*([^,]+),'
                        r'.*,\s*("(?:[^"\\]|\\.)*"|nullptr)\),\s*$')
# The short prefixes of element names by the flag of their rows ("lp2_crlf").
_ARRAY_PREFIXES = {"LP": "lp", "PP": "pp", "IP": "ip", "NF": "nf", "NAT": "nat"}


@functools.lru_cache(maxsize=None)
def setting_defaults():
    """{name: default} of the settings whose default the parameter table gives as text: the
    plain rows, and the element rows of an array keyed by prefix and suffix ("lp_crlf"). Rows
    without one (null, or set by the code at the start) are not in it."""
    table = REPO / "src" / "params" / "param_table.cpp"
    defaults = {}
    # A row that clang-format broke goes on after a line that does not end it.
    rows = re.sub(r"(ROW\([^\n]*[^)\n],)\n\s*", r"\1 ", table.read_text())
    for line in rows.splitlines():
        match = _TABLE_ROW.match(line)
        if not match or match.group(5) == "nullptr":
            continue
        _, prefix, name, flags, default = match.groups()
        if name.startswith("_"):
            prefix = prefix or next((short for flag, short in _ARRAY_PREFIXES.items()
                                     if re.search(rf"\b{flag}\b", flags)), None)
            if not prefix:
                continue
            name = prefix + name
        defaults[name] = default[1:-1].encode().decode("unicode_escape")
    return defaults


_ELEMENT_NAME = re.compile(r"^([a-z_]+?)\d+(_\w+)$")


def setting_default(name, defaults):
    """The default of a stored name (an element "lp2_crlf" by its row "lp_crlf"), or None."""
    if name in defaults:
        return defaults[name]
    match = _ELEMENT_NAME.match(name)
    return defaults.get(match.group(1) + match.group(2)) if match else None


def changed_settings(before, after, ignored=(), defaults=None):
    """[(name, old, new)] of the stored settings (stored_settings) that differ between `before`
    and `after`, sorted by name; None stands for a name not stored. A name stored on one side
    only with its default (setting_defaults) on the other counts as unchanged: a client that
    puts a setting back stores the default the file did not hold. Names in `ignored` do not
    count."""
    defaults = setting_defaults() if defaults is None else defaults
    names = (before.keys() | after.keys()) - set(ignored)

    def value(settings, name):
        return settings[name] if name in settings else setting_default(name, defaults)
    return [(name, before.get(name), after.get(name)) for name in sorted(names)
            if value(before, name) != value(after, name)]


def _port_setting(settings, name, default, low=0, high=0xFFFF):
    """A port number setting as the daemon takes it: out of range or not a number, the default."""
    try:
        value = int(settings.get(name, default))
    except ValueError:
        return default
    return value if low <= value <= high else default


def _option(args, letter):
    """The value of the daemon's command-line option -<letter> (None when absent)."""
    args = list(args)
    for i, arg in enumerate(args):
        if arg == f"-{letter}" and i + 1 < len(args):
            return args[i + 1]
        if arg.startswith(f"-{letter}") and len(arg) > 2:
            return arg[2:]
    return None


def expected_services(settings, args=()):
    """{("tcp"|"udp", port)} of the services a daemon started with `args` on the stored
    `settings` opens once its address is up: the raw ports of the eight logical printers,
    LPD, IPP, FTP and FTPS, ThinPrint, HTTP (when on) and HTTPS, the SNMP agent, the ENPC
    responder, SLP and the Zebra responder, and the USB device server with -U. A port 0 stays
    closed. (mDNS, on by a setting, opens its port under ZeroConf only once the address is
    claimed: not counted.) test_expected_services.py checks it against the daemon."""
    tcp = {515, 631, 21, 990, _port_setting(settings, "tp_port", 4000)}
    tcp |= {_port_setting(settings, f"lp{k}_tcp_port", 9099 + k) for k in range(1, 9)}
    if settings.get("http") != "off":
        tcp.add(_port_setting(settings, "http_port", 80))
    tcp.add(int(_option(args, "P") or 443))
    if "-U" in args:
        tcp.add(9200)
    udp = {161, 3289, 427, _port_setting(settings, "zebra_port", 4201, 4201, 4242)}
    return {("tcp", p) for p in tcp if p} | {("udp", p) for p in udp if p}


def open_services(pid):
    """{("tcp"|"udp", port)} of the listening TCP and bound UDP sockets in the network
    namespace of process `pid` (IPv4 and IPv6)."""
    def read(table):
        return Path(f"/proc/{pid}/net/{table}").read_text()
    tcp = {("tcp", port) for port, state, _ in _tcp_rows(read) if state == TCP_LISTEN}
    return tcp | {("udp", port) for port, _, _ in _tcp_rows(read, ("udp", "udp6"))}


class Daemon:
    """The daemon in the device namespace with DEVICE_ROOT set; output goes to files."""

    def __init__(self, root, netns, args=(), command=None, env=None, inherit_output=False,
                 output=None):
        self.root = Path(root)
        self.stdout_path = self.root / "out" / "daemon.stdout"
        self.stderr_path = self.root / "out" / "daemon.stderr"
        command = list(command) if command else [daemon_path()]
        values = {"DEVICE_ROOT": str(self.root), **sanitizer_env(self.root / "out", "daemon"),
                  **(env or {})}
        assignments = [f"{k}={v}" for k, v in values.items()]
        # Without the right to set the system clock: a time server reached by a test must
        # never move the host's clock (the daemon logs the refusal and goes on).
        argv = ["ip", "netns", "exec", netns, "setpriv", "--inh-caps=-sys_time",
                "--bounding-set=-sys_time", "env", *assignments, *command, *args]
        # ip netns exec, setpriv and env exec in place: the pid is the daemon's own. A session
        # of its own: a terminal's Ctrl-C reaches only the caller, which forwards it.
        if inherit_output or output is not None:
            # The caller's streams, or both streams into `output` (a descriptor or file).
            streams = {} if output is None else {"stdout": output, "stderr": subprocess.STDOUT}
            self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, start_new_session=True,
                                         **streams)
        else:
            with open(self.stdout_path, "w") as out, open(self.stderr_path, "w") as err:
                self.proc = subprocess.Popen(argv, stdout=out, stderr=err,
                                             stdin=subprocess.DEVNULL, start_new_session=True)
        self.pid = self.proc.pid
        self.args = list(args)

    def running(self):
        return self.proc.poll() is None

    def stdout(self):
        return self.stdout_path.read_text(errors="replace")

    def stderr(self):
        return self.stderr_path.read_text(errors="replace")

    def send_signal(self, sig):
        if self.running():
            self.proc.send_signal(sig)

    def wait_exit(self, timeout=10.0):
        """The exit status (negative: the signal that ended it); TimeoutError if still running.
        A sanitizer that ended the daemon raises SanitizerReport with its report."""
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"daemon {self.pid} still running after {timeout}s") from None
        if status == SANITIZER_EXIT:
            reports = sanitizer_reports(self.root / "out")
            raise SanitizerReport(f"daemon {self.pid} ended by a sanitizer (exit status "
                                  f"{status}):\n" + "\n".join(reports.values()))
        return status

    def accepted_connections(self, port):
        """Connections to `port` that the daemon holds a descriptor of (served, waiting for a
        task or lingering), not those that wait in the backlog; other sockets (a time or name
        query) come and go and are not counted."""
        rows = _tcp_rows(lambda table: Path(f"/proc/{self.pid}/net/{table}").read_text())
        inodes = {inode for local, state, inode in rows if local == port and state != TCP_LISTEN}
        count = 0
        for fd in Path(f"/proc/{self.pid}/fd").iterdir():
            try:
                target = os.readlink(fd)
            except FileNotFoundError:
                continue  # closed meanwhile
            if target.startswith("socket:[") and target[8:-1] in inodes:
                count += 1
        return count

    def unread_input(self, port):
        """The bytes each established connection to `port` holds that the daemon has not read
        yet (one number per connection, none while no connection is established)."""
        sizes = []
        for table in ("tcp", "tcp6"):
            for line in Path(f"/proc/{self.pid}/net/{table}").read_text().splitlines()[1:]:
                fields = line.split()
                if int(fields[1].rsplit(":", 1)[1], 16) == port and fields[3] == TCP_ESTABLISHED:
                    sizes.append(int(fields[4].split(":")[1], 16))
        return sizes

    def wait_output(self, text, timeout=10.0, stream="stdout"):
        """Waits until `text` appears in the daemon's stdout (or stderr)."""
        read = self.stdout if stream == "stdout" else self.stderr
        return wait_for(lambda: text in read(), timeout, f"{text!r} on daemon {stream}")

    def close(self):
        # SIGINT is the daemon's orderly stop; SIGKILL when it does not end in time.
        return _end(self.proc, signal.SIGINT)


def write_params(rig, values):
    """Writes the device's "/etc/params.dat": NUL-terminated name and value records (a dict, or
    (name, value) pairs where a name may repeat), padded with 0xFF to 8192 bytes."""
    pairs = values.items() if hasattr(values, "items") else values
    image = b"".join(f"{name}\0{value}\0".encode() for name, value in pairs)
    assert len(image) < 8192
    rig.path("/etc/params.dat").write_bytes(image + b"\xff" * (8192 - len(image)))


def put_back_settings(rig, before):
    """Stores the settings `before` (stored_settings) again when the stored ones differ: the
    daemon, when it runs, is stopped for the write and started again as it was (serve_again);
    one that has ended is left to serve_again."""
    if not changed_settings(before, stored_settings(rig.root)):
        return
    running = rig.daemon is not None and rig.daemon.running()
    if running:
        rig.stop_daemon(timeout=20)
    write_params(rig, before)
    if running:
        rig.serve_again()


def board_mode_set(rig):
    """Default start-up check: the daemon has sent the board mode to /dev/gpio. Reads only the
    log entries added since its last call: the log grows with every clock read."""
    seen = rig.__dict__.setdefault("_board_mode", {"next": 0, "set": False})
    if not seen["set"]:
        reply = rig.devsim.client.command(f"log gpio {seen['next']}")
        seen["next"] = reply["next"]
        seen["set"] = any(e["op"] == "ioctl" and e["req"] == "GPIO_SET_BOARD_MODE"
                          for e in reply["entries"])
    return seen["set"]


class DaemonExited(RuntimeError):
    pass


class Rig:
    """Root, namespaces, devsim and (once started) the daemon of one test."""

    live = []  # the rigs not closed yet, oldest first (conftest restarts a module's daemon)

    def __init__(self, product="usb1", devsim_args=(), freeze_clock=False):
        self.root = make_root(product)
        self.started_with = None  # the arguments of the last start_daemon
        if freeze_clock:
            devsim_args = ["--freeze-clock", *devsim_args]
        self.net = None
        self.devsim = None
        self.daemon = None
        self.earlier_reports = {}  # sanitizer reports of daemons started before this one
        self.keep_root = False  # the demo's --keep-root: close() leaves the root in place
        try:
            self.net = NetPair()
            self.devsim = DevSim(self.root, devsim_args)
        except Exception:
            self.close()
            raise
        Rig.live.append(self)

    @property
    def sim(self):
        return self.devsim.client

    def start_daemon(self, args=(), wait=board_mode_set, timeout=10.0, command=None, env=None,
                     inherit_output=False, output=None):
        """Starts the daemon; with `wait` (a predicate taking the rig), waits until it holds.
        Raises DaemonExited when the daemon ends first. Returns the Daemon."""
        if self.daemon:  # its standard error is overwritten by the next start
            earlier = stderr_report(self.daemon.stderr_path)
            if earlier:
                self.earlier_reports[f"daemon.stderr of pid {self.daemon.pid}"] = earlier
        self.daemon = Daemon(self.root, self.net.device, args, command, env, inherit_output,
                             output)
        self.started_with = {"args": args, "command": command, "env": env,
                             "inherit_output": inherit_output, "output": output}
        if wait:
            self.wait_up(wait, timeout)
        return self.daemon

    def serve_again(self, timeout=30.0):
        """Starts the daemon again as it was last started when it has ended (a test that a
        module's tests share ended it: a stop, a restart row, a signal) and waits until it
        serves; the tests after it find the device serving, whatever their order."""
        if self.daemon and not self.daemon.running() and self.started_with:
            self.start_daemon(wait=None, **self.started_with)
            self.wait_serving(timeout)

    def wait_up(self, predicate=board_mode_set, timeout=10.0):
        def check():
            if predicate(self):
                return True
            self._check_running()
            return False
        return wait_for(check, timeout, "daemon start-up")

    def _check_running(self):
        """Raises DaemonExited (or SanitizerReport) when the daemon has ended."""
        if not self.daemon.running():
            if self.daemon.proc.returncode == SANITIZER_EXIT:
                self.daemon.wait_exit(0)  # raises SanitizerReport with the report
            raise DaemonExited(f"daemon exited with {self.daemon.proc.returncode}\n"
                               f"stdout:\n{self.daemon.stdout()}\nstderr:\n{self.daemon.stderr()}")

    def missing_services(self):
        """The expected services (expected_services of the stored settings and the daemon's
        arguments) that do not listen or are not bound yet."""
        expected = expected_services(stored_settings(self.root), self.daemon.args)
        try:
            return expected - open_services(self.daemon.pid)
        except OSError:  # the daemon has just ended: its tables are gone
            return expected

    def wait_serving(self, timeout=30.0, move_clock=True):
        """Waits until the daemon serves: every service its stored settings turn on listens
        (TCP) or is bound (UDP); its address line comes before, and a request then would find
        nothing there. Moves the board clock on through the daemon's waits at start-up
        (fast_forward) until its address is set, unless move_clock is false (the clock left
        running as on the board); from the address on the clock runs, so that the time-outs of
        what the services then ask their peers (a name, a lease) run as they would on the board.
        Raises DaemonExited when the daemon ends first."""
        missing = set()
        deadline = time.monotonic() + timeout

        def serving():
            nonlocal missing
            missing = self.missing_services()
            if missing:
                self._check_running()
            return not missing

        def addressed():
            return ADDRESS_LINE in self.daemon.stdout() or serving()
        try:
            if move_clock:
                self.fast_forward(addressed, timeout=timeout, what="the daemon's address")
            return wait_for(serving, max(deadline - time.monotonic(), 0.0), "the daemon serving")
        except TimeoutError as error:
            raise TimeoutError(f"{error}: not open: {sorted(missing)}") from None

    def fast_forward(self, done, step=100, timeout=30.0, what="condition"):
        """Waits until done() returns a true value (returned), moving the board clock on by
        `step` ticks each time the daemon has read it since the last move: its waits on the
        board clock (the settling of the interface at start-up, the parameter partition at a
        stop) pass as soon as it sleeps in them. Where the daemon does not read devsim's
        clock the clock stays and the wait is a plain one."""
        entries = self.sim.log_end("gpio")

        def check():
            nonlocal entries
            value = done()
            if value:
                return value
            reply = self.sim.command(f"log gpio {entries}")
            entries = reply["next"]
            if any(e.get("req") == "GPIO_GET_CLOCK" for e in reply["entries"]):
                self.sim.clock_advance(step)
            return False

        self.sim.clock_advance(step)
        return wait_for(check, timeout, what, interval=0.005)

    def ticks_until(self, done, step=100, timeout=30.0, what="condition", near=None, past=None):
        """The board ticks from now until done() holds, moving the clock on in steps of `step`
        through the daemon's waits (fast_forward): for a wait whose deadline the daemon may
        read a moment after the event the test saw last. With `near` (ticks from now, short
        of the deadline by a step or more) the steps stop there and the clock runs on by
        itself: the ticks counted past the deadline are then the test's own delay in seeing
        done(), not a step for each time it looked; the wait ends as well once the clock is
        more than `past` ticks on (the caller's upper bound, which then fails)."""
        began = self.sim.clock()

        def moved():
            return self.sim.clock() - began
        if near is None:
            self.fast_forward(done, step=step, timeout=timeout, what=what)
        else:
            self.fast_forward(lambda: done() or moved() >= near, step=step, timeout=timeout,
                              what=what)
            wait_for(lambda: done() or (past is not None and moved() > past), timeout, what,
                     interval=0.005)
        return moved()

    def wait_output(self, text, timeout=30.0, stream="stdout"):
        """Waits until `text` appears in the daemon's stdout (or stderr), moving the board clock
        on through the daemon's waits (fast_forward): for start-up messages of a daemon whose
        peers do not count the time (its address from the parameters, not from DHCP)."""
        read = self.daemon.stdout if stream == "stdout" else self.daemon.stderr
        return self.fast_forward(lambda: text in read(), timeout=timeout,
                                 what=f"{text!r} on daemon {stream}")

    def wait_certificate(self, timeout=60.0):
        """Waits until the device has its own key and certificate, which it makes in the
        background at its first start: until then every TLS handshake fails. The key is
        written first, the certificate last."""
        return wait_for(lambda: self.path(DEVICE_CERT).exists(), timeout, "device certificate")

    def stop_daemon(self, timeout=5.0):
        """Stops the daemon in order (SIGINT) with the board clock moved on through its stop;
        SIGKILL when it has not ended in time. Returns its exit status."""
        daemon = self.daemon
        if daemon.running():
            daemon.send_signal(signal.SIGINT)
            try:
                self.fast_forward(lambda: not daemon.running(), timeout=timeout,
                                  what="daemon stopped")
            except (TimeoutError, OSError, DevSimError):
                pass  # devsim gone or not answering: the plain wait below decides
        return daemon.close()

    def path(self, logical):
        """The file under the root that a logical device path ("/etc/life") maps to."""
        return self.root / logical.lstrip("/")

    def report(self):
        """Output worth seeing when a test failed."""
        parts = []
        for name in ("daemon.stdout", "daemon.stderr", "devsim.stderr"):
            p = self.root / "out" / name
            if p.exists():
                parts.append(f"--- {name}\n{p.read_text(errors='replace')[-4000:]}")
        for name, text in self.sanitizer_reports().items():
            parts.append(f"--- sanitizer report: {name}\n{text}")
        return "\n".join(parts)

    def sanitizer_reports(self):
        return {**self.earlier_reports, **sanitizer_reports(self.root / "out")}

    def close(self):
        """Ends everything the rig started and removes its root. Raises SanitizerReport
        afterwards when the daemon or devsim left a sanitizer report."""
        if self in Rig.live:
            Rig.live.remove(self)
        try:
            if self.daemon:
                self.stop_daemon()
            if self.devsim:
                self.devsim.close()
        finally:
            if self.net:
                self.net.close()
            reports = self.sanitizer_reports()
            self.earlier_reports = {}  # reported once
            if not self.keep_root:
                shutil.rmtree(self.root, ignore_errors=True)
        if reports:
            raise SanitizerReport("sanitizer report(s) left by the daemon or devsim:\n" +
                                  "\n".join(f"--- {n}\n{t}" for n, t in reports.items()))
