"""The success estimate for a base unit and the search for the best one
among the units the table offers (the current stand-in session's chips).

Every figure printed comes from one call of the engine: the search's own
estimate of each candidate is caught on its way back (the search calls
Quillon_Percentage by its name in the module, as the host's contract says),
so the table of candidates, the best unit and the estimate of the chosen
base unit cannot disagree.

On a terminal the runs are counted the same way, through the name
Quillon_Simulator, to show how far each estimate has got.
"""

import contextlib

import Quillon

from quillon_app import stakes
from quillon_app.options import DEFAULT_CHIPS
from quillon_app.progress import Line, Meter

RUNS = 10000  # simulated runs per Quillon_Percentage estimate


def admissible(unit, balance, goal, max_loss):
    """What the base unit search estimates: the other candidates get 0.0."""
    return unit <= goal and unit <= balance and unit <= max_loss


def why_not_estimated(unit, balance, goal, max_loss):
    for name, bound in (("the goal", goal), ("the balance", balance), ("the loss limit", max_loss)):
        if not unit <= bound:
            return f"above {name}"
    return ""


@contextlib.contextmanager
def rebound(name, replacement):
    """Quillon.<name> bound to `replacement` for the block."""
    real = getattr(Quillon, name)
    setattr(Quillon, name, replacement(real))
    try:
        yield
    finally:
        setattr(Quillon, name, real)


@contextlib.contextmanager
def counted_runs(on_run, line):
    """Calls on_run() before each simulated run while `line` is shown; off
    a terminal the engine keeps its direct path."""
    if not line.enabled:
        yield
        return

    def counting(real):
        def Quillon_Simulator(*args):
            on_run()
            return real(*args)

        return Quillon_Simulator

    with rebound("Quillon_Simulator", counting):
        yield


class RunCounter:
    """Progress of one estimate of RUNS runs, under a label."""

    def __init__(self, line, label, show=True):
        self.line, self.label = line, label
        self.start(label, show)

    def start(self, label, show=True):
        self.label = label
        self.runs = 0
        self.meter = Meter(RUNS, "runs")
        if show:
            self.line.show(f"{self.label}: starting", force=True)

    def __call__(self):
        self.runs += 1
        if self.line.due():
            self.line.show(f"{self.label}: ", figures=self.meter.forms(self.runs))


def same_unit(a, b):
    return type(a) is type(b) and a == b


def success_percentage(money, username="player", line=None):
    """Quillon_Percentage of the money settings, quiet, with its progress."""
    line = Line() if line is None else line
    counter = RunCounter(line, f"Estimating base unit {money.base_unit}")
    with line, counted_runs(counter, line):
        return Quillon.Quillon_Percentage(
            money.base_unit, money.initial_balance, money.goal, money.max_loss, username, True
        )


def search(table, money, username="player", line=None):
    """Quillon_Optimal_Base_Unit on the table, with the estimate it made of
    each candidate: (unit, percentage, [(candidate, percentage or None)])."""
    import Rotora

    line = Line() if line is None else line
    candidates = list(Rotora.get_base_units(table.casino, table.table, table.currency))
    estimated = [
        u for u in candidates if admissible(u, money.initial_balance, money.goal, money.max_loss)
    ]
    seen = []
    # Shown from the first estimate on: the engine prints its own line first.
    counter = RunCounter(line, "Best base unit", show=False)

    def catching(real):
        def Quillon_Percentage(unit, *rest):
            counter.start(
                f"Best base unit: estimating {unit} " f"({len(seen) + 1} of {len(estimated)})"
            )
            value = real(unit, *rest)
            seen.append((unit, value))
            return value

        return Quillon_Percentage

    with line, rebound("Quillon_Percentage", catching), counted_runs(counter, line):
        unit, best = Quillon.Quillon_Optimal_Base_Unit(
            table.casino,
            table.table,
            table.currency,
            money.initial_balance,
            money.goal,
            money.max_loss,
            username,
        )
    # The search estimates the admissible candidates in the table's order.
    answers = iter(value for _, value in seen)
    rows = [(u, next(answers, None) if u in estimated else None) for u in candidates]
    return unit, best, rows


def percent(value):
    return f"{value:.2f}%"


def estimate_lines(table, money):
    """The estimate of the base unit, the search's table of candidates and
    the best one this table can take, each figure from one engine call and
    each unit with one figure. The estimates are of the simulator's game,
    and say so: it has no table maximum and no Conservative rule."""
    chips = table.chips or DEFAULT_CHIPS
    unit, best, rows = search(table, money)
    own = next(
        (v for c, v in rows if v is not None and same_unit(c, money.base_unit)),
        None,
    )
    if own is None:
        own = success_percentage(money)
    balance, goal, max_loss = money.initial_balance, money.goal, money.max_loss
    lines = [
        "The simulator's game (Quillon_Simulator: no table maximum, no Conservative",
        f"rule), {RUNS} simulated runs each (balance {balance}, goal {goal}, "
        f"max loss {max_loss}):",
    ]
    width = max(len("base unit"), *(len(str(u)) for u, _ in rows))
    lines.append(f"  {'base unit':>{width}}  reach the goal")
    unplayable = {
        i: stakes.why_not_bettable(c, chips, table.table_max) for i, (c, _) in enumerate(rows)
    }
    playable = [(v, i) for i, (c, v) in enumerate(rows) if v is not None and not unplayable[i]]
    # The search's pick when the table takes it, else the first greatest
    # estimate among the units it does take.
    pick = next(
        (i for v, i in playable if same_unit(rows[i][0], unit)),
        None,
    )
    if pick is None and playable:
        top = max(v for v, _ in playable)
        pick = next(i for v, i in playable if v == top)
    for i, (candidate, value) in enumerate(rows):
        marks = []
        if i == pick:
            marks.append("best")
        mine = same_unit(candidate, money.base_unit)
        if mine:
            marks.append("your base unit")
        notes = []
        if value is None:
            notes.append(
                "not in the search: " + why_not_estimated(candidate, balance, goal, max_loss)
            )
        if unplayable[i]:
            notes.append(f"not at this table: {unplayable[i]}")
        shown = percent(own if mine else value) if mine or value is not None else "-"
        text = f"  {str(candidate):>{width}}  {shown:>14}"
        if notes:
            text += f"  ({'; '.join(notes)})"
        if marks:
            text += f"  <- {', '.join(marks)}"
        lines.append(text)
    lines.append("")
    lines.append(
        f"Estimate:       {percent(own)} of runs reach the goal with base unit "
        f"{money.base_unit}"
    )
    own_unplayable = stakes.why_not_bettable(money.base_unit, chips, table.table_max)
    if own_unplayable:
        lines.append(f"                (not at this table: {own_unplayable})")
    if pick is None:
        lines.append("Best base unit: none that this table can take among the estimated units")
    else:
        lines.append(
            f"Best base unit: {rows[pick][0]} ({percent(rows[pick][1])} of runs reach the goal)"
        )
        if not same_unit(rows[pick][0], unit):
            lines.append(
                f"                (the search, Quillon_Optimal_Base_Unit, answers {unit}, "
                "which this table cannot take)"
            )
    return lines
