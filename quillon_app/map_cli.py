"""The command `map`: for one base unit and balance, the exact chance that a
live run reaches its goal over a grid of goals and loss limits, drawn as an
SVG heat map (with the expected loss per run in a second panel and Quillon's
share of the best chance any system has in a third) and written as CSV.

    python -m quillon_app map [--base-unit U] [--balance B] [--goal G] [--max-loss M]
                              [--goals LOW:HIGH] [--max-losses LOW:HIGH] [--steps N]
                              [--mode M] [--table-max X] [--wheel single|double]
                              [--out FILE.svg] [--csv FILE.csv] [--threads N]
"""

import math
import os
import time
from xml.sax.saxutils import escape

from quillon_app import best_chance, stakes
from quillon_app.errors import UserError, odds_answer
from quillon_app.options import (
    add_money_options,
    amount_range,
    count,
    mode_name,
    positive_amount,
    whole_number,
)
from quillon_app.output import USUAL_FOLDER, writable_file, write_file
from quillon_app.progress import Task


def register(commands):
    cmd = commands.add_parser(
        "map",
        help="the exact chance of reaching the goal over goals and loss limits",
        description="For one base unit and balance, compute the exact chance that a live "
        "run reaches its goal, the expected loss per run and Quillon's share of "
        "the best chance any betting system has, for a grid of goals and loss "
        "limits; draw them as an SVG heat map with your setting marked, and "
        "write the same table as CSV.",
    )
    add_money_options(cmd)
    grid = cmd.add_argument_group("grid")
    grid.add_argument(
        "--goals",
        type=amount_range,
        default=None,
        metavar="LOW:HIGH",
        help="the goals of the grid (default: up to twice --goal, evenly)",
    )
    grid.add_argument(
        "--max-losses",
        type=amount_range,
        default=None,
        metavar="LOW:HIGH",
        help="the loss limits of the grid, at most the balance (default: up to twice "
        "--max-loss or the balance, whichever is less, evenly)",
    )
    grid.add_argument(
        "--steps",
        type=count,
        default=20,
        metavar="N",
        help="goals and loss limits on each axis (default: 20)",
    )
    live = cmd.add_argument_group("the live run")
    live.add_argument(
        "--mode", type=mode_name, default="Normal", help="Normal or Conservative (default: Normal)"
    )
    live.add_argument(
        "--table-max",
        type=positive_amount,
        default=1000,
        help="the table's maximum on a dozen or column (default: 1000)",
    )
    cmd.add_argument(
        "--wheel",
        choices=("single", "double"),
        default="single",
        help="the fair wheel: single zero (37 pockets) or double zero (38) " "(default: single)",
    )
    out = cmd.add_argument_group("output")
    out.add_argument(
        "--out",
        default=os.path.join(USUAL_FOLDER, "map.svg"),
        metavar="FILE.svg",
        help="the heat map (default: out/map.svg)",
    )
    out.add_argument(
        "--csv",
        default=None,
        metavar="FILE.csv",
        help="the table as CSV (default: the SVG's name with .csv)",
    )
    out.add_argument(
        "--threads",
        type=whole_number(1),
        default=None,
        metavar="N",
        help="computing threads (default: every core)",
    )
    cmd.set_defaults(run=run_map)


def axis(low, high, steps):
    """`steps` amounts from low to high, evenly, in whole units when both
    ends and the step are whole, else in cents."""
    if isinstance(low, int) and isinstance(high, int) and (high - low) % (steps - 1) == 0:
        step = (high - low) // (steps - 1)
        return [low + i * step for i in range(steps)]
    values = [round(low + (high - low) * i / (steps - 1), 2) for i in range(steps)]
    if len(set(values)) != len(values):
        raise UserError(f"a range from {low} to {high} has no {steps} different amounts in cents")
    return values


def default_axis(setting, steps, top=None):
    """From top/steps to `top` (default: twice the setting), evenly: at 20
    steps up to twice the setting, a tenth of it at a time, the setting
    itself among them."""
    top = 2 * setting if top is None else top
    values = [top * (i + 1) / steps for i in range(steps)]
    if isinstance(top, int) and all(v == int(v) for v in values):
        return [int(v) for v in values]
    values = [round(v, 2) for v in values]
    if len(set(values)) != len(values) or values[0] <= 0:
        raise UserError(f"{top} has no {steps} different amounts in cents up to it")
    return values


def best_loss_limit(goal, goals, losses, grid):
    """(chance, loss limit) of the best loss limit at `goal` on the map, or
    None: where several give the best chance (from some limit up, every one
    gives the same run), the smallest of them."""
    if goal not in goals:
        return None
    row = [(cell.won, m) for m, cell in zip(losses, grid[goals.index(goal)]) if cell is not None]
    if not row:
        return None
    top = max(won for won, _ in row)
    # Equal runs give equal figures up to the rounding of their sums.
    return next((won, m) for won, m in row if won >= top - 1e-12)


# -- the command ----------------------------------------------------------------


def run_map(args):
    import quillon_odds

    for name in ("base_unit", "balance", "goal", "max_loss"):
        if not getattr(args, name) > 0:
            raise UserError(f"argument --{name.replace('_', '-')}: must be above 0")
    # The money at the table is the balance: no loss limit goes beyond it.
    too_much = stakes.loss_limit_above_balance(args.max_loss, args.balance)
    if too_much:
        raise UserError(f"argument --max-loss: {too_much}")
    if args.max_losses and args.max_losses[1] > args.balance:
        raise UserError(
            "argument --max-losses: "
            + stakes.loss_limit_above_balance(args.max_losses[1], args.balance)
        )
    goals = axis(*args.goals, args.steps) if args.goals else default_axis(args.goal, args.steps)
    losses = (
        axis(*args.max_losses, args.steps)
        if args.max_losses
        else default_axis(args.max_loss, args.steps, min(2 * args.max_loss, args.balance))
    )
    csv_path = args.csv or os.path.splitext(args.out)[0] + ".csv"
    writable_file(args.out, "--out")
    writable_file(csv_path, "--csv")
    rules = dict(mode=args.mode, table_max=args.table_max)
    started = time.monotonic()
    # The player's own setting first: when it has no exact odds, that is
    # said before the grid's work, not after it.
    with Task("exact odds of your setting") as progress:
        try:
            current = odds_answer(
                lambda: quillon_odds.live_odds(
                    args.base_unit, args.balance, args.goal, args.max_loss, args.wheel, **rules
                )
            )
        except UserError as error:
            raise UserError(
                f"your setting (--goal {args.goal}, --max-loss {args.max_loss}), which the map "
                f"marks: {error}"
            ) from None
        progress.note(f"exact odds of {len(goals) * len(losses)} settings")
        grid = odds_answer(
            lambda: quillon_odds.live_odds_grid(
                args.base_unit,
                args.balance,
                goals,
                losses,
                args.wheel,
                threads=args.threads,
                progress=progress.fraction,
                **rules,
            )
        )
    # A cell without exact odds is the OddsError saying why: blank on the
    # map's panels, its reason on hover and in the CSV.
    reasons = [[reason(cell) for cell in row] for row in grid]
    grid = [[None if why else cell for cell, why in zip(*rows)] for rows in zip(grid, reasons)]
    best_cells = best_grid(args, goals, losses)
    seconds = time.monotonic() - started
    title = (
        f"Chance that a live run reaches its goal: unit {args.base_unit}, balance "
        f"{args.balance}, {args.mode} mode, table maximum {args.table_max}, "
        f"{args.wheel}-zero wheel"
    )
    setting = (args.goal, args.max_loss)
    write_file(args.out, map_svg(goals, losses, grid, title, setting, best_cells, reasons), "--out")
    write_file(csv_path, map_csv(goals, losses, grid, best_cells, reasons), "--csv")
    missing = [why for row in reasons for why in row if why]
    print(
        f"{len(goals)} goals from {goals[0]} to {goals[-1]} x {len(losses)} loss limits from "
        f"{losses[0]} to {losses[-1]}: {seconds:.1f} s"
    )
    print(
        f"Your setting (goal {args.goal}, max loss {args.max_loss}): {current.won:.2%} chance "
        f"of reaching the goal, {current.loss:.2f} lost per run on average."
    )
    best = best_loss_limit(args.goal, goals, losses, grid)
    if best is not None:
        print(f"At goal {args.goal} the best loss limit on the map is {best[1]} ({best[0]:.2%}).")
    print_share(args, current, grid, best_cells)
    if missing:
        print(
            f"{len(missing)} settings have no exact odds, grey on the map (hover for why); "
            f"the first: {missing[0]}"
        )
    print(f"Map: {args.out}")
    print(f"CSV: {csv_path}")
    return 0


def best_grid(args, goals, losses):
    """The best chance any system has in every cell, at the live run's table
    maximum (on each bet)."""
    cells = len(goals) * len(losses)
    with Task(f"the best chance of any system in {cells} settings") as progress:
        return best_chance.grid(
            args.base_unit,
            args.balance,
            goals,
            losses,
            args.wheel,
            args.table_max,
            progress=progress.fraction,
            threads=args.threads,
        )


def print_share(args, current, grid, best):
    """Quillon's share of the best at your setting, and its range on the map."""
    mine = best_chance.best_possible(
        args.base_unit, args.balance, args.goal, args.max_loss, args.wheel, args.table_max
    )
    if mine is not None:
        print(
            f"The best any betting system can do there: {mine.chance:.2%}; Quillon's chance "
            f"is {best_chance.share(current.won, mine):.1%} of it."
        )
    shares = [
        best_chance.share(c.won, b)
        for row, best_row in zip(grid, best)
        for c, b in zip(row, best_row)
        if c is not None and b is not None
    ]
    if shares:
        print(f"On the map Quillon's share of the best is {min(shares):.1%} to {max(shares):.1%}.")


def reason(cell):
    """Why a cell of live_odds_grid has no figures (the OddsError it is), or
    None when it has them."""
    if cell is None:
        return "beyond the budget"
    return None if hasattr(cell, "won") else str(cell)


def map_csv(goals, losses, grid, best=None, reasons=None):
    """The grid's figures; with `best`, the best possible chance and
    Quillon's share of it (empty where a cell is beyond a budget); with
    `reasons`, why a cell has no figures."""
    extra = ",best_possible,share" if best is not None else ""
    extra += ",reason" if reasons is not None else ""
    lines = ["goal,max_loss,won,lost,table_limit,tied,loss_per_run,spins" + extra]
    for gi, (g, row) in enumerate(zip(goals, grid)):
        for li, (m, cell) in enumerate(zip(losses, row)):
            if cell is None:
                line = f"{g},{m},,,,,,"
            else:
                line = (
                    f"{g},{m},{cell.won!r},{cell.lost!r},{cell.table_limit!r},"
                    f"{cell.tied!r},{cell.loss!r},{cell.spins!r}"
                )
            if best is not None:
                b = best[gi][li]
                part = best_chance.share(None if cell is None else cell.won, b)
                line += (
                    f",{'' if b is None else repr(b.chance)},{'' if part is None else repr(part)}"
                )
            if reasons is not None:
                why = reasons[gi][li]
                line += f',"{why.replace(chr(34), chr(39))}"' if why else ","
            lines.append(line)
    return "\n".join(lines) + "\n"


# -- the picture ----------------------------------------------------------------

# A perceptually even blue-green-yellow scale (viridis at five stops).
SCALE = (
    (0.0, (68, 1, 84)),
    (0.25, (59, 82, 139)),
    (0.5, (33, 145, 140)),
    (0.75, (94, 201, 98)),
    (1.0, (253, 231, 37)),
)
# Expected loss: white for nothing lost to deep red.
LOSS_SCALE = ((0.0, (255, 255, 255)), (0.5, (244, 165, 130)), (1.0, (178, 24, 43)))


def colour(scale, x):
    x = min(1.0, max(0.0, x))
    for (a, ca), (b, cb) in zip(scale, scale[1:]):
        if x <= b:
            f = (x - a) / (b - a)
            r, g, bl = (round(u + (v - u) * f) for u, v in zip(ca, cb))
            return f"#{r:02x}{g:02x}{bl:02x}"
    return "#%02x%02x%02x" % scale[-1][1]


def label(v):
    return f"{v:g}" if isinstance(v, float) else str(v)


def map_svg(goals, losses, grid, title, setting, best=None, reasons=None):
    """Panels over loss limit (x) and goal (y): the chance of reaching the
    goal, the expected loss per run and, with `best` (best_possible by
    cell), Quillon's chance as a share of the best; every cell names its
    figures on hover."""
    cell_w = max(12, min(26, 520 // len(losses)))
    cell_h = max(10, min(20, 400 // len(goals)))
    plot_w, plot_h = cell_w * len(losses), cell_h * len(goals)
    left, top, gap, legend_w = 74, 76, 130, 16
    count = 2 if best is None else 3
    width = left + count * plot_w + (count - 1) * gap + 110
    height = top + plot_h + (76 if best is None else 92)
    worst = max((c.loss for row in grid for c in row if c is not None), default=0.0)
    worst = max(worst, 1e-9)
    out = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="11">',
        f'<rect width="{width}" height="{height}" fill="white"/>',
        f'<text x="{width / 2:.1f}" y="22" text-anchor="middle" font-size="14">'
        f'{escape(title)}</text>',
    ]

    def figures(c):
        return f"{c.won:.2%} reach the goal, {c.loss:.2f} lost per run, {c.spins:.0f} spins"

    panels = [
        ("chance of reaching the goal", lambda c, g, m: (colour(SCALE, c.won), figures(c)), left),
        (
            "expected loss per run",
            lambda c, g, m: (colour(LOSS_SCALE, c.loss / worst), figures(c)),
            left + plot_w + gap,
        ),
    ]
    if best is not None:
        panels.append(share_panel(goals, losses, best, left + 2 * (plot_w + gap)))
    label_every = max(1, math.ceil(len(losses) / 10))
    for name, fill, x0 in panels:
        out.append(
            f'<text x="{x0 + plot_w / 2:.1f}" y="{top - 14}" text-anchor="middle" '
            f'font-size="13">{escape(name)}</text>'
        )
        for gi, (g, row) in enumerate(zip(goals, grid)):
            # The highest goal on top.
            y = top + (len(goals) - 1 - gi) * cell_h
            for li, (m, c) in enumerate(zip(losses, row)):
                x = x0 + li * cell_w
                shown = None if c is None else fill(c, gi, li)
                if shown is None:
                    why = reasons[gi][li] if reasons is not None and c is None else None
                    out.append(
                        f'<rect x="{x}" y="{y}" width="{cell_w}" height="{cell_h}" '
                        f'fill="#eeeeee"><title>goal {label(g)}, max loss {label(m)}: '
                        f"{'no exact odds: ' + escape(why) if why else 'beyond the budget'}"
                        f"</title></rect>"
                    )
                    continue
                out.append(
                    f'<rect class="cell" x="{x}" y="{y}" width="{cell_w}" '
                    f'height="{cell_h}" fill="{shown[0]}"><title>goal {label(g)}, max '
                    f'loss {label(m)}: {escape(shown[1])}</title></rect>'
                )
            if gi % label_every == 0 or gi == len(goals) - 1:
                out.append(
                    f'<text x="{x0 - 5}" y="{y + cell_h / 2 + 4:.1f}" text-anchor="end">'
                    f'{label(g)}</text>'
                )
        for li, m in enumerate(losses):
            if li % label_every == 0 or li == len(losses) - 1:
                x = x0 + li * cell_w + cell_w / 2
                out.append(
                    f'<text x="{x:.1f}" y="{top + plot_h + 15}" text-anchor="middle">'
                    f'{label(m)}</text>'
                )
        out.append(
            f'<text x="{x0 + plot_w / 2:.1f}" y="{top + plot_h + 34}" '
            f'text-anchor="middle">loss limit (max loss)</text>'
        )
        out.append(
            f'<text transform="translate({x0 - 46} {top + plot_h / 2:.1f}) rotate(-90)" '
            f'text-anchor="middle">goal</text>'
        )
        # The player's setting, where it lies on the grid.
        if goals[0] <= setting[0] <= goals[-1] and losses[0] <= setting[1] <= losses[-1]:
            gx = x0 + position(losses, setting[1]) * cell_w
            gy = top + (len(goals) - 1 - position(goals, setting[0])) * cell_h
            out.append(
                f'<rect class="setting" x="{gx:.1f}" y="{gy:.1f}" width="{cell_w}" '
                f'height="{cell_h}" fill="none" stroke="#e8175d" stroke-width="3"/>'
            )
            out.append(
                f'<circle cx="{gx + cell_w / 2:.1f}" cy="{gy + cell_h / 2:.1f}" r="2.5" '
                f'fill="#e8175d"/>'
            )
    # The colour legends, right of each panel.
    percent = [(t, f"{t:.0%}") for t in (0, 0.25, 0.5, 0.75, 1)]
    legends = [
        ("chance", SCALE, left + plot_w + 14, percent),
        (
            "loss",
            LOSS_SCALE,
            left + 2 * plot_w + gap + 14,
            [(t, f"{t * worst:.2f}") for t in (0, 0.25, 0.5, 0.75, 1)],
        ),
    ]
    if best is not None:
        legends.append(("share", SHARE_SCALE, left + 3 * plot_w + 2 * gap + 14, percent))
    for name, scale, x0, ticks in legends:
        steps = 40
        for i in range(steps):
            y = top + plot_h - (i + 1) * plot_h / steps
            out.append(
                f'<rect x="{x0}" y="{y:.1f}" width="{legend_w}" '
                f'height="{plot_h / steps + 0.6:.1f}" fill="{colour(scale, (i + 0.5) / steps)}"/>'
            )
        out.append(
            f'<rect x="{x0}" y="{top}" width="{legend_w}" height="{plot_h}" fill="none" '
            f'stroke="#999"/>'
        )
        out.append(f'<text x="{x0}" y="{top - 6}" fill="#555">{name}</text>')
        for t, text in ticks:
            y = top + plot_h - t * plot_h
            out.append(
                f'<text class="legend" x="{x0 + legend_w + 4}" y="{y + 4:.1f}">' f'{text}</text>'
            )
    notes = [
        f"Outlined: your setting (goal {label(setting[0])}, max loss {label(setting[1])}). "
        "Hover over a cell for its figures."
    ]
    if best is not None:
        notes.append(SHARE_NOTE)
    for i, note in enumerate(notes):
        y = top + plot_h + 64 + 16 * i
        out.append(f'<text x="{left}" y="{y}" fill="#555">{escape(note)}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


# Quillon's share of the best: white for none of it to deep green for all.
SHARE_SCALE = ((0.0, (255, 255, 255)), (0.5, (120, 198, 121)), (1.0, (0, 90, 50)))
SHARE_NOTE = (
    "Share: Quillon's chance over the best any betting system has at the same table "
    "(100%: as good as any)."
)


def share_panel(goals, losses, best, x0):
    """The third panel: Quillon's chance over the best possible, by cell."""

    def fill(c, gi, li):
        b = best[gi][li]
        part = best_chance.share(c.won, b)
        if part is None:
            return None
        return (
            colour(SHARE_SCALE, part),
            f"Quillon's {c.won:.2%} is {part:.1%} of the best possible {b.chance:.2%}",
        )

    return ("Quillon's share of the best possible", fill, x0)


def position(values, v):
    """Where v lies along the axis, in cells from the first (fractional
    between two grid values)."""
    for i in range(len(values) - 1):
        if values[i] <= v <= values[i + 1]:
            return i + (v - values[i]) / (values[i + 1] - values[i])
    return len(values) - 1
