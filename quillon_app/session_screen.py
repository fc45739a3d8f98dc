"""What a session shows beside its report: its spins and balance while a
virtual session plays, and, after it, the exact odds of the game it
played."""

import contextlib
import time
from decimal import Decimal

import Quillon

from quillon_app.errors import odds_answer
from quillon_app.progress import Task


class SessionProgress:
    """A virtual session longer than a second shows its spins and the balance
    by the table's own account (what it took and paid back)."""

    def __init__(self, line, initial_balance, currency, clock=time.monotonic, after=1.0):
        self.line = line
        self.balance = Decimal(str(initial_balance))
        self.currency = currency
        self.spins = 0
        self.clock = clock
        self.shown_from = clock() + after

    def __call__(self, result):
        self.spins += 1
        self.balance += result.paid - result.staked
        if self.line.due() and self.clock() >= self.shown_from:
            self.line.show(
                "Playing the session: ",
                figures=(f"{self.spins:,} spins, balance {self.balance:,.2f} {self.currency}",),
            )


@contextlib.contextmanager
def printing_above(line):
    """The engine's own lines (a pair change) go above the progress line: the
    engine looks `print` up in its module first."""
    if not line.enabled:
        yield
        return

    def print_above(*args, **kwargs):
        line.clear()
        print(*args, **kwargs)

    Quillon.print = print_above
    try:
        yield
    finally:
        del Quillon.print


def live_odds_lines(table, money, mode):
    """The exact odds of the game the session played (the live run, with its
    mode and table maximum, on the stand-in's single-zero wheel), where the
    odds module answers; then a blank line."""
    try:
        import quillon_odds
    except ImportError:
        return []
    head = (
        f"The game played (Quillon_Strategy: {mode} mode, table maximum {table.table_max}), "
        "exact odds:"
    )
    try:
        with Task("exact odds of the game played") as progress:
            live = odds_answer(
                lambda: quillon_odds.live_odds(
                    money.base_unit,
                    money.initial_balance,
                    money.goal,
                    money.max_loss,
                    "single",
                    mode=mode,
                    table_max=table.table_max,
                    progress=progress.fraction,
                ),
                budget=False,
            )
    except quillon_odds.OddsError as error:
        return [head, f"  none for these settings: {error}", ""]
    return [
        head,
        f"  Won {live.won:.2%}, Lost {live.lost:.2%}, Table Limit {live.table_limit:.2%}, "
        f"Tied {live.tied:.2%}; {live.loss:.2f} lost per run, {live.spins:.0f} spins",
        "",
    ]
