"""Start-up, signals and the crash dump as a user of the device sees them."""
import os
import re
import signal
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import daemon_path, wait_for  # noqa: E402

USAGE = ("usage: %s \n\t\t [-d debug_flags]\n\t\t [-i interface] default:%s\n\t\t [-w "
         "wlan_interface] default:%s\n\t\t [-W force wlan interfaces as primary\n\t\t [-o "
         "logfile]\n\t\t [-I <ip-addr>]\n\t\t [-p <http-port, default:%d>]\n\t\t [-P "
         "<https-port, default:%d>]\n\t\t [-x i386 free global paramater]\n\t\t [-y i386 free "
         "global paramater]\n\t\t [-s i386 print SPage]\n\t\t [-S i386 print long SPage]\n")
BANNER = "\n#################### S T A R T ###################\n"


def alive(rig):
    return rig.path("/tmp/alive").exists()


def main_loop_passes_on(rig):
    """Waits for two more reads of the board clock and a second of board time: an idle daemon
    sleeps until its next deadline, at most a second, and reads the clock on every wake-up.
    Counted in board time, not in reads per wall second: a loaded machine or a sanitizer
    slows the start-up, and the idle daemon reads the clock only a few times a second."""
    seen, since = len(rig.sim.requests("gpio", "GPIO_GET_CLOCK")), rig.sim.clock()
    wait_for(lambda: len(rig.sim.requests("gpio", "GPIO_GET_CLOCK")) >= seen + 2
             and rig.sim.clock() >= since + 100, 30, "main-loop passes on")


def stop(rig):
    rig.daemon.send_signal(signal.SIGINT)
    return rig.daemon.wait_exit(timeout=15)


@pytest.mark.parametrize("args,shown", [
    (["-h"], ("eth0", "wlan0", 1080, 443)),
    (["-Z"], ("eth0", "wlan0", 1080, 443)),
    (["-d", "7", "-i", "br0", "-p", "81", "-W"], ("br0", "wlan0", 81, 443)),
])
def test_bad_option_prints_usage_and_exits_255(make_rig, args, shown):
    rig = make_rig()
    daemon = rig.start_daemon(args=args, wait=None)
    assert daemon.wait_exit(timeout=10) == 255
    assert daemon.stderr() == USAGE % ((daemon_path(),) + shown)


def test_first_start_and_orderly_stop(make_rig):
    rig = make_rig()
    rig.start_daemon()
    assert rig.path("/etc/life").read_text() == "1"
    assert rig.path("/tmp/alive").read_text() == "1"
    assert not rig.path("/etc/crash").exists()
    modes = [e["arg"] for e in rig.sim.requests("gpio", "GPIO_SET_BOARD_MODE")]
    assert modes == [3]
    assert rig.sim.requests("gpio", "GPIO_GET_CLOCK")
    wait_for(lambda: rig.sim.button_config()[2:4] == [5000, 5050], 10, "button hold times")

    assert stop(rig) == 1
    assert rig.daemon.stdout().startswith(BANNER)
    assert "###### SIGINT ########\n" in rig.daemon.stderr()
    assert not rig.path("/tmp/alive").exists()
    assert rig.path("/var/warmstart").exists()
    assert rig.path("/etc/life").read_text() == "1"


def test_start_after_crash_counts_it(make_rig):
    rig = make_rig()
    rig.path("/etc/life").write_text("41\n")
    rig.path("/etc/crash").write_text("2")
    rig.path("/tmp/alive").write_text("3")
    rig.start_daemon()
    assert rig.path("/etc/life").read_text() == "42\n"
    assert rig.path("/etc/crash").read_text() == "3"
    assert rig.path("/tmp/alive").read_text() == "4"
    assert stop(rig) == 1


def test_ignored_signals_leave_it_running(make_rig):
    rig = make_rig()
    rig.start_daemon()
    for sig in (signal.SIGTERM, signal.SIGUSR1, signal.SIGUSR2, signal.SIGPIPE):
        rig.daemon.send_signal(sig)
    # Main-loop passes after the signals prove they have been handled and survived.
    main_loop_passes_on(rig)
    assert rig.daemon.running()
    assert stop(rig) == 1


def test_fatal_signal_prints_crash_dump_and_exits_0(make_rig):
    rig = make_rig()
    rig.start_daemon()
    rig.daemon.send_signal(signal.SIGSEGV)
    assert rig.daemon.wait_exit(timeout=10) == 0
    out = rig.daemon.stdout()
    dump = out[out.index("Signal 11,"):]
    # Sent by kill: code 0 (SI_USER), the address field holds what the kernel put there.
    assert re.match(r"Signal 11, errno 0, code 0, addr [0-9a-f]{16}\n", dump)
    for name in ("trap_no   ", "error_code", "oldmask   ", "rip       ", "rsp       ",
                 "fault_addr"):
        assert re.search(rf"^{name}=[0-9a-f]{{16}}$", dump, re.M), name
    stack = dump[dump.index("\nStack: \n"):]
    rows = re.findall(r"^[0-9a-f]{16}: (?:[0-9a-f]{16} ){4}$", stack, re.M)
    assert len(rows) == 16  # 512 bytes of stack, four words a row
    assert "[stack]" in dump  # the process memory map follows
    # The crashed run left its marker: the next start counts a crash.
    assert rig.path("/tmp/alive").exists()


def test_missing_board_device(make_rig):
    rig = make_rig(devsim_args=["--no-gpio"])
    rig.start_daemon(wait=alive)
    rig.daemon.wait_output('open("/dev/gpio"): No such file or directory', stream="stderr")
    assert rig.daemon.running()
    # Without the board's clock the timers run on the host's: the orderly stop still ends.
    assert stop(rig) == 1
    assert rig.daemon.stdout().count("no board clock: the timers run on the monotonic clock") == 1
    assert rig.path("/var/warmstart").exists()


def test_unwritable_counter_file_is_reported(make_rig):
    rig = make_rig()
    rig.path("/etc/life").mkdir()
    rig.start_daemon()
    assert "*** ERROR can't write /etc/life ***" in rig.daemon.stderr()
    assert stop(rig) == 1


def test_lamp_test_steps_through_the_board_signals(make_rig):
    rig = make_rig(devsim_args=["--signals", "0x5"], freeze_clock=True)
    rig.start_daemon()

    def signal_requests():
        return [e["arg"] for e in rig.sim.requests("gpio", "GPIO_SET_SIGNALS")]

    steps = [[0x5, 0, 1, 0, 0], [0x1, 1, 1, 0, 0], [0x1, 0, 1, 0, 0], [0x4, 1, 1, 0, 0],
             [0x4, 0, 1, 0, 0]]

    def advance_until(count):
        # The task may read the clock for its next wait only after an advance: advance again.
        for _ in range(50):
            try:
                return wait_for(lambda: len(signal_requests()) >= count, 1, f"lamp step {count}")
            except TimeoutError:
                rig.sim.clock_advance(100)
        raise TimeoutError(f"lamp step {count} not reached")

    for count in range(2, len(steps) + 1):
        advance_until(count)
        assert signal_requests()[:count] == steps[:count]
        rig.sim.clock_advance(100)
    rig.sim.clock_run()
    assert stop(rig) == 1


def test_button_hold_is_a_factory_reset(make_rig):
    rig = make_rig()
    rig.start_daemon()
    wait_for(lambda: rig.sim.button_config()[2:4] == [5000, 5050], 10, "button configured")
    wait_for(lambda: rig.sim.requests("gpio", "GPIO_GET_SIGNALS"), 10, "button task running")
    rig.sim.hold()
    assert rig.daemon.wait_exit(timeout=15) == 1
    assert not rig.path("/etc/life").exists()
    assert rig.path("/etc/params.dat").read_bytes() == b"\xff" * 8192
    assert [0xFFFFFFFF, 1, 1, 0, 0] in [e["arg"] for e in
                                        rig.sim.requests("gpio", "GPIO_SET_SIGNALS")]


def test_without_button_device_no_button_task(make_rig):
    rig = make_rig(devsim_args=["--no-button"])
    rig.start_daemon()
    main_loop_passes_on(rig)
    # The button task's lamp test is the only reader of the board's signal set.
    assert not rig.sim.requests("gpio", "GPIO_GET_SIGNALS")
    assert stop(rig) == 1


def test_broken_board_clock_falls_back_to_process_clock(make_rig):
    rig = make_rig()
    rig.start_daemon()
    rig.sim.fail("gpio", "ioctl", 5)  # EIO from every request from now on
    # Timers keep running on the process clock: the orderly stop waits on them and ends.
    assert stop(rig) == 1
    assert rig.path("/var/warmstart").exists()


def test_lamp_test_gives_a_connected_printer_its_led_back(make_rig):
    # A board with port LEDs and a USB printer that answers while the lamp test still runs.
    rig = make_rig(product="usb304", devsim_args=["--usb-printers", "1"], freeze_clock=True)
    rig.start_daemon()
    led_on, led_off = [0x100, 1, 1, 0, 0], [0x300, 0, 1, 0, 0]

    def signal_requests():
        return [e["arg"] for e in rig.sim.requests("gpio", "GPIO_SET_SIGNALS")]

    # The printer's set-up lights its LED; the lamp test waits on the stopped clock.
    wait_for(lambda: led_on in signal_requests(), 30, "printer LED on at connection")
    lamp_off = [0x1F, 0, 1, 0, 0]  # every board signal off, after each lamp step
    rig.sim.clock_run()
    wait_for(lambda: signal_requests().count(lamp_off) >= 3, 10, "lamp test done")
    wait_for(lambda: [0x8, 0, 1, 0, 0] in signal_requests(), 10, "button task set up")
    after_lamp = signal_requests()
    last_off = len(after_lamp) - 1 - after_lamp[::-1].index(lamp_off)
    # Its two LED bits cleared, then the LED on again, before the button task's last step.
    tail = after_lamp[last_off + 1:]
    assert tail[:3] == [led_off, led_on, [0x8, 0, 1, 0, 0]], tail
    assert stop(rig) == 1
