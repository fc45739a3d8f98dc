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
import sys
from xml.sax.saxutils import escape

RUNS = 10000           # simulated runs per Quillon_Percentage estimate
Z95 = 1.959963984540054
WHEELS = {"single": "single-zero wheel, a win is 24 of 37 pockets",
          "double": "double-zero wheel, a win is 24 of 38 pockets"}


def register(commands):
    from quillon_app.cli import DEFAULT_CHIPS, add_money_options, chip_list

    odds = commands.add_parser(
        "odds", help="exact chance of reaching the goal, beside the 10000-run estimate",
        description="Compute the exact chance that a simulated run reaches the goal on a "
                    "fair wheel, the chance that it stops at the loss limit, its expected "
                    "spins, final balance and loss, and show the 10000-run estimate of the "
                    "same settings with its 95% interval.")
    add_money_options(odds)
    add_wheel_option(odds)
    odds.add_argument("--seed", type=int, default=None,
                      help="seed of the estimate's spins (default: unseeded)")
    odds.add_argument("--no-estimate", action="store_true",
                      help="only the exact figures: skip the 10000 simulated runs")
    add_live_options(odds)
    odds.set_defaults(run=run_odds)

    best = commands.add_parser(
        "best", help="exact chance for each candidate base unit, and the best one",
        description="Compute the exact chance of reaching the goal for each candidate base "
                    "unit, name the best one, and say how often a search by 10000-run "
                    "estimates would have picked another unit.")
    units = best.add_argument_group("candidates")
    units.add_argument("--units", type=chip_list, default=None, metavar="LIST",
                       help="candidate base units, comma-separated (default: what the "
                            "stand-in table's get_base_units answers)")
    units.add_argument("--chips", type=chip_list, default=DEFAULT_CHIPS,
                       help="the stand-in table's chips, which its get_base_units answers "
                            "(default: 0.5,1,2,5,10,25)")
    units.add_argument("--casino", default="Standin Casino", help="asked of get_base_units")
    units.add_argument("--table", default="Table 1", help="asked of get_base_units")
    units.add_argument("--currency", default="USD", help="asked of get_base_units")
    units.add_argument("--out", default="out",
                       help="folder for the stand-in table's files (default: ./out)")
    # The candidates take the base unit's place.
    add_money_options(best, with_base_unit=False)
    add_wheel_option(best)
    best.add_argument("--chart", metavar="FILE.svg", default=None,
                      help="draw the exact chance against the unit into this SVG file")
    best.set_defaults(run=run_best)


def add_wheel_option(parser):
    parser.add_argument("--wheel", choices=tuple(WHEELS), default="single",
                        help="the fair wheel: single zero (37 pockets) or double zero (38) "
                             "(default: single)")


# -- odds ---------------------------------------------------------------------

def run_odds(args):
    import quillon_odds

    try:
        odds = quillon_odds.exact_odds(args.base_unit, args.balance, args.goal,
                                       args.max_loss, args.wheel)
    except quillon_odds.OddsError as error:
        raise SystemExit(f"error: no exact odds for these settings: {error}") from None
    print(f"Base unit {args.base_unit}, balance {args.balance}, goal {args.goal}, "
          f"max loss {args.max_loss}; {WHEELS[args.wheel]}.")
    estimate = None
    if not args.no_estimate:
        print(f"Simulating {RUNS} runs ...")
        sys.stdout.flush()
        estimate = estimate_percentage(args.base_unit, args.balance, args.goal,
                                       args.max_loss, args.wheel, args.seed)
    print()
    for line in odds_lines(odds, estimate):
        print(line)
    print_live(args)
    return 0


# -- the live run's rules and the length of a run ---------------------------------

def add_live_options(parser):
    from quillon_app.cli import amount
    from quillon_app.map_cli import mode_name

    live = parser.add_argument_group("the live run and the length of a run")
    live.add_argument("--mode", type=mode_name, default="Normal",
                      help='the live run\'s mode, Normal or Conservative (default: Normal)')
    live.add_argument("--table-max", type=amount, default=1000,
                      help="the table's maximum on a dozen or column (default: 1000)")
    live.add_argument("--round-seconds", type=float, default=25.0, metavar="S",
                      help="seconds a round of the table takes (default: 25, the stand-in's)")
    live.add_argument("--longer-than", type=float, default=60.0, metavar="MINUTES",
                      help="give the chance that a run lasts longer than this (default: 60)")
    live.add_argument("--chart", metavar="FILE.svg", default=None,
                      help="draw the share of runs over against the spins into this SVG file")
    live.add_argument("--outcomes-chart", metavar="FILE.svg", default=None,
                      help="draw the live run's outcomes against the table maximum, both "
                           "modes, into this SVG file")


def print_live(args):
    from quillon_app import map_cli
    from quillon_app.session_length import Length, chart_svg, length_lines

    if not args.round_seconds > 0:
        map_cli.fail("argument --round-seconds: must be above 0")
    money = (args.base_unit, args.balance, args.goal, args.max_loss, args.wheel)
    rules = dict(mode=args.mode, table_max=args.table_max)
    import quillon_odds

    try:
        with map_cli.Progress("exact odds of the live run") as progress:
            live = map_cli.engine(lambda: quillon_odds.live_odds(*money, **rules), budget=False)
            progress.note("the length of a simulated run")
            sim_length = map_cli.engine(lambda: quillon_odds.run_length(*money), budget=False)
            progress.note("the length of a live run")
            live_length = map_cli.engine(lambda: quillon_odds.run_length(
                *money, game="live", **rules), budget=False)
    except quillon_odds.OddsError as error:
        # Not a mistake of the user's: these settings have too many states.
        print()
        print(f"No exact figures of the live run or of the length of a run: {error}")
        return
    print()
    print(f"The live run (Quillon_Strategy), {args.mode} mode, table maximum "
          f"{args.table_max} on a dozen or column:")
    for name, value in (("Won", live.won), ("Lost", live.lost),
                        ("Table Limit", live.table_limit), ("Tied", live.tied)):
        print(f"  {name:<23}{value:.4%}")
    print(f"  {'Expected final balance':<23}{live.final_balance:.2f}")
    print(f"  {'Expected loss':<23}{live.loss:.2f}")
    print(f"  {'Expected spins':<23}{live.spins:.2f} (standard deviation {live.spins_sd:.2f})")
    print()
    lengths = {"simulator": Length(sim_length, args.round_seconds),
               "live run": Length(live_length, args.round_seconds)}
    for line in length_lines(lengths, args.longer_than):
        print(line)
    if args.chart:
        title = (f"How long a run lasts: unit {args.base_unit}, balance {args.balance}, goal "
                 f"{args.goal}, max loss {args.max_loss}, {args.mode} live run")
        map_cli.write_file(args.chart, chart_svg(lengths, title), "--chart")
        print(f"Chart: {args.chart}")
    if args.outcomes_chart:
        from quillon_app import outcome_chart

        maximums = outcome_chart.table_maximums(args.base_unit, args.goal, args.max_loss)
        with map_cli.Progress("the outcomes at each table maximum"):
            figures = map_cli.engine(lambda: outcome_chart.outcomes(money[:4], args.wheel,
                                                                    maximums))
        title = (f"Outcomes of a live run by table maximum: unit {args.base_unit}, balance "
                 f"{args.balance}, goal {args.goal}, max loss {args.max_loss}")
        map_cli.write_file(args.outcomes_chart, outcome_chart.chart_svg(figures, maximums, title),
                           "--outcomes-chart")
        print(f"Outcomes chart: {args.outcomes_chart}")


def estimate_percentage(base_unit, balance, goal, max_loss, wheel, seed=None):
    """Quillon_Percentage of the settings on the stand-in's fair wheel."""
    import Percentages
    import Quillon

    Percentages.use_wheel(wheel)
    if seed is not None:
        Percentages.seed(seed)
    return Quillon.Quillon_Percentage(base_unit, balance, goal, max_loss, "player", True)


def wilson_interval(successes, runs, z=Z95):
    """The interval of the chance behind `successes` out of `runs`."""
    share = successes / runs
    centre = (share + z * z / (2 * runs)) / (1 + z * z / runs)
    half = z / (1 + z * z / runs) * math.sqrt(share * (1 - share) / runs + z * z / (4 * runs * runs))
    return max(0.0, centre - half), min(1.0, centre + half)


def odds_lines(odds, estimate=None, runs=RUNS):
    """The table of exact figures, with the estimate (a percentage) beside them."""
    rows = [
        ("Reaches the goal", f"{odds.goal:.4%}"),
        ("Stops at the loss limit", f"{odds.loss_limit:.4%}"),
        ("Spins per run", f"{odds.spins:.2f}"),
        ("Final balance", f"{odds.final_balance:.2f}"),
        ("Loss per run", f"{odds.loss:.2f}"),
    ]
    beside = {}
    if estimate is not None:
        successes = round(estimate * runs / 100)
        low, high = wilson_interval(successes, runs)
        beside[0] = f"{estimate:.2f}%  (95% interval {low:.2%} to {high:.2%})"
        beside[1] = f"{100 - estimate:.2f}%"
    head = f"{'':<25}{'exact':<13}"
    lines = [head + (f"{runs} simulated runs" if estimate is not None else "").rstrip()]
    for i, (name, exact) in enumerate(rows):
        lines.append(f"{name:<25}{exact:<13}{beside.get(i, '')}".rstrip())
    if estimate is not None:
        inside = low <= odds.goal <= high
        lines.append("")
        lines.append(f"The exact chance is {'inside' if inside else 'outside'} the "
                     "estimate's 95% interval.")
    return lines


# -- best ---------------------------------------------------------------------

def run_best(args):
    units = args.units
    if units is None:
        import Rotora

        Rotora.configure(os.path.abspath(args.out), chips=args.chips)
        units = list(Rotora.get_base_units(args.casino, args.table, args.currency))
    if not units:
        raise SystemExit("error: no candidate base units")
    rows = candidate_rows(units, args.balance, args.goal, args.max_loss, args.wheel)
    print(f"Balance {args.balance}, goal {args.goal}, max loss {args.max_loss}; "
          f"{WHEELS[args.wheel]}.")
    print()
    for line in best_lines(rows):
        print(line)
    if args.chart:
        svg = chart_svg(rows, f"Chance of reaching the goal: balance {args.balance}, "
                              f"goal {args.goal}, max loss {args.max_loss}, "
                              f"{args.wheel}-zero wheel")
        try:
            with open(args.chart, "w") as out:
                out.write(svg)
        except OSError as error:
            raise SystemExit(f"error: cannot write the chart: {error}") from None
        print(f"Chart: {args.chart}")
    return 0


def admissible(unit, balance, goal, max_loss):
    """What the base unit search estimates: the other candidates get 0.0."""
    return unit <= goal and unit <= balance and unit <= max_loss


def candidate_rows(units, balance, goal, max_loss, wheel, runs=RUNS):
    """One dict per candidate: unit, admissible, chance (None when there are no
    exact odds), note, picked (the chance that a search by `runs`-run
    estimates picks it) and best (the search's pick on exact chances)."""
    import quillon_odds

    rows = []
    for unit in units:
        row = {"unit": unit, "admissible": admissible(unit, balance, goal, max_loss),
               "chance": None, "note": ""}
        try:
            row["chance"] = quillon_odds.exact_odds(unit, balance, goal, max_loss, wheel).goal
        except (quillon_odds.OddsError, TypeError, OverflowError) as error:
            row["note"] = f"no exact odds: {error}"
        if not row["admissible"]:
            row["note"] = "not admissible: the search gives it 0.0"
        rows.append(row)
    known = all(r["chance"] is not None for r in rows if r["admissible"])
    values = [search_value(r) for r in rows]
    best = values.index(max(values))
    picks = search_picks([v if r["admissible"] else None for v, r in zip(values, rows)],
                         runs) if known else [None] * len(rows)
    for i, (row, picked) in enumerate(zip(rows, picks)):
        row["picked"] = picked
        row["best"] = i == best
    return rows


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
    return [math.exp(top - math.lgamma(k + 1) - math.lgamma(runs - k + 1) + k * lp
                     + (runs - k) * lq) for k in range(runs + 1)]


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


def share(p):
    """A chance as a percentage that still shows a tiny one."""
    if 0.0 < p < 5e-5:
        return f"{100 * p:.1e}%"
    if 0.99995 <= p < 1.0:
        return ">99.99%"
    return f"{p:.2%}"


def best_lines(rows):
    width = max(len("unit"), *(len(str(r["unit"])) for r in rows))
    lines = [f"{'unit':>{width}}  {'exact chance':>12}  {'picked by a 10000-run search':>28}"]
    for row in rows:
        chance = "" if row["chance"] is None else f"{row['chance']:.4%}"
        picked = "" if row["picked"] is None else share(row["picked"])
        mark = "  <- best" if row["best"] else ""
        note = f"  ({row['note']})" if row["note"] else ""
        lines.append(f"{str(row['unit']):>{width}}  {chance:>12}  {picked:>28}{mark}{note}")
    best = next(r for r in rows if r["best"])
    lines.append("")
    lines.append(f"Best base unit: {best['unit']} "
                 f"({search_value(best):.4%} chance of reaching the goal)")
    if best["picked"] is not None:
        other = math.fsum(r["picked"] for r in rows if not r["best"])
        lines.append(f"A search by {RUNS}-run estimates picks another unit in "
                     f"{share(other)} of searches.")
    return lines


# -- chart --------------------------------------------------------------------

WIDTH, HEIGHT = 720, 420
LEFT, RIGHT, TOP, BOTTOM = 70, 30, 66, 60


def nice_step(span, count=5):
    raw = span / count
    power = 10 ** math.floor(math.log10(raw))
    return next(m * power for m in (1, 2, 5, 10) if m * power >= raw)


def chart_svg(rows, title, runs=RUNS):
    """Exact chance (%) against base unit, with the 95% spread of a
    `runs`-run estimate around each point and the best unit marked."""
    points = [(r["unit"], 100 * r["chance"], r["best"], r["admissible"])
              for r in rows if r["chance"] is not None]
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

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
           f'viewBox="0 0 {WIDTH} {HEIGHT}" font-family="sans-serif" font-size="12">',
           f'<rect width="{WIDTH}" height="{HEIGHT}" fill="white"/>',
           f'<text x="{WIDTH / 2:.1f}" y="24" text-anchor="middle" font-size="14">'
           f'{escape(title)}</text>']
    tick = y_low
    decimals = max(0, -math.floor(math.log10(step)))
    while tick <= y_high + step * 1e-9:
        y = py(tick)
        out.append(f'<line x1="{LEFT}" y1="{y:.1f}" x2="{WIDTH - RIGHT}" y2="{y:.1f}" '
                   f'stroke="#e4e4e4"/>')
        out.append(f'<text x="{LEFT - 8}" y="{y + 4:.1f}" text-anchor="end">'
                   f'{tick:.{decimals}f}%</text>')
        tick += step
    out.append(f'<line x1="{LEFT}" y1="{TOP + plot_h}" x2="{WIDTH - RIGHT}" '
               f'y2="{TOP + plot_h}" stroke="black"/>')
    out.append(f'<line x1="{LEFT}" y1="{TOP}" x2="{LEFT}" y2="{TOP + plot_h}" stroke="black"/>')
    for u in units:
        out.append(f'<text x="{px(u):.1f}" y="{TOP + plot_h + 18}" text-anchor="middle">'
                   f'{escape(str(u))}</text>')
    out.append(f'<text x="{LEFT + plot_w / 2:.1f}" y="{HEIGHT - 14}" text-anchor="middle">'
               f'base unit{" (log scale)" if log_x else ""}</text>')
    out.append(f'<text transform="translate(18 {TOP + plot_h / 2:.1f}) rotate(-90)" '
               f'text-anchor="middle">chance of reaching the goal</text>')
    if len(points) > 1:
        path = " ".join(f"{px(u):.1f},{py(c):.1f}" for u, c, _, _ in points)
        out.append(f'<polyline points="{path}" fill="none" stroke="#4a78b5" stroke-width="1.5"/>')
    for u, c, best, estimated in points:
        x = px(u)
        out.append(f'<line x1="{x:.1f}" y1="{py(min(100.0, c + spread[u])):.1f}" x2="{x:.1f}" '
                   f'y2="{py(max(0.0, c - spread[u])):.1f}" stroke="#9bb4d6" stroke-width="3"/>')
        colour = "#d1495b" if best else "#4a78b5"
        # Hollow: a unit the search does not estimate.
        fill = colour if estimated else "white"
        out.append(f'<circle cx="{x:.1f}" cy="{py(c):.1f}" r="{6 if best else 4}" '
                   f'fill="{fill}" stroke="{colour}" stroke-width="1.5">'
                   f'<title>unit {escape(str(u))}: {c:.4f}%</title></circle>')
        if best:
            out.append(f'<text x="{x:.1f}" y="{py(c) - 12:.1f}" text-anchor="middle" '
                       f'fill="{colour}">best {c:.2f}%</text>')
    out.append(f'<text x="{WIDTH - RIGHT}" y="{TOP - 26}" text-anchor="end" font-size="11" '
               f'fill="#777">bars: 95% spread of a {runs}-run estimate; hollow: not '
               f'admissible</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"
