"""One sitting at a virtual table: the table, the chips, the records.

The Rotora module forwards every host operation to the session installed
as current.  The session logs each call, so a test can read back exactly
what the engine asked and in which order, and it keeps everything it
writes under one folder:

    <out_dir>/table.log              faults of the table, mutes, spoken messages
    <out_dir>/data/balances.csv      session, spin, balance: one row per point
    <out_dir>/data/summary.csv       one row per session
    <out_dir>/outbox/*.eml           e-mail reports
    <out_dir>/live_graph.svg         the live chart

The files accumulate: a session's rows carry its number, one more than the
greatest number already in the two CSV files.
"""

import os
import tempfile
import time as _time

from . import chips as _chips
from . import records
from .chips import exact
from .clock import VirtualClock
from .table import Table
from .wheel import Wheel

DEFAULT_CHIPS = (0.1, 0.2, 0.5, 1, 2, 5, 10, 25)
DEFAULT_TABLE_MAX = 1000
DEFAULT_FROM = "rotora@localhost"

# Maxima by kind of bet, as shares of the dozen/column maximum.  Only
# position 5 (dozen/column) matters to the engine; the others make the
# answer look like a real table's list.
_MAX_BET_KINDS = ("straight", "split", "street", "corner", "line", "dozen/column", "even chance")
_MAX_BET_SHARES = (0.025, 0.05, 0.075, 0.1, 0.15, 1, 1.5)

BALANCES_HEADER = ("session", "spin", "balance")
SUMMARY_HEADER = (
    "session",
    "date",
    "casino",
    "strategy",
    "base unit",
    "initial balance",
    "goal",
    "max loss",
    "mode",
    "final balance",
    "result",
    "total time",
    "spins",
    "clock",
)


def _snapshot(args):
    # The engine keeps appending to the lists it hands over; keep them as
    # they were at the call.
    return tuple(list(a) if isinstance(a, list) else a for a in args)


class Session:
    def __init__(
        self,
        out_dir,
        clock=None,
        seed=None,
        chips=None,
        table_max=None,
        method="mixed",
        light_asks=0,
        wheel="single",
        open_seconds=15.0,
        spin_seconds=10.0,
        last_call=3.0,
        start_offset=0.0,
        run_info=None,
    ):
        if method not in _chips.METHODS:
            raise ValueError(f"unknown method {method!r}; use one of {_chips.METHODS}")
        clock = _time if clock is None else clock
        self.chips = list(DEFAULT_CHIPS if chips is None else chips)
        self._chip_cents = _chips.chip_cents(self.chips)  # refuses bad chips early
        self.out_dir = os.path.abspath(out_dir)
        self.data_dir = os.path.join(self.out_dir, "data")
        self.outbox_dir = os.path.join(self.out_dir, "outbox")
        self.log_path = os.path.join(self.out_dir, "table.log")
        self.graph_path = os.path.join(self.out_dir, "live_graph.svg")
        self.clock = clock
        self.table_max = DEFAULT_TABLE_MAX if table_max is None else table_max
        self.method = method
        self.light_asks = light_asks
        self.wheel = Wheel(wheel, seed)
        self.calls = []
        self.errors = []
        # What the host knows of the run it started beyond the engine's
        # records ("mode", "max loss"): shown in the summary and the e-mail.
        self.run_info = dict(run_info or {})
        self.round_listeners = []
        self._light_asked = 0
        self._started = clock.time()
        self._number = None
        self._spins_pending = None
        self.spins = None
        self.table = Table(
            clock,
            self.wheel,
            open_seconds,
            spin_seconds,
            last_call,
            start_offset,
            on_error=self._table_error,
            on_result=self._round_read,
        )

    # -- reading back --------------------------------------------------------

    @property
    def bets(self):
        return self.table.bets

    @property
    def reads(self):
        return self.table.reads

    def calls_named(self, name):
        return [args for op, args in self.calls if op == name]

    def finish(self):
        """Check the bet still on the cloth, if any, and write a balance
        record still waiting for its other half."""
        self.table.finish()
        if self._spins_pending is not None:
            spins, self._spins_pending = self._spins_pending, None
            self._write_points(spins, [])

    @property
    def number(self):
        """This session's number in the records, fixed at its first record."""
        if self._number is None:
            self._number = 1 + records.last_session(
                [os.path.join(self.data_dir, n) for n in ("balances.csv", "summary.csv")]
            )
        return self._number

    @property
    def clock_kind(self):
        return "virtual" if isinstance(self.clock, VirtualClock) else "real"

    def _round_read(self, result):
        for listener in list(self.round_listeners):
            listener(result)

    # -- logging --------------------------------------------------------------

    def record(self, name, args):
        # Any call may be the first one after a betting window shut.
        self.table.tick()
        self.calls.append((name, _snapshot(args)))

    def log(self, level, text):
        os.makedirs(self.out_dir, exist_ok=True)
        at = self.clock.time() - self._started
        with open(self.log_path, "a", encoding="utf-8") as f:
            f.write(f"{at:10.2f}s {level} {text}\n")

    def _table_error(self, error):
        self.errors.append(error)
        self.log("ERROR", str(error))

    # -- the table --------------------------------------------------------------

    def is_light(self, casino, table):
        self.record("is_light", (casino, table))
        self._light_asked += 1
        return self._light_asked <= self.light_asks

    def mute(self, casino, table):
        self.record("mute", (casino, table))
        self.log("INFO", f"muted {casino} {table}")

    def speak_message(self):
        self.record("speak_message", ())
        self.log("INFO", "spoken: the table is busy, please wait")

    def max_bets(self, casino, table):
        self.record("max_bets", (casino, table))
        return [self._share(s) for s in _MAX_BET_SHARES]

    def _share(self, share):
        if share == 1:
            return self.table_max
        return float(round(exact(self.table_max) * exact(share), 2))

    def can_I_bet(self, casino, table):
        self.record("can_I_bet", (casino, table))
        return self.table.can_bet()

    def bet_time_closed(self, casino, table):
        self.record("bet_time_closed", (casino, table))
        return self.table.bet_time_closed()

    def result_check(self, casino, table, count):
        self.record("result_check", (casino, table, count))
        latest = self.table.result()
        if count == 1:
            return latest
        # More than one: newest first, as the table's history strip shows.
        round_ = self.table.reads[-1][0]
        return [self.table.pocket(r) for r in range(round_, round_ - count, -1)]

    # -- chips --------------------------------------------------------------

    def optimize_bet_placement(self, casino, table, currency, targets, stake, version):
        self.record("optimize_bet_placement", (casino, table, currency, targets, stake, version))
        self.table.ask(exact(stake) / targets, targets)
        return _chips.optimize(stake, targets, self.chips, self.method)

    def find_best_combination(self, casino, table, currency, target_stake, version):
        self.record("find_best_combination", (casino, table, currency, target_stake, version))
        self.table.ask(exact(target_stake), replace=False)
        return _chips.best_combination(target_stake, self.chips)

    def click_at_base_unit(self, casino, table, currency, chip, balance, initial_balance, version):
        self.record(
            "click_at_base_unit", (casino, table, currency, chip, balance, initial_balance, version)
        )
        if _chips.to_cents(chip) not in self._chip_cents:
            self.table.report("bad-chip", f"chip {chip!r} is not on this table")
        self.table.select(chip)

    def click_on_twelve(self, casino, table, index):
        self.record("click_on_twelve", (casino, table, index))
        self.table.place("dozen", index)

    def click_on_column(self, casino, table, index):
        self.record("click_on_column", (casino, table, index))
        self.table.place("column", index)

    def click_at_double(self, casino, table, initial_balance, version):
        self.record("click_at_double", (casino, table, initial_balance, version))
        self.table.double()

    def get_base_units(self, casino, table, currency):
        self.record("get_base_units", (casino, table, currency))
        return list(self.chips)

    # -- records --------------------------------------------------------------

    def format_time(self, seconds):
        self.record("format_time", (seconds,))
        return records.format_time(seconds)

    def save_balance(self, values):
        # The engine saves its spins, then its balances: one row per point.
        self.record("save_balance", (values,))
        if self._spins_pending is None:
            self._spins_pending = list(values)
            return
        spins, self._spins_pending = self._spins_pending, None
        self._write_points(spins, list(values))

    def _write_points(self, spins, balances):
        if spins:
            self.spins = spins[-1]
        count = max(len(spins), len(balances))
        rows = [
            (
                self.number,
                spins[i] if i < len(spins) else "",
                records.money(balances[i]) if i < len(balances) else "",
            )
            for i in range(count)
        ]
        records.append_rows(os.path.join(self.data_dir, "balances.csv"), BALANCES_HEADER, rows)

    def save_data(self, row):
        self.record("save_data", (row,))
        values = list(row)
        if len(values) == 9:
            date, casino, strategy, base_unit, initial, goal, balance, result, total = values
            values = [
                date,
                casino,
                strategy,
                records.money(base_unit),
                records.money(initial),
                records.money(goal),
                records.money(self.run_info.get("max loss")),
                self.run_info.get("mode", ""),
                records.money(balance),
                result,
                total,
                "" if self.spins is None else self.spins,
                self.clock_kind,
            ]
        records.append_rows(
            os.path.join(self.data_dir, "summary.csv"), SUMMARY_HEADER, [[self.number] + values]
        )

    def send_email(
        self,
        casino,
        table,
        to_addr,
        result,
        currency,
        base_unit,
        initial_balance,
        balance,
        goal,
        total_time,
        strategy_name,
        from_addr=DEFAULT_FROM,
    ):
        args = (
            casino,
            table,
            to_addr,
            result,
            currency,
            base_unit,
            initial_balance,
            balance,
            goal,
            total_time,
            strategy_name,
            from_addr,
        )
        self.record("send_email", args)
        extra = [("session", self.number)]
        if "max loss" in self.run_info:
            extra.append(("max loss", records.money(self.run_info["max loss"])))
        if "mode" in self.run_info:
            extra.append(("mode", self.run_info["mode"]))
        if self.spins is not None:
            extra.append(("spins", self.spins))
        if self.clock_kind == "virtual":
            extra.append(("clock", "virtual (the date and total time are simulated)"))
        return records.write_email(self.outbox_dir, *args, when=self.clock.time(), extra=extra)


# -- the current session ------------------------------------------------------

_current = None


def default_out_dir():
    """$ROTORA_OUT when set, else a fresh temporary folder."""
    return os.environ.get("ROTORA_OUT") or tempfile.mkdtemp(prefix="rotora-")


def current():
    """The installed session; a default one (real clock) on first use."""
    global _current
    if _current is None:
        _current = Session(default_out_dir())
    return _current


def install(session):
    global _current
    _current = session
    return session


def installed():
    """The installed session, or None (never creates one)."""
    return _current
