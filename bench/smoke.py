"""The benches' smoke mode (--smoke; tools/build-and-test runs each bench so through ctest, label
bench): the bench starts everything it measures, runs one tiny round and checks that it got its
figures, so that a bench that no longer starts fails the build instead of the next measurement.
The figures of a tiny round say nothing about speed: only that they are there."""
import math
import sys


def parse(parser, **small):
    """Adds --smoke to the bench's arguments and parses them; with --smoke the named arguments
    that the command line left at their defaults take their small values (one short round),
    and --baseline, when the bench has it, is dropped: a smoke run never needs another build."""
    parser.add_argument("--smoke", action="store_true",
                        help="one tiny round: checks that the bench starts and gives its figures")
    args = parser.parse_args()
    if args.smoke:
        parser.set_defaults(**small)  # what the command line gives still wins
        args = parser.parse_args()
        if hasattr(args, "baseline"):
            args.baseline = None
    return args


def is_figure(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and \
        math.isfinite(value)


def check(args, figures, zero_ok=()):
    """With --smoke: ends the bench with status 1 unless every figure (name -> value) is a finite
    number above 0; those named in `zero_ok` may be 0: a figure whose best value is none at all
    (a CPU time of a tiny round, clock reads of an idle daemon, busy answers). A figure the
    bench never got (None, NaN) fails even there: 0 is a measurement, absence is not."""
    if not getattr(args, "smoke", False):
        return
    if not figures:
        sys.exit("smoke: the bench gave no figures")
    bad = [f"{name} ({value!r})" for name, value in figures.items()
           if not is_figure(value) or value < 0 or (value == 0 and name not in zero_ok)]
    if bad:
        sys.exit("smoke: no figure for " + ", ".join(bad))
    print(f"smoke: {len(figures)} figures there", flush=True)


def check_rows(args, rows, others=None, zero_ok=()):
    """check() on goal rows (bench/goal_rows.py), ours and the anchor's of each, and on the
    figures `others` (name -> value). May be 0: a CPU time, a row whose goal is a bound from
    above (less is better: its best value is 0), and the figures named in `zero_ok`."""
    figures = dict(others or {})
    zero = set(zero_ok)
    for r in rows:
        names = [r["figure"]] + ([f"{r['figure']}, {r['anchor_name']}"] if r["anchor_name"]
                                 else [])
        figures[names[0]] = r["ours"]
        if r["anchor_name"]:
            figures[names[1]] = r["anchor"]
        if r["goal"].startswith("<"):
            zero.update(names)
    check(args, figures, zero_ok=zero | {name for name in figures if "CPU" in name})
