"""The benches' smoke mode (bench/smoke.py): the small values it sets and the figures it takes."""
import argparse
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import goal_rows  # noqa: E402
import idle_reads  # noqa: E402
import smoke  # noqa: E402


def parsed(argv, monkeypatch, baseline=True):
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--mib", type=int, default=1024)
    if baseline:
        parser.add_argument("--baseline")
    monkeypatch.setattr(sys, "argv", ["bench", *argv])
    return smoke.parse(parser, runs=1, mib=1)


@pytest.mark.parametrize("argv, runs, mib, baseline", [
    ([], 5, 1024, "old"),                            # no smoke: the bench's own defaults
    (["--smoke"], 1, 1, None),                       # the small values, no other build
    (["--smoke", "--runs", "3"], 3, 1, None),        # the command line still wins
    (["--runs", "3", "--smoke"], 3, 1, None),
])
def test_parse(argv, runs, mib, baseline, monkeypatch):
    args = parsed([*argv, "--baseline", "old"], monkeypatch)
    assert (args.runs, args.mib, args.baseline) == (runs, mib, baseline)


def test_parse_without_baseline(monkeypatch):
    args = parsed(["--smoke"], monkeypatch, baseline=False)
    assert (args.runs, args.mib, args.smoke) == (1, 1, True)
    assert not hasattr(args, "baseline")


SMOKE = argparse.Namespace(smoke=True)


@pytest.mark.parametrize("figures, zero_ok, passes", [
    ({"MB/s": 12.5, "jobs": 3}, (), True),
    ({"MB/s": 12.5, "CPU s/GiB": 0.0}, {"CPU s/GiB"}, True),
    ({"MB/s": 0.0}, (), False),                      # a rate of nothing: the round did not run
    ({"MB/s": 12.5, "p50 ms": float("nan")}, (), False),  # a median of no samples
    ({"MB/s": float("inf")}, (), False),
    ({"MB/s": None}, (), False),                     # a figure the bench never got
    ({"MB/s": -1.0}, {"MB/s"}, False),
    ({"MB/s": True}, (), False),
    ({}, (), False),
])
def test_check(figures, zero_ok, passes, capsys):
    if passes:
        smoke.check(SMOKE, figures, zero_ok)
        assert f"smoke: {len(figures)} figures there" in capsys.readouterr().out
    else:
        with pytest.raises(SystemExit) as ended:
            smoke.check(SMOKE, figures, zero_ok)
        assert ended.value.code.startswith("smoke: ")


def test_check_outside_smoke_takes_anything(capsys):
    smoke.check(argparse.Namespace(smoke=False), {"MB/s": float("nan")})
    smoke.check(argparse.Namespace(), {})
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("rows, passes", [
    ([goal_rows.row("raw MB/s", 40.0, "p910nd", 35.0),
      goal_rows.row("raw CPU s/GiB", 0.0, "p910nd", 0.0)], True),   # a CPU time may be 0
    ([goal_rows.row("idle kB", 5000, None, None)], True),            # no anchor: ours alone
    ([goal_rows.row("raw MB/s", 40.0, "p910nd", None)], False),      # the anchor's missing
    ([goal_rows.row("raw MB/s", 0.0, "p910nd", 35.0)], False),
    # less is better: none at all is the best figure, ours or the anchor's
    ([goal_rows.row("p99 ms", 0.0, "lighttpd", 0.0, ("ours", "<", 20.0))], True),
    ([goal_rows.row("busy answers", 0, "lighttpd", 3, ("ratio", "<=", 1.0))], True),
    ([goal_rows.row("p99 ms", None, "lighttpd", 2.0, ("ours", "<", 20.0))], False),
    ([goal_rows.row("req/s", 0.0, "lighttpd", 900.0, ("ratio", ">=", 1.0))], False),
])
def test_check_rows(rows, passes):
    if passes:
        smoke.check_rows(SMOKE, rows, {"other MB/s": 1.0})
    else:
        with pytest.raises(SystemExit):
            smoke.check_rows(SMOKE, rows)


def test_check_rows_zero_ok(capsys):
    smoke.check_rows(SMOKE, [goal_rows.row("idle kB", 5000, None, None)], {"busy": 0},
                     zero_ok={"busy"})
    assert "smoke: 2 figures there" in capsys.readouterr().out


@pytest.mark.parametrize("started, windows, passes", [
    (40, [(0, 51)], True),             # no reads in a short window: an idle daemon at its best
    (40, [(2, 100), (0, 100)], True),
    (0, [(0, 51)], False),             # not even the start-up's reads: the count is broken
    (40, [], False),                   # no window measured
    (40, [(3, 0)], False),             # a window without board time gives no rate
])
def test_idle_reads_figures(started, windows, passes):
    figures = idle_reads.figures(started, windows)
    if passes:
        smoke.check(SMOKE, figures, idle_reads.ZERO_OK)
    else:
        with pytest.raises(SystemExit):
            smoke.check(SMOKE, figures, idle_reads.ZERO_OK)
