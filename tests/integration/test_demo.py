"""The demo as a new user runs it (tools/demo.py, started as the README says): devsim plays
what the product needs (a pseudo-terminal printer for the serial product), the commands the
demo prints are shell as printed and work (a raw job, headless Chromium, a firmware image and
its upload), with -o FILE the lines of every start are appended to FILE (a relative FILE in
the folder tools/demo runs from), the boot state once at each start, cold after a firmware
update; options are checked before the build; the README's commands for the device run in
the peer namespace."""
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from devsim_client import DevSimClient, DevSimError  # noqa: E402
from harness import REPO, daemon_path, devsim_path, wait_for  # noqa: E402

sys.path.insert(0, str(REPO / "tools"))
import demo  # noqa: E402

BANNER = "#################### S T A R T ###################"
UP_LAST = "  upload: "  # the last line the demo prints once the device is up


class DemoRun:
    """tools/demo.py in a session of its own, its output collected line by line. Its waits move
    devsim's board clock on through the daemon's waits, as the harness's fast_forward does."""

    def __init__(self, args, command=None, cwd=REPO, env=None):
        command = command or ["/usr/bin/python3", str(REPO / "tools" / "demo.py")]
        self.proc = subprocess.Popen([*command, *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     start_new_session=True, cwd=cwd, env=env)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.sim = None
        self.entries = 0

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.append(raw.decode(errors="replace").rstrip("\n"))

    def text(self):
        return "\n".join(self.lines)

    def _move_clock(self):
        if self.sim is None:
            control = self.printed("Device root ", required=False)
            if not control:
                return
            self.sim = DevSimClient(control.split("devsim control: ")[1])
            self.entries = self.sim.log_end("gpio")
        try:
            reply = self.sim.command(f"log gpio {self.entries}")
            self.entries = reply["next"]
            if any(e.get("req") == "GPIO_GET_CLOCK" for e in reply["entries"]):
                self.sim.clock_advance(100)
        except (OSError, DevSimError):
            pass  # devsim ends with the demo

    def wait(self, done, what, timeout=60, move_clock=True):
        def check():
            value = done()
            if not value:
                if self.proc.poll() is not None:
                    raise AssertionError(f"demo ended ({self.proc.returncode}) before {what}:\n"
                                         f"{self.text()[-3000:]}")
                if move_clock:
                    self._move_clock()
            return value
        try:
            return wait_for(check, timeout, what, interval=0.01)
        except TimeoutError:
            raise AssertionError(f"{what} not reached; demo output:\n{self.text()[-3000:]}")

    def wait_up(self, starts=1):
        self.wait(lambda: sum(line.startswith(UP_LAST) for line in self.lines) >= starts,
                  f"device up {starts} time(s)")

    def run(self, command, env=None, move_clock=False, cwd=REPO):
        """Runs a command the demo printed, from the repository as the README's commands are
        (or from `cwd`); with move_clock the board clock moves on meanwhile (a raw job ends
        once the printer has been quiet for a while), else it runs at its own pace (a
        request's deadlines)."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.Popen(command, shell=True, cwd=cwd, stdout=out, stderr=err,
                                    stdin=subprocess.DEVNULL, env=env)
            try:
                self.wait(lambda: proc.poll() is not None, f"{command!r} ended", timeout=120,
                          move_clock=move_clock)
            finally:
                if proc.poll() is None:
                    proc.kill()
                proc.wait()
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(command, proc.returncode, out.read(), err.read())

    def printed(self, prefix, required=True):
        """The rest of the last line the demo printed that starts with prefix."""
        for line in reversed(list(self.lines)):
            if line.startswith(prefix):
                return line[len(prefix):]
        assert not required, f"no line {prefix!r} in the demo's output:\n{self.text()[-3000:]}"
        return None

    def stop(self):
        """Ctrl-C as on the terminal; returns the demo's exit status."""
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGINT)
            try:
                self.wait(lambda: self.proc.poll() is not None, "demo ended")
            finally:
                if self.proc.poll() is None:
                    os.kill(self.proc.pid, signal.SIGTERM)
        self.proc.wait(30)
        self.reader.join(5)
        return self.proc.returncode


def typeb_demo_running(log):
    """tools/demo.py --product typeb logging to `log`, up; stopped at the end."""
    run = DemoRun(["--product", "typeb", "--", "-o", str(log)])
    run.log = log
    try:
        run.wait_up()
        yield run
    finally:
        run.stop()


@pytest.fixture(scope="module")
def typeb_demo(tmp_path_factory):
    """The typeb demo the tests that leave it serving as it was share."""
    yield from typeb_demo_running(tmp_path_factory.mktemp("demo") / "daemon.log")


@pytest.fixture
def own_typeb_demo(tmp_path):
    """A typeb demo of the test's own, for a test that restarts, updates and stops it."""
    yield from typeb_demo_running(tmp_path / "daemon.log")


@pytest.mark.parametrize("args,devsim", [
    (["--product", "usb304"], ["--usb-printers", "1", "--parports", "0", "--typeb", "0"]),
    (["--product", "lpt1"], ["--usb-printers", "0", "--parports", "1", "--typeb", "0"]),
    (["--product", "typeb"], ["--usb-printers", "0", "--parports", "0", "--typeb", "3"]),
    (["--product", "vask1"], ["--usb-printers", "0", "--parports", "0", "--typeb", "0",
                              "--vask"]),
    (["--product", "multi"], ["--usb-printers", "2", "--parports", "1", "--typeb", "0"]),
    # What the command line says stays.
    (["--product", "typeb", "--typeb", "2"],
     ["--usb-printers", "0", "--parports", "0", "--typeb", "2"]),
    (["--usb-printers", "2", "--", "-U"],
     ["--usb-printers", "2", "--parports", "0", "--typeb", "0"]),
])
def test_devsim_plays_what_the_product_needs(args, devsim):
    assert demo.devsim_args(demo.parse_options(args)) == devsim


def stub_cmake(folder, status):
    """A cmake that only notes that it ran (in folder/cmake.ran) and ends with `status`; the
    environment with it first on PATH."""
    stub = folder / "cmake"
    stub.write_text(f"#!/bin/sh\necho \"$@\" >>{folder / 'cmake.ran'}\nexit {status}\n")
    stub.chmod(0o755)
    return {**os.environ, "PATH": f"{folder}:{os.environ['PATH']}"}


def test_unknown_product_is_refused_with_the_known_ones_before_the_build(tmp_path):
    run = DemoRun(["--product", "typeB"], command=["sh", str(REPO / "tools" / "demo")],
                  env=stub_cmake(tmp_path, 0))
    try:
        run.wait(lambda: run.proc.poll() is not None, "the refusal", timeout=30)
    finally:
        status = run.stop()
    assert status == 2
    assert "no product template 'typeB' (one of: " in run.text() and "typeb" in run.text()
    assert not (tmp_path / "cmake.ran").exists()


# A log file whose folder is missing, and one that opens but takes no appending.
@pytest.mark.parametrize("log, reason", [("/nonexistent/dir/x.log", "No such file or directory"),
                                         ("/proc/version", "Invalid argument")])
def test_a_log_file_that_cannot_be_opened_ends_the_demo_in_one_line_before_the_build(
        tmp_path, log, reason):
    run = DemoRun(["--", "-o", log], command=["sh", str(REPO / "tools" / "demo")],
                  env=stub_cmake(tmp_path, 0))
    try:
        run.wait(lambda: run.proc.poll() is not None, "the refusal", timeout=30)
    finally:
        status = run.stop()
    assert status == 1
    assert run.lines == [f"demo.py: cannot open the log file {log}: {reason}"]
    assert not (tmp_path / "cmake.ran").exists()


@pytest.fixture(scope="module")
def serial_demo(tmp_path_factory):
    """tools/demo --product serial1 as pasted, from a folder of its own, its log file given
    relative to that folder (the build is a stub: the binaries under test are given)."""
    here = tmp_path_factory.mktemp("elsewhere")
    env = stub_cmake(here, 0)
    binaries = ["--daemon", daemon_path(), "--devsim", devsim_path()]
    run = DemoRun(["--product", "serial1", *binaries, "--", "-o", "rel.log"],
                  command=["sh", str(REPO / "tools" / "demo")], cwd=here, env=env)
    run.here = here
    try:
        run.wait_up()
        yield run
    finally:
        run.stop()


def prints_where_it_says(run, tmp_path, capture_name):
    """Sends a file with the demo's "Print a file" command; it lands where the demo says."""
    capture = Path(run.printed("Printed bytes land in "))
    assert capture.name == capture_name
    job = tmp_path / "job.txt"
    job.write_bytes(b"through " + capture_name.encode() + b"\r\n")
    send = run.printed("Print a file: ").replace("FILE", shlex.quote(str(job)))
    assert run.run(send, move_clock=True).returncode == 0
    run.wait(lambda: capture.exists() and job.read_bytes() in capture.read_bytes(),
             f"the job in {capture_name}")


def test_serial_demo_prints_to_its_line_and_logs_where_it_runs(serial_demo, tmp_path):
    prints_where_it_says(serial_demo, tmp_path, "ttyS1.out")
    log = serial_demo.here / "rel.log"
    serial_demo.wait(lambda: log.exists() and BANNER in log.read_text(errors="replace"),
                     "the log file in the folder the demo runs from")
    assert not (REPO / "rel.log").exists()


def test_every_command_the_demo_prints_is_shell(serial_demo):
    commands = [line.split(": ", 1)[1] for line in serial_demo.lines
                if re.match(r"[ \w(),-]+: (ip netns exec|/)", line)]
    assert len(commands) >= 6, serial_demo.text()
    for command in commands:
        parsed = subprocess.run(["sh", "-n", "-c", command], capture_output=True, text=True)
        assert parsed.returncode == 0, (command, parsed.stderr)


def test_the_firmware_image_command_works_from_any_folder(serial_demo, tmp_path):
    image = tmp_path / "image.bin"
    build = serial_demo.printed("Firmware image for this device: ").replace("/tmp/image.bin",
                                                                           str(image))
    made = serial_demo.run(build, cwd=tmp_path)
    assert made.returncode == 0, made.stderr[-500:]
    assert image.stat().st_size > 300000  # the image's body and its header


# Commands of the README that reach the device: how each begins, from the host.
README_CLIENTS = ("ipptool", "snmpwalk", "snmpset", "curl", "lpr", "nc", "chromium", "lftp", "dig")


def readme_commands():
    text = (REPO / "README.md").read_text()
    spans = [" ".join(span.split()) for span in
             re.findall(r"`([^`]+)`", re.sub(r"```.*?```", "", text, flags=re.S))]
    spans += [line for block in re.findall(r"```sh\n(.*?)```", text, flags=re.S)
              for line in block.splitlines()]
    return [span for span in spans if "192.0.2.1" in span
            and (span.split() or [""])[0].rsplit("/", 1)[-1] in (*README_CLIENTS, "ip")]


def test_the_readme_runs_every_client_in_the_peer_namespace():
    commands = readme_commands()
    assert len(commands) >= 8, commands
    for command in commands:
        # $P: a section's name for the peer namespace, set from the demo's line first.
        assert re.match(r"ip netns exec (psp-XXXX|\$P) ", command), command
        assert subprocess.run(["sh", "-n", "-c", command]).returncode == 0, command


def test_the_readme_queries_work_as_pasted_against_the_demo(typeb_demo):
    peer = typeb_demo.printed("  upload: ").split()[3]
    queries = [c for c in readme_commands() if re.search(
        r" (curl http://|dig |ipptool -tv |snmpwalk )", c)]
    assert len(queries) >= 6, queries
    for command in queries:
        # The responder answers once its names are probed: the board clock moves on for dig.
        answer = typeb_demo.run(re.sub(r"psp-XXXX|\$P", peer, command),
                                move_clock=" dig " in command)
        assert answer.returncode == 0, (command, answer.stdout[-500:], answer.stderr[-500:])
        assert answer.stdout.strip(), command


def test_typeb_demo_prints_through_its_card(typeb_demo, tmp_path):
    prints_where_it_says(typeb_demo, tmp_path, "epsb.out")


@pytest.mark.parametrize("line, made", [("  headless, its HTML: ", None),
                                         ("  headless, a picture: ", "--screenshot=")])
def test_headless_browser_lines_need_no_display(typeb_demo, tmp_path, line, made):
    command = typeb_demo.printed(line)
    if made:
        picture = tmp_path / "page.png"
        command = re.sub(r"--screenshot=\S+", f"--screenshot={picture}", command)
    assert any(arg.startswith("--user-data-dir=") for arg in shlex.split(command)), command
    # A profile of the test's own: Chromium refuses a profile that another run (a second test
    # run on this machine, or a user's demo) has open.
    command = re.sub(r"--user-data-dir=\S+", f"--user-data-dir={tmp_path / 'profile'}", command)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    answer = typeb_demo.run(command, env=env)
    assert answer.returncode == 0, answer.stderr[-2000:]
    if made:
        assert picture.read_bytes().startswith(b"\x89PNG")
    else:
        assert b"Print Server 192.0.2.1" in answer.stdout, answer.stdout[-2000:]


def test_restart_then_firmware_update_and_stop_keep_every_start_in_the_log_file(
        own_typeb_demo, tmp_path):
    typeb_demo = own_typeb_demo
    # The restart page: a warm start follows.
    peer = typeb_demo.printed("  upload: ").split()[3]
    restart = f"ip netns exec {peer} curl -s http://192.0.2.1/cgibin/restart"
    assert typeb_demo.run(restart).returncode == 0
    typeb_demo.wait(lambda: "daemon exited with status 1 (a restart): starting it again"
                            in typeb_demo.lines, "the restart")
    typeb_demo.wait_up(starts=2)
    # A firmware update: the new image boots with an empty /var, a cold start.
    image = str(tmp_path / "image.bin")
    build = typeb_demo.printed("Firmware image for this device: ").replace("/tmp/image.bin", image)
    assert typeb_demo.run(build).returncode == 0
    upload = typeb_demo.printed(UP_LAST).replace("/tmp/image.bin", image)
    answer = typeb_demo.run(upload)
    assert b"Download error" not in answer.stdout, answer.stdout[-600:]
    typeb_demo.wait(lambda: "daemon exited with status 2 (a firmware update: the board starts "
                            "the new image): starting it again" in typeb_demo.lines,
                    "the restart after the firmware write")
    typeb_demo.wait_up(starts=3)
    assert typeb_demo.stop() == 0

    starts = typeb_demo.log.read_text(errors="replace").split(BANNER + "\n")
    assert len(starts) == 4, starts  # the demo's first lines, then the three starts
    first, warm, updated = starts[1:]
    assert "check_sys ok Prj:303 HwV:0x20" in warm  # the image went in during the second
    # The boot state once a start, at its start.
    for start, state in ((first, "cold"), (warm, "warm"), (updated, "cold")):
        assert start.startswith(f"is{state}Start\n"), start[:300]
        assert start.count("Start\n") == 1, start
    stopped = updated.split("###### SIGINT ########\n")[1]
    assert stopped.endswith("daemon exited with status 1\n")
