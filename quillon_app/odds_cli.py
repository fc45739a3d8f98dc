"""The commands `odds` and `best`: the exact odds of a simulated run on a
fair wheel, beside what 10000 simulated runs would say; `odds` also gives
the exact odds of the live run's rules and how long a run lasts.

    python -m quillon_app odds [money options] [--wheel single|double]
                               [--mode M] [--table-max X] [--round-seconds S]
                               [--longer-than MINUTES] [--chart FILE.svg]
    python -m quillon_app best [--units LIST] [money options] [--chart FILE.svg]
"""

import math
import os
from xml.sax.saxutils import escape

import Percentages
import Quillon
import Rotora

from quillon_app import best_chance, outcome_chart, session_length
from quillon_app.errors import PROG, UserError, odds_answer
from quillon_app.estimate import RUNS, RunCounter, admissible, counted_runs, why_not_estimated
from quillon_app.options import (
    DEFAULT_CHIPS,
    add_money_options,
    amount_list,
    chip_list,
    mode_name,
    number_above,
    positive_amount,
)
from quillon_app.output import writable_file, writable_folder, write_file
from quillon_app.progress import Background, Line, Meter, Task

Z95 = 1.959963984540054
WHEELS = {
    "single": "single-zero wheel, a win is 24 of 37 pockets",
    "double": "double-zero wheel, a win is 24 of 38 pockets",
}


def register(commands):
    odds = commands.add_parser(
        "odds",
        help="exact chance of reaching the goal, beside the 10000-run estimate",
        description="Compute the exact chance that a simulated run reaches the goal on a "
        "fair wheel, the chance that it stops at the loss limit, its expected "
        "spins, final balance and loss, and show the 10000-run estimate of the "
        "same settings with its 95% interval; beside Quillon's chance, the best "
        "chance any betting system has at the same table and its policy.",
        epilog=f"example: {PROG} odds --base-unit 2 --goal 30 --seed 1\n"
        "Units that are not exact in binary (0.1, 0.2) can take minutes; the "
        "progress shows on a terminal and Ctrl+C stops the work.",
    )
    add_money_options(odds)
    add_wheel_option(odds)
    odds.add_argument(
        "--seed", type=int, default=None, help="seed of the estimate's spins (default: unseeded)"
    )
    odds.add_argument(
        "--no-estimate",
        action="store_true",
        help="only the exact figures: skip the 10000 simulated runs",
    )
    add_live_options(odds)
    odds.set_defaults(run=run_odds)

    best = commands.add_parser(
        "best",
        help="exact chance for each candidate base unit, and the best one",
        description="Compute the exact chance of reaching the goal for each candidate base "
        "unit, name the best one, and say how often a search by 10000-run "
        "estimates would have picked another unit; beside each, the best chance "
        "any betting system has at that unit and Quillon's share of it.",
        epilog=f"example: {PROG} best --units 1,2,5,10 --goal 30 --chart out/best.svg",
    )
    units = best.add_argument_group("candidates")
    units.add_argument(
        "--units",
        type=amount_list,
        default=None,
        metavar="LIST",
        help="candidate base units, comma-separated (default: what the "
        "stand-in table's get_base_units answers)",
    )
    units.add_argument(
        "--chips",
        type=chip_list,
        default=DEFAULT_CHIPS,
        metavar="LIST",
        help="the stand-in table's chips, which its get_base_units answers "
        "(default: 0.5,1,2,5,10,25)",
    )
    units.add_argument("--casino", default="Standin Casino", help="asked of get_base_units")
    units.add_argument("--table", default="Table 1", help="asked of get_base_units")
    units.add_argument("--currency", default="USD", help="asked of get_base_units")
    units.add_argument(
        "--out",
        default="out",
        metavar="DIR",
        help="folder for the stand-in table's files (default: ./out)",
    )
    # The candidates take the base unit's place.
    add_money_options(best, with_base_unit=False)
    add_wheel_option(best)
    best.add_argument(
        "--chart",
        metavar="FILE.svg",
        default=None,
        help="draw the exact chance against the unit into this SVG file",
    )
    best.set_defaults(run=run_best)


def add_wheel_option(parser):
    parser.add_argument(
        "--wheel",
        choices=tuple(WHEELS),
        default="single",
        help="the fair wheel: single zero (37 pockets) or double zero (38) " "(default: single)",
    )


# -- odds ---------------------------------------------------------------------


def exact_odds(unit, balance, goal, max_loss, wheel, line=None, label="Exact odds"):
    """quillon_odds.exact_odds with its progress on `line` (a terminal line)."""
    import quillon_odds

    line = Line() if line is None else line
    with line:
        if not line.enabled:
            return quillon_odds.exact_odds(unit, balance, goal, max_loss, wheel)
        meter = Meter(1, "")
        line.show(f"{label}: starting", force=True)

        def progress(fraction):
            line.show(f"{label}: ", figures=meter.fraction_forms(fraction))

        return quillon_odds.exact_odds(unit, balance, goal, max_loss, wheel, progress=progress)


def run_odds(args):
    import quillon_odds

    for path, option in ((args.chart, "--chart"), (args.outcomes_chart, "--outcomes-chart")):
        if path:
            writable_file(path, option)
    print(
        f"Base unit {args.base_unit}, balance {args.balance}, goal {args.goal}, "
        f"max loss {args.max_loss}; {WHEELS[args.wheel]}.",
        flush=True,
    )
    try:
        odds = exact_odds(args.base_unit, args.balance, args.goal, args.max_loss, args.wheel)
    except (quillon_odds.OddsError, ValueError) as error:
        raise UserError(f"no exact odds for these settings: {error}") from None
    # Both best chances on cores of their own, beside the rest of the work.
    money = (args.base_unit, args.balance, args.goal, args.max_loss, args.wheel)
    bests = (best_chance.started(*money), best_chance.started(*money, table_max=args.table_max))
    live = live_figures(args, odds)
    estimate = None
    if not args.no_estimate:
        estimate = estimate_percentage(
            args.base_unit, args.balance, args.goal, args.max_loss, args.wheel, args.seed
        )
    print()
    for line in odds_lines(odds, estimate):
        print(line)
    print_best(args, odds.goal, "no table maximum", bests[0])
    print_live(args, live, bests[1])
    return 0


def print_best(args, quillon, what, started):
    """The best chance any system has (best_chance.started), beside
    Quillon's `quillon`."""
    best = started.answer("the best chance of any system")
    print()
    money = (args.balance, args.goal, args.max_loss)
    for line in best_chance.comparison_lines(quillon, best, *money, what, chance):
        print(line)


# -- the live run's rules and the length of a run ---------------------------------


def add_live_options(parser):
    live = parser.add_argument_group("the live run and the length of a run")
    live.add_argument(
        "--mode",
        type=mode_name,
        default="Normal",
        help='the live run\'s mode, Normal or Conservative (default: Normal)',
    )
    live.add_argument(
        "--table-max",
        type=positive_amount,
        default=1000,
        help="the table's maximum on a dozen or column (default: 1000)",
    )
    live.add_argument(
        "--round-seconds",
        type=number_above(0),
        default=25.0,
        metavar="S",
        help="seconds a round of the table takes (default: 25, the stand-in's)",
    )
    live.add_argument(
        "--longer-than",
        type=number_above(0, inclusive=True),
        default=60.0,
        metavar="MINUTES",
        help="give the chance that a run lasts longer than this (default: 60)",
    )
    live.add_argument(
        "--chart",
        metavar="FILE.svg",
        default=None,
        help="draw the share of runs over against the spins into this SVG file",
    )
    live.add_argument(
        "--outcomes-chart",
        metavar="FILE.svg",
        default=None,
        help="draw the live run's outcomes against the table maximum, both "
        "modes, into this SVG file",
    )


def live_figures(args, odds):
    """The live run's odds and the length of a run of both games, as
    (live, simulator's length, live run's length), computed on a thread of
    their own from now on (progress.Background); `odds` the simulator's
    exact odds of the same money."""
    money = (args.base_unit, args.balance, args.goal, args.max_loss, args.wheel)

    def work(task):
        import quillon_odds

        # Each call reports what it measures (the live odds only the time
        # so far, a length the share of its spin-by-spin work).
        rules = dict(mode=args.mode, table_max=args.table_max, progress=task.fraction)
        task.note("exact odds of the live run")
        live = odds_answer(lambda: quillon_odds.live_odds(*money, **rules), budget=False)
        task.note("the length of a simulated run")
        sim_length = odds_answer(
            lambda: quillon_odds.run_length(*money, progress=task.fraction), budget=False
        )
        live_length = sim_length
        if not lasts_as_simulated(args, live, odds):
            task.note("the length of a live run")
            live_length = odds_answer(
                lambda: quillon_odds.run_length(*money, game="live", **rules), budget=False
            )
        return live, sim_length, live_length

    return Background(work)


def print_live(args, computed, best):
    """The live run's figures and the length of both games (live_figures),
    and `best`, the best chance at the table's maximum (best_chance.started)."""
    import quillon_odds

    money = (args.base_unit, args.balance, args.goal, args.max_loss, args.wheel)
    try:
        live, sim_length, live_length = computed.answer("exact odds of the live run")
    except quillon_odds.OddsError as error:
        # Not a mistake of the user's: these settings have too many states.
        print()
        print(f"No exact figures of the live run or of the length of a run: {error}")
        return
    print()
    print(
        f"The live run (Quillon_Strategy), {args.mode} mode, table maximum "
        f"{args.table_max} on a dozen or column:"
    )
    for name, value in (
        ("Won", live.won),
        ("Lost", live.lost),
        ("Table Limit", live.table_limit),
        ("Tied", live.tied),
    ):
        print(f"  {name:<23}{value:.4%}")
    print(f"  {'Expected final balance':<23}{live.final_balance:.2f}")
    print(f"  {'Expected loss':<23}{live.loss:.2f}")
    print(f"  {'Expected spins':<23}{live.spins:.2f} (standard deviation {live.spins_sd:.2f})")
    print_best(args, live.won, f"at most {args.table_max} a bet", best)
    print()
    lengths = {
        "simulator": session_length.Length(sim_length, args.round_seconds),
        "live run": session_length.Length(live_length, args.round_seconds),
    }
    for line in session_length.length_lines(lengths, args.longer_than):
        print(line)
    if args.chart:
        title = (
            f"How long a run lasts: unit {args.base_unit}, balance {args.balance}, goal "
            f"{args.goal}, max loss {args.max_loss}, {args.mode} live run"
        )
        write_file(args.chart, session_length.chart_svg(lengths, title), "--chart")
        print(f"Chart: {args.chart}")
    if args.outcomes_chart:
        maximums = outcome_chart.table_maximums(args.base_unit, args.goal, args.max_loss)
        with Task("the outcomes at each table maximum"):
            figures = odds_answer(lambda: outcome_chart.outcomes(money[:4], args.wheel, maximums))
        title = (
            f"Outcomes of a live run by table maximum: unit {args.base_unit}, balance "
            f"{args.balance}, goal {args.goal}, max loss {args.max_loss}"
        )
        write_file(
            args.outcomes_chart,
            outcome_chart.chart_svg(figures, maximums, title),
            "--outcomes-chart",
        )
        print(f"Outcomes chart: {args.outcomes_chart}")


def lasts_as_simulated(args, live, odds):
    """Whether the live run's `live` odds show that its runs last exactly as
    the simulator's, whose odds are `odds`. In the Normal mode its states are
    the simulator's but for those its maximum stops: as many of them means
    none is stopped. With every amount a multiple of 1/4 the arithmetic is
    exact, so a state the maximum stops, being within the limits, ends as
    "Table Limit" or "Tied": none of either means that each such state has
    no chance at all in doubles, and then it adds nothing to any figure of
    the simulator's run either (at (1, 2000, 500, 2000) a thousand states
    beyond 1000 a bet, reached only after runs of losses of no chance)."""
    if args.mode != "Normal":
        return False
    if live.states == odds.states:
        return True
    money = (args.base_unit, args.balance, args.goal, args.max_loss)
    quarters = all(float(x) * 4 == math.floor(float(x) * 4) for x in money)
    return quarters and live.table_limit == 0.0 and live.tied == 0.0


def estimate_percentage(base_unit, balance, goal, max_loss, wheel, seed=None):
    """Quillon_Percentage of the settings on the stand-in's fair wheel."""
    Percentages.use_wheel(wheel)
    if seed is not None:
        Percentages.seed(seed)
    line = Line()
    counter = RunCounter(line, f"Simulating {RUNS} runs")
    with line, counted_runs(counter, line):
        return Quillon.Quillon_Percentage(base_unit, balance, goal, max_loss, "player", True)


def wilson_interval(successes, runs, z=Z95):
    """The interval of the chance behind `successes` out of `runs`. Its ends
    are exactly 0 when no run succeeded and exactly 1 when all did: the
    formula's centre - half is 0 there only up to rounding (2.7e-20)."""
    share = successes / runs
    centre = (share + z * z / (2 * runs)) / (1 + z * z / runs)
    half = (
        z / (1 + z * z / runs) * math.sqrt(share * (1 - share) / runs + z * z / (4 * runs * runs))
    )
    low = 0.0 if successes <= 0 else max(0.0, centre - half)
    high = 1.0 if successes >= runs else min(1.0, centre + half)
    return low, high


def chance(p, decimals=4):
    """A chance in [0, 1] as a percentage with `decimals` decimals; one that
    would show as 0 (or 100) without being it says so rather than print
    0.0000% (or 100.0000%), and never as 4.8e-157%."""
    text = f"{100 * p:.{decimals}f}%"
    smallest = f"{10.0 ** -decimals:.{decimals}f}%"
    if 0.0 < p and float(text[:-1]) == 0.0:
        return f"< {smallest}"
    if p < 1.0 and float(text[:-1]) == 100.0:
        return f"> {100 - 10.0 ** -decimals:.{decimals}f}%"
    return text


def odds_lines(odds, estimate=None, runs=RUNS):
    """The table of exact figures, with the estimate (a percentage) beside them."""
    rows = [
        ("Reaches the goal", chance(odds.goal)),
        ("Stops at the loss limit", chance(odds.loss_limit)),
        ("Spins per run", f"{odds.spins:.2f}"),
        ("Final balance", f"{odds.final_balance:.2f}"),
        ("Loss per run", f"{odds.loss:.2f}"),
    ]
    beside = {}
    if estimate is not None:
        successes = round(estimate * runs / 100)
        low, high = wilson_interval(successes, runs)
        beside[0] = (
            f"{chance(successes / runs, 2)}  (95% interval {chance(low, 2)} to "
            f"{chance(high, 2)})"
        )
        beside[1] = chance((runs - successes) / runs, 2)
    head = f"{'':<25}{'exact':<13}"
    lines = [head + (f"{runs} simulated runs" if estimate is not None else "").rstrip()]
    for i, (name, exact) in enumerate(rows):
        lines.append(f"{name:<25}{exact:<13}{beside.get(i, '')}".rstrip())
    if estimate is not None:
        inside = low <= odds.goal <= high
        lines.append("")
        lines.append(
            f"The exact chance is {'inside' if inside else 'outside'} the "
            "estimate's 95% interval."
        )
    return lines


# -- best ---------------------------------------------------------------------


def run_best(args):
    if args.chart:
        writable_file(args.chart, "--chart")
    units = args.units
    if units is None:
        writable_folder(args.out)
        Rotora.configure(os.path.abspath(args.out), chips=args.chips)
        units = list(Rotora.get_base_units(args.casino, args.table, args.currency))
    if not units:
        raise UserError("no candidate base units")
    print(
        f"Balance {args.balance}, goal {args.goal}, max loss {args.max_loss}; "
        f"{WHEELS[args.wheel]}.",
        flush=True,
    )
    rows = candidate_rows(units, args.balance, args.goal, args.max_loss, args.wheel)
    add_best_possible(rows, args.balance, args.goal, args.max_loss, args.wheel)
    print()
    for line in best_lines(rows):
        print(line)
    if args.chart:
        svg = chart_svg(
            rows,
            f"Chance of reaching the goal: balance {args.balance}, "
            f"goal {args.goal}, max loss {args.max_loss}, "
            f"{args.wheel}-zero wheel",
        )
        try:
            with open(args.chart, "w") as out:
                out.write(svg)
        except OSError as error:
            raise UserError(f"cannot write the chart: {error}") from None
        print(f"Chart: {args.chart}")
    return 0


def candidate_rows(units, balance, goal, max_loss, wheel, runs=RUNS):
    """One dict per candidate: unit, admissible, chance (None when there are no
    exact odds), note, picked (the chance that a search by `runs`-run
    estimates picks it) and best (the search's pick on exact chances)."""
    import quillon_odds

    rows = []
    line = Line()
    for i, unit in enumerate(units):
        row = {
            "unit": unit,
            "admissible": admissible(unit, balance, goal, max_loss),
            "chance": None,
            "note": "",
        }
        try:
            row["chance"] = exact_odds(
                unit,
                balance,
                goal,
                max_loss,
                wheel,
                line,
                f"Exact odds of unit {unit} ({i + 1} of {len(units)})",
            ).goal
        except (quillon_odds.OddsError, TypeError, ValueError) as error:
            row["note"] = f"no exact odds: {error}"
        if not row["admissible"]:
            row["note"] = "not estimated by the search, which counts it 0.0: " + why_not_estimated(
                unit, balance, goal, max_loss
            )
        rows.append(row)
    known = all(r["chance"] is not None for r in rows if r["admissible"])
    values = [search_value(r) for r in rows]
    best = values.index(max(values))
    picks = (
        search_picks([v if r["admissible"] else None for v, r in zip(values, rows)], runs)
        if known
        else [None] * len(rows)
    )
    for i, (row, picked) in enumerate(zip(rows, picks)):
        row["picked"] = picked
        row["best"] = i == best
    return rows


def add_best_possible(rows, balance, goal, max_loss, wheel):
    """Each row's best chance of any system staking multiples of its unit
    (None past the budget), and Quillon's share of it."""
    with Task("the best chance of any system") as task:
        for i, row in enumerate(rows):
            best = best_chance.best_possible(row["unit"], balance, goal, max_loss, wheel)
            row["best_possible"] = None if best is None else best.chance
            known = row["chance"] is not None and row["admissible"]
            row["share"] = best_chance.share(row["chance"] if known else None, best)
            task.fraction((i + 1) / len(rows))


def search_value(row):
    return row["chance"] if row["admissible"] and row["chance"] is not None else 0.0


def binomial_pmf(runs, p):
    """P(X = k) for k = 0..runs, X ~ Binomial(runs, p)."""
    if p <= 0.0:
        return [1.0] + [0.0] * runs
    if p >= 1.0:
        return [0.0] * runs + [1.0]
    lp, lq = math.log(p), math.log1p(-p)
    top = math.lgamma(runs + 1)
    return [
        math.exp(top - math.lgamma(k + 1) - math.lgamma(runs - k + 1) + k * lp + (runs - k) * lq)
        for k in range(runs + 1)
    ]


def search_picks(chances, runs=RUNS):
    """For each candidate, the chance that a search which counts successes in
    `runs` runs per candidate and keeps the first greatest count picks it.
    A candidate of None is never estimated: its count is 0."""
    pmfs = [binomial_pmf(runs, 0.0 if c is None else c) for c in chances]
    cdfs = []
    for pmf in pmfs:
        total, cdf = 0.0, []
        for v in pmf:
            total += v
            cdf.append(min(total, 1.0))
        cdfs.append(cdf)
    picks = []
    for i, pmf in enumerate(pmfs):
        total = 0.0
        for k, mass in enumerate(pmf):
            if mass == 0.0:
                continue
            # Earlier candidates must count fewer, later ones no more.
            for j in range(len(pmfs)):
                if j < i:
                    mass *= cdfs[j][k - 1] if k > 0 else 0.0
                elif j > i:
                    mass *= cdfs[j][k]
                if mass == 0.0:
                    break
            total += mass
        picks.append(total)
    return picks


def best_lines(rows):
    """The table of candidates and the pick. A row's figure and the pick's
    line are formatted by the same function from the same value."""
    width = max(len("unit"), *(len(str(r["unit"])) for r in rows))
    lines = [
        f"{'unit':>{width}}  {'exact chance':>12}  {'picked by a 10000-run search':>28}"
        + best_head(rows)
    ]
    for row in rows:
        exact = "" if row["chance"] is None else chance(row["chance"])
        picked = "" if row["picked"] is None else chance(row["picked"])
        mark = "  <- best" if row["best"] else ""
        note = f"  ({row['note']})" if row["note"] else ""
        lines.append(
            f"{str(row['unit']):>{width}}  {exact:>12}  {picked:>28}{best_cells(row)}{mark}{note}"
        )
    best = next(r for r in rows if r["best"])
    lines.append("")
    if best["admissible"] and best["chance"] is not None:
        lines.append(
            f"Best base unit: {best['unit']} "
            f"({chance(best['chance'])} chance of reaching the goal)"
        )
    else:
        lines.append(
            f"Best base unit: none that the search estimates; it answers "
            f"{best['unit']}, the first candidate, with 0.0"
        )
    if best["picked"] is not None and best["admissible"]:
        other = math.fsum(r["picked"] for r in rows if not r["best"])
        lines.append(
            f"A search by {RUNS}-run estimates picks another unit in "
            f"{chance(other)} of searches."
        )
    if "best_possible" in best:
        lines.append(
            "Best possible: the best chance of any betting system at that unit; share: "
            "Quillon's part of it."
        )
        shared = [r for r in rows if r["share"] is not None]
        if shared:
            top = max(shared, key=lambda r: r["share"])
            lines.append(
                f"Quillon comes nearest the best at unit {top['unit']} ({top['share']:.1%})."
            )
    return lines


def best_head(rows):
    """The columns of the best possible chance, where the rows have them."""
    if not any("best_possible" in r for r in rows):
        return ""
    return f"  {'best possible':>13}  {'share':>7}"


def best_cells(row):
    if "best_possible" not in row:
        return ""
    best = "" if row["best_possible"] is None else chance(row["best_possible"])
    share = "" if row["share"] is None else f"{row['share']:.1%}"
    return f"  {best:>13}  {share:>7}"


# -- chart --------------------------------------------------------------------

WIDTH, HEIGHT = 720, 420
SPREAD = "#2f5d95"  # the estimate's spread: dark enough to read at a glance
LEFT, RIGHT, TOP, BOTTOM = 70, 30, 66, 60


def nice_step(span, count=5):
    raw = span / count
    power = 10 ** math.floor(math.log10(raw))
    return next(m * power for m in (1, 2, 5, 10) if m * power >= raw)


def chart_svg(rows, title, runs=RUNS):
    """Exact chance (%) against base unit, with the 95% spread of a
    `runs`-run estimate around each point and the best unit marked."""
    points = [
        (r["unit"], 100 * r["chance"], r["best"], r["admissible"])
        for r in rows
        if r["chance"] is not None
    ]
    spread = {u: 100 * Z95 * math.sqrt(c / 100 * (1 - c / 100) / runs) for u, c, _, _ in points}
    units = [u for u, _, _, _ in points]
    log_x = bool(units) and min(units) > 0 and max(units) / min(units) >= 4
    fx = math.log10 if log_x else float
    xs = [fx(u) for u in units] or [0.0]
    x_low, x_high = min(xs), max(xs)
    if x_low == x_high:
        x_low, x_high = x_low - 1, x_high + 1
    pad = (x_high - x_low) * 0.06
    x_low, x_high = x_low - pad, x_high + pad
    lows = [c - spread[u] for u, c, _, _ in points] or [0.0]
    highs = [c + spread[u] for u, c, _, _ in points] or [100.0]
    step = nice_step(max(max(highs) - min(lows), 1.0))
    y_low = max(0.0, math.floor(min(lows) / step) * step)
    y_high = min(100.0, math.ceil(max(highs) / step) * step)
    if y_high <= y_low:
        y_low, y_high = max(0.0, y_low - step), min(100.0, y_high + step)

    plot_w, plot_h = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM

    def px(u):
        return LEFT + (fx(u) - x_low) / (x_high - x_low) * plot_w

    def py(c):
        return TOP + (y_high - c) / (y_high - y_low) * plot_h

    out = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
        f'viewBox="0 0 {WIDTH} {HEIGHT}" font-family="sans-serif" font-size="12">',
        f'<rect width="{WIDTH}" height="{HEIGHT}" fill="white"/>',
        f'<text x="{WIDTH / 2:.1f}" y="24" text-anchor="middle" font-size="14">'
        f'{escape(title)}</text>',
    ]
    tick = y_low
    decimals = max(0, -math.floor(math.log10(step)))
    while tick <= y_high + step * 1e-9:
        y = py(tick)
        out.append(
            f'<line x1="{LEFT}" y1="{y:.1f}" x2="{WIDTH - RIGHT}" y2="{y:.1f}" '
            f'stroke="#e4e4e4"/>'
        )
        out.append(
            f'<text x="{LEFT - 8}" y="{y + 4:.1f}" text-anchor="end">'
            f'{tick:.{decimals}f}%</text>'
        )
        tick += step
    out.append(
        f'<line x1="{LEFT}" y1="{TOP + plot_h}" x2="{WIDTH - RIGHT}" '
        f'y2="{TOP + plot_h}" stroke="black"/>'
    )
    out.append(f'<line x1="{LEFT}" y1="{TOP}" x2="{LEFT}" y2="{TOP + plot_h}" stroke="black"/>')
    for u in units:
        out.append(
            f'<text x="{px(u):.1f}" y="{TOP + plot_h + 18}" text-anchor="middle">'
            f'{escape(str(u))}</text>'
        )
    out.append(
        f'<text x="{LEFT + plot_w / 2:.1f}" y="{HEIGHT - 14}" text-anchor="middle">'
        f'base unit{" (log scale)" if log_x else ""}</text>'
    )
    out.append(
        f'<text transform="translate(18 {TOP + plot_h / 2:.1f}) rotate(-90)" '
        f'text-anchor="middle">chance of reaching the goal</text>'
    )
    if len(points) > 1:
        path = " ".join(f"{px(u):.1f},{py(c):.1f}" for u, c, _, _ in points)
        out.append(f'<polyline points="{path}" fill="none" stroke="#4a78b5" stroke-width="1.5"/>')
    for u, c, best, estimated in points:
        x = px(u)
        top, bottom = py(min(100.0, c + spread[u])), py(max(0.0, c - spread[u]))
        out.append(
            f'<g class="spread" stroke="{SPREAD}" stroke-width="1.5">'
            f'<line x1="{x:.1f}" y1="{top:.1f}" x2="{x:.1f}" y2="{bottom:.1f}"/>'
            f'<line x1="{x - 5:.1f}" y1="{top:.1f}" x2="{x + 5:.1f}" y2="{top:.1f}"/>'
            f'<line x1="{x - 5:.1f}" y1="{bottom:.1f}" x2="{x + 5:.1f}" y2="{bottom:.1f}"/>'
            f'</g>'
        )
        colour = "#d1495b" if best else "#4a78b5"
        # Hollow: a unit the search does not estimate.
        fill = colour if estimated else "white"
        out.append(
            f'<circle cx="{x:.1f}" cy="{py(c):.1f}" r="{6 if best else 4}" '
            f'fill="{fill}" stroke="{colour}" stroke-width="1.5">'
            f'<title>unit {escape(str(u))}: {c:.4f}%</title></circle>'
        )
        if best:
            # Above the spread's cap, clear of it.
            out.append(
                f'<text x="{x:.1f}" y="{min(top, py(c) - 6) - 8:.1f}" '
                f'text-anchor="middle" fill="{colour}">best {c:.2f}%</text>'
            )
    out.append(
        f'<text x="{WIDTH - RIGHT}" y="{TOP - 26}" text-anchor="end" font-size="11" '
        f'fill="#444">bars: 95% spread of a {runs}-run estimate; hollow: not '
        f'estimated by the search</text>'
    )
    out.append("</svg>")
    return "\n".join(out) + "\n"
