"""The best chance any betting system has at the same table, beside
Quillon's: quillon_odds.best_possible with its progress, its policy told in
one line, and its figures over the map's grid.

Used by `odds` (both games), `best` (a column per unit) and `map` (a
panel of Quillon's chance as a share of the best)."""

import concurrent.futures
import os
import threading

from quillon_app.progress import Background, Task

# How a player calls each bet; two dozens' stake is the whole of both.
BET_NAMES = {
    "two_dozens": "two dozens",
    "even_chance": "red",
    "dozen": "a dozen",
    "six_line": "a six line",
    "corner": "a corner",
    "street": "a street",
    "split": "a split",
    "straight": "a number",
}
LINE_WIDTH = 100


def best_possible(unit, balance, goal, max_loss, wheel, table_max=None, progress=None):
    """quillon_odds.best_possible, or None where it has no answer: balances
    past its budget (a unit too fine for the span) or amounts off whole
    cents (a unit of 0.005), which the exact odds may still take."""
    import quillon_odds

    options = {} if table_max is None else {"table_max": table_max}
    try:
        return quillon_odds.best_possible(
            unit, balance, goal, max_loss, wheel, progress=progress, **options
        )
    except (quillon_odds.OddsError, ValueError):
        return None


def with_progress(what, *money, table_max=None):
    """best_possible with a progress line on a terminal."""
    with Task(what) as task:
        return best_possible(*money, table_max=table_max, progress=task.fraction)


def started(*money, table_max=None):
    """best_possible on a thread of its own from now on (progress.Background):
    it takes a core of its own, beside the rest of a command's work."""
    return Background(lambda task: best_possible(*money, table_max=table_max))


def money(x):
    return f"{x:g}" if isinstance(x, float) else str(x)


def bet_text(kind, stake):
    if kind == "two_dozens":
        return f"{money(round(stake / 2, 2))} on each of two dozens"
    return f"{money(stake)} on {BET_NAMES[kind]}"


# What a win nets for each unit of the whole stake.
NET = {
    "two_dozens": 0.5,
    "even_chance": 1,
    "dozen": 2,
    "six_line": 5,
    "corner": 8,
    "street": 11,
    "split": 17,
    "straight": 35,
}


def reached(policy, balance, target):
    """The balances a run from `balance` meets under the policy."""
    seen, todo = set(), [balance]
    while todo:
        b = todo.pop()
        if b in seen or b not in policy or b >= target:
            continue
        seen.add(b)
        kind, stake = policy[b]
        todo += [round(b + NET[kind] * stake, 2), round(b - stake, 2)]
    return seen


def is_bold_play(policy, balance, goal, max_loss):
    """At every balance a run meets, the stake on an even chance is all the
    goal needs, or all that can be lost: Dubins and Savage's bold play.
    (Elsewhere a choice just as good may stand in for it.)"""
    floor, target = balance - max_loss, balance + goal
    met = reached(policy, balance, target)
    return bool(met) and all(
        policy[b][0] == "even_chance" and policy[b][1] >= min(b - floor, target - b) - 1e-9
        for b in met
    )


def policy_line(best, balance, goal, max_loss, width=LINE_WIDTH):
    """The policy a player meets from the start, in one line: its bet at
    the balance, then at the balances a loss after loss leads to."""
    policy = {b: (kind, stake) for b, kind, stake in best.policy}
    start = policy.get(balance)
    if start is None:
        return "no bet can be placed within the loss limit"
    if is_bold_play(policy, balance, goal, max_loss):
        return (
            f"bold play on even chances: all the goal needs or all you can lose "
            f"({bet_text(*start)} at {money(balance)})"
        )
    parts, kind_before, b = [], None, balance
    while b in policy and len(parts) < 12:
        kind, stake = policy[b]
        if kind == kind_before:
            each = f"{money(round(stake / 2, 2))} each" if kind == "two_dozens" else money(stake)
            parts.append(f", {each} at {money(b)}")
        else:
            parts.append(f"{'; ' if parts else 'bet '}{bet_text(kind, stake)} at {money(b)}")
        kind_before = kind
        b = round(b - stake, 2)
    line = parts[0]
    for i, part in enumerate(parts[1:], 1):
        more = i < len(parts) - 1 or b in policy
        if len(line) + len(part) + (5 if more else 0) > width:
            return line + " ..."
        line += part
    return line + (" ..." if b in policy else "")


def comparison_lines(quillon, best, balance, goal, max_loss, what, chance):
    """The best chance beside Quillon's, the points between, its policy;
    `chance` formats a chance."""
    if best is None:
        return [
            f"Best any betting system ({what}): not computed (too many balances at this "
            "unit, or amounts not in whole cents)."
        ]
    points = 100 * (best.chance - quillon)
    return [
        f"Best any betting system: {chance(best.chance)}, {points:.2f} points above "
        f"Quillon's {chance(quillon)} ({what})",
        f"  its policy: {policy_line(best, balance, goal, max_loss)}",
    ]


# Memory the map's best cells may hold at once, and the most one call can
# take: its equations hold at most the balances squared entries, and never
# more than 16 million, at up to 40 bytes each while they grow.
GRID_MEMORY = 1 << 30
ENTRY_BYTES, MAX_ENTRIES = 40, 16_000_000


class Stopped(Exception):
    """The grid's other cells were given up (Ctrl+C or an error)."""


def grid_threads(unit, goals, losses, threads=None):
    """Threads for the grid's cells: every core (or `threads`), as many as
    the largest cell's worst memory lets share GRID_MEMORY."""
    balances = (max(goals) + max(losses)) / unit + 1
    worst = ENTRY_BYTES * min(balances * balances, MAX_ENTRIES)
    return max(1, min(threads or os.cpu_count() or 1, int(GRID_MEMORY // worst)))


def grid(unit, balance, goals, losses, wheel, table_max, progress=None, threads=None):
    """best_possible over goals (rows) x loss limits, None where a cell has
    too many balances; `progress(fraction)` as cells are done. The cells
    are computed on threads of their own (grid_threads), each call with the
    GIL released; progress and Ctrl+C stay on the calling thread, and a
    stop there ends the running cells at their next progress call."""
    rows = [[None] * len(losses) for _ in goals]
    stop = threading.Event()

    def check(fraction):
        if stop.is_set():
            raise Stopped

    def cell(g, m):
        return best_possible(unit, balance, g, m, wheel, table_max, progress=check)

    pool = concurrent.futures.ThreadPoolExecutor(grid_threads(unit, goals, losses, threads))
    try:
        cells = {
            pool.submit(cell, g, m): (gi, li)
            for gi, g in enumerate(goals)
            for li, m in enumerate(losses)
        }
        for done, future in enumerate(concurrent.futures.as_completed(cells), 1):
            gi, li = cells[future]
            rows[gi][li] = future.result()
            if progress is not None:
                progress(done / len(cells))
    finally:
        stop.set()
        pool.shutdown(wait=True, cancel_futures=True)
    return rows


def share(quillon, best):
    """Quillon's chance as a share of the best; None where either is unknown
    and 1 where no system can reach the goal at all."""
    if quillon is None or best is None:
        return None
    return 1.0 if best.chance <= 0.0 else quillon / best.chance
