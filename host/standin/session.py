"""One sitting at a virtual table: the table, the chips, the records.

The Rotora module forwards every host operation to the session installed
as current.  The session logs each call, so a test can read back exactly
what the engine asked and in which order, and it keeps everything it
writes under one folder:

    <out_dir>/table.log              faults of the table, mutes, spoken messages
    <out_dir>/data/balances.csv      session, spin, balance: one row per point
    <out_dir>/data/summary.csv       one row per session
    <out_dir>/outbox/NNNN-*.eml      e-mail reports, NNNN the session's number
    <out_dir>/appdata/NNNN/          the session's own APPDATA
    <out_dir>/live_graph.svg         the live chart

The files accumulate: a session's number is one more than the greatest
number in the two CSV files and among the APPDATA folders, claimed under
the folder's lock, so sessions side by side never share one.  The engine's
records of a run (two balance records, the summary row, the e-mail) are
written together when the e-mail is sent, or at finish(): all or nothing.
"""

import datetime
import os
import tempfile
import time as _time
from dataclasses import dataclass
from decimal import Decimal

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
    # Added later; older files are widened when a session writes to them.
    "seed",
    "table",
    "currency",
    "targets",
    "change after",
    "after targets",
    "table max",
    "method",
    "start",
    "table balance",
    "bets not carried",
)
RECORD_FILES = ("balances.csv", "summary.csv")


@dataclass(frozen=True)
class Audit:
    """The engine's final balance against the table's own account."""

    strategy_balance: object
    table_balance: Decimal
    bets: int  # stakes the engine asked the table to plan
    not_carried: int  # of those, the bets the cloth did not hold as asked

    @property
    def agrees(self):
        return self.not_carried == 0 and exact(self.strategy_balance) == self.table_balance

    def outcome(self, result):
        """The outcome as recorded: the engine's, marked when the table's
        account does not bear it out."""
        return str(result) if self.agrees else f"{result} (disputed)"

    def explanation(self, currency=""):
        unit = f" {currency}" if currency else ""
        text = (
            f"the table's account is {records.money(self.table_balance)}{unit}, "
            f"the strategy's balance {records.money(self.strategy_balance)}{unit}"
        )
        if self.not_carried:
            text += (
                f"; {self.not_carried} of {self.bets} bet{'' if self.bets == 1 else 's'}"
                " not carried by the table as placed"
            )
        return text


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
        balance=None,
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
        self.seed = seed
        self.wheel = Wheel(wheel, seed)
        self.calls = []
        self.errors = []
        # What the host knows of the run it started beyond the engine's
        # records ("mode", "max loss"): shown in the summary and the e-mail.
        self.run_info = dict(run_info or {})
        self.round_listeners = []
        self.results = []  # RoundResult of every round read
        self._light_asked = 0
        self._started = clock.time()
        self._number = None
        self._appdata = None
        self._spins_pending = None
        self._pending = {}
        self._asked_rounds = set()
        self.spins = None
        self.audit = None  # of the records last written
        self.mail_path = None
        # Told when a wait for the folder's lock passes the notice time.
        self.wait_notice = records._say_waiting
        self.table = Table(
            clock,
            self.wheel,
            open_seconds,
            spin_seconds,
            last_call,
            start_offset,
            on_error=self._table_error,
            on_result=self._round_read,
            money=balance,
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
        """Check the bet still on the cloth, if any, and write the records
        still waiting (a lone spins record among them)."""
        self.table.finish()
        if self._spins_pending is not None:
            spins, self._spins_pending = self._spins_pending, None
            self._pending["points"] = (spins, [])
        if self._pending:
            self._write_records()

    @property
    def number(self):
        """This session's number in the records, claimed at its first use."""
        if self._number is None:
            self._number, self._appdata = records.claim_number(
                self.out_dir,
                [os.path.join(self.data_dir, n) for n in RECORD_FILES],
                os.path.join(self.out_dir, "appdata"),
                notice=self.wait_notice,
            )
        return self._number

    @property
    def appdata(self):
        """The session's own APPDATA folder, <out_dir>/appdata/NNNN: no other
        session reads or empties the form saved there."""
        self.number
        return self._appdata

    def check_records(self):
        """Raises records.RecordsError when a record place cannot be written."""
        records.check_writable(self.out_dir, RECORD_FILES)

    def discard_records(self):
        """Forgets records handed over but not yet written."""
        self._pending, self._spins_pending = {}, None

    def table_account(self, start=None):
        return self.table.account(start)

    def played_points(self, start):
        """(spins, balances) of the rounds read so far by the table's account,
        the points an interrupted run would have recorded; a last point
        holds the account now when a stake is still on the cloth."""
        balance, spins, balances = exact(start), [0], [exact(start)]
        for result in self.results:
            balance += result.paid - result.staked
            spins.append(len(spins))
            balances.append(balance)
        now = self.table.account(None if self.table.money is not None else start)
        if now != balance:
            spins.append(spins[-1])
            balances.append(now)
        return spins, balances

    @property
    def clock_kind(self):
        return "virtual" if isinstance(self.clock, VirtualClock) else "real"

    def _round_read(self, result):
        self.results.append(result)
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
        # The engine asks twice for a stake it lays out by plan: count rounds.
        self._asked_rounds.add(self.table.position()[0])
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
        self._pending["points"] = (spins, list(values))

    def save_data(self, row):
        self.record("save_data", (row,))
        self._pending["row"] = list(row)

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
        self._pending["mail"] = args
        # The e-mail is the last of a run's records: now they all go in.
        return self._write_records()

    def _write_records(self):
        pending, self._pending = self._pending, {}
        if self._spins_pending is not None and "points" not in pending:
            pending["points"] = (self._spins_pending, [])
            self._spins_pending = None
        mail = pending.get("mail")
        if "points" in pending and pending["points"][0]:
            self.spins = pending["points"][0][-1]
        row = pending.get("row")
        self.audit = self._audit(row, mail)
        tables = []
        if "points" in pending:
            tables.append(("balances.csv", BALANCES_HEADER, self._point_rows(*pending["points"])))
        if row is not None:
            tables.append(("summary.csv", SUMMARY_HEADER, [self._summary_row(row, mail)]))
        message = None
        if mail is not None:
            message = self._message(mail)
        self.mail_path = records.write_session(
            self.out_dir, self.number, tables, message, notice=self.wait_notice
        )
        return self.mail_path

    def _audit(self, row, mail):
        if row is not None and len(row) == 9:
            balance, initial = row[6], row[4]
        elif mail is not None:
            balance, initial = mail[7], mail[6]
        else:
            return None
        try:
            table_balance = self.table.account(None if self.table.money is not None else initial)
            exact(balance)
        except (ArithmeticError, ValueError, TypeError):
            return None
        # A round whose window is still open (a run stopped mid-placement) is
        # not judged yet; its chips are in the account all the same.
        now = self.table.position()[0]
        bets = {bet.round: bet for bet in self.bets}
        judged = [r for r in self._asked_rounds if r < now or (r in bets and bets[r].closed)]
        not_carried = sum(1 for r in judged if r not in bets or not bets[r].carried())
        return Audit(balance, table_balance, len(judged), not_carried)

    def _outcome(self, result):
        return result if self.audit is None else self.audit.outcome(result)

    def _point_rows(self, spins, balances):
        count = max(len(spins), len(balances))
        return [
            (
                self.number,
                spins[i] if i < len(spins) else "",
                records.money(balances[i]) if i < len(balances) else "",
            )
            for i in range(count)
        ]

    def _summary_row(self, row, mail):
        values = list(row)
        if len(values) != 9:
            return [self.number] + values
        date, casino, strategy, base_unit, initial, goal, balance, result, total = values
        info = self.run_info
        table = mail[1] if mail is not None else info.get("table", "")
        currency = mail[4] if mail is not None else info.get("currency", "")
        audit = self.audit
        return [
            self.number,
            date,
            casino,
            strategy,
            records.money(base_unit),
            records.money(initial),
            records.money(goal),
            records.money(info.get("max loss")),
            info.get("mode", ""),
            records.money(balance),
            self._outcome(result),
            total,
            "" if self.spins is None else self.spins,
            self.clock_kind,
            "" if self.seed is None else self.seed,
            table,
            currency,
            info.get("targets", ""),
            info.get("change after", ""),
            info.get("after targets", ""),
            records.money(self.table_max),
            self.method,
            self.start_time,
            "" if audit is None else records.money(audit.table_balance),
            "" if audit is None else audit.not_carried,
        ]

    @property
    def start_time(self):
        """When the session sat down, ISO 8601 with the local offset (on a
        virtual clock, its own timeline)."""
        moment = datetime.datetime.fromtimestamp(self._started).astimezone()
        return moment.isoformat(timespec="seconds")

    def _message(self, args):
        """(file stem, message) of the e-mail report of send_email's `args`."""
        casino, result, currency, strategy_name = args[0], args[3], args[4], args[10]
        extra = [("session", self.number)]
        if "max loss" in self.run_info:
            extra.append(("max loss", records.money(self.run_info["max loss"])))
        if "mode" in self.run_info:
            extra.append(("mode", self.run_info["mode"]))
        if self.spins is not None:
            extra.append(("spins", self.spins))
        if self.seed is not None:
            extra.append(("seed", self.seed))
        extra.append(("start", self.start_time))
        if self.clock_kind == "virtual":
            extra.append(("clock", "virtual (the date and total time are simulated)"))
        if self.audit is not None and not self.audit.agrees:
            extra.append(("table check", self.audit.explanation(currency)))
        outcome = self._outcome(result)
        values = list(args)
        values[3] = outcome
        message = records.build_email(*values, when=self.clock.time(), extra=extra)
        stem = "-".join(records.safe_name(v) for v in (strategy_name, casino, outcome))
        return stem, message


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
