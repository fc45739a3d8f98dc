"""Scripted, recording stand-ins for everything a live run talks to.

A LiveFixture rebinds Quillon's namespace names (Rotora, Live_Graph, time,
datetime, print) to doubles that answer from scripts and write every call,
pauses and console lines included, into one shared log, so a test can read
the whole conversation of a run in order.
"""

import datetime as _datetime
import os
import tempfile
import unittest
from unittest import mock

import Quillon

from tests.support.host import PlainTable

UNBOUND = object()


class Log(list):
    """Calls in order: (name, args...) tuples, keywords as a trailing dict."""

    def names(self):
        return [entry[0] for entry in self]

    def of(self, name):
        return [entry[1:] for entry in self if entry[0] == name]


class Clock:
    """A virtual clock: sleep() advances time() and is logged. Readings put
    in `reads` are answered first, in order."""

    def __init__(self, log, start=1_700_000_000.0):
        self.log = log
        self.now = start
        self.reads = []

    def time(self):
        return self.reads.pop(0) if self.reads else self.now

    def sleep(self, seconds):
        self.log.append(("sleep", seconds))
        self.now += seconds


class ScriptedHost(PlainTable):
    """The Rotora operations the live run calls, answering from scripts.

    Unscripted answers follow a plain table: the light is off, every bet
    window is open and closes in the same pass, the planner answers "Old way"
    and one chip of the target stake per target. Once the last scripted
    result has been read, the table maximum drops below any stake, so the
    next stop test ends the run; reading one more result is a test error.
    Scripted maximums (`maxima`) are answered first, before either.
    """

    def __init__(
        self,
        log,
        results=(),
        light=(),
        can_bet=(),
        closed=(),
        table_max=1000,
        maxima=(),
        plan="Old way",
        combination=None,
        fail=None,
        clock=None,
    ):
        super().__init__(table_max)
        self.log = log
        self.results = list(results)
        self.closing = False  # the last scripted result was read
        self.light = list(light)
        self.can_bet = list(can_bet)
        self.closed = list(closed)
        self.maxima = list(maxima)
        self.plan = plan
        self.combination = combination
        # fail: (operation name, call number from 1, exception)
        self.fail = fail
        self.counts = {}
        self.clock = clock

    def _call(self, name, *args, **kwargs):
        entry = (name,) + args + ((kwargs,) if kwargs else ())
        self.log.append(entry)
        self.counts[name] = self.counts.get(name, 0) + 1
        if self.fail and self.fail[0] == name and self.fail[1] == self.counts[name]:
            raise self.fail[2]

    @staticmethod
    def _next(script, default):
        return script.pop(0) if script else default

    def is_light(self, casino, table):
        self._call("is_light", casino, table)
        return self._next(self.light, super().is_light(casino, table))

    def mute(self, casino, table):
        self._call("mute", casino, table)

    def speak_message(self):
        self._call("speak_message")

    def max_bets(self, casino, table):
        self._call("max_bets", casino, table)
        if self.maxima:
            return [0, 0, 0, 0, 0, self.maxima.pop(0)]
        return [0, 0, 0, 0, 0, -1] if self.closing else super().max_bets(casino, table)

    def can_I_bet(self, casino, table):
        self._call("can_I_bet", casino, table)
        return self._next(self.can_bet, super().can_I_bet(casino, table))

    def bet_time_closed(self, casino, table):
        self._call("bet_time_closed", casino, table)
        return self._next(self.closed, super().bet_time_closed(casino, table))

    def result_check(self, casino, table, count):
        self._call("result_check", casino, table, count)
        if not self.results:
            raise AssertionError("the run read more results than were scripted")
        self.closing = len(self.results) == 1
        return self.results.pop(0)

    def optimize_bet_placement(self, casino, table, currency, targets, stake, version):
        self._call("optimize_bet_placement", casino, table, currency, targets, stake, version)
        return self.plan(stake) if callable(self.plan) else self.plan

    def find_best_combination(self, casino, table, currency, target_stake, version):
        self._call("find_best_combination", casino, table, currency, target_stake, version)
        if self.combination is None:
            return super().find_best_combination(casino, table, currency, target_stake, version)
        return self.combination(target_stake)

    def click_at_base_unit(self, casino, table, currency, chip, balance, initial_balance, version):
        self._call(
            "click_at_base_unit", casino, table, currency, chip, balance, initial_balance, version
        )

    def click_on_twelve(self, casino, table, index):
        self._call("click_on_twelve", casino, table, index)

    def click_on_column(self, casino, table, index):
        self._call("click_on_column", casino, table, index)

    def click_at_double(self, casino, table, initial_balance, version):
        self._call("click_at_double", casino, table, initial_balance, version)

    def format_time(self, seconds):
        self._call("format_time", seconds)
        return "T+%s" % seconds

    def save_balance(self, values):
        self._call("save_balance", list(values))

    def save_data(self, row):
        self._call("save_data", list(row))

    def send_email(self, *args, **kwargs):
        self._call("send_email", *args, **kwargs)


class GraphModule:
    """Live_Graph: its LiveGraph logs construction and every method call,
    with copies of the lists as they were at the call."""

    def __init__(self, log):
        self.log = log
        self.graphs = []
        module = self

        class LiveGraph:
            def __init__(self, *args):
                module.log.append(("LiveGraph",) + args)
                module.graphs.append(self)
                self.seen_lists = []

            def update_graph(self, name, xs, ys, stake):
                self.seen_lists.append((xs, ys))
                module.log.append(("update_graph", name, list(xs), list(ys), stake))

            def keep_alive(self):
                module.log.append(("keep_alive",))

            def run(self):
                module.log.append(("run",))

        self.LiveGraph = LiveGraph


class FixedDate:
    """The datetime class of a run that ends on a fixed local date."""

    when = _datetime.datetime(2024, 3, 5, 21, 30, 0)

    @classmethod
    def now(cls):
        return cls.when


# A settings record that bets dozens 1 and 3 and never changes pair.
DOZENS_1_3 = ["Tarv Dozens Before", 1, 3, 9999999, "Tarv Dozens After", 1, 3, "Normal"]


class LiveFixture(unittest.TestCase):
    """Rebinds Quillon's names to fresh doubles for every test."""

    # Names tests may rebind; all are put back afterwards.
    NAMES = (
        "Rotora",
        "Live_Graph",
        "time",
        "datetime",
        "print",
        "open",
        "read_data_from_file",
        "process_data",
        "get_roulette_numbers",
        "round",
    )

    def setUp(self):
        self._saved = {name: Quillon.__dict__.get(name, UNBOUND) for name in self.NAMES}
        self.addCleanup(self._restore)
        self.log = Log()
        self.fresh()

    def fresh(self):
        """New doubles around an emptied log."""
        self.log.clear()
        self.clock = Clock(self.log)
        self.graphs = GraphModule(self.log)
        self.host(results=())
        Quillon.Live_Graph = self.graphs
        Quillon.time = self.clock
        Quillon.datetime = type("FixedDate", (FixedDate,), {})
        Quillon.print = lambda *args: self.log.append(("print",) + args)

    def _restore(self):
        for name, value in self._saved.items():
            if value is UNBOUND:
                Quillon.__dict__.pop(name, None)
            else:
                setattr(Quillon, name, value)

    def host(self, **script):
        self.rotora = ScriptedHost(self.log, **script)
        Quillon.Rotora = self.rotora
        return self.rotora

    def play(
        self,
        settings=None,
        casino="Casino",
        table="T1",
        currency="USD",
        base_unit=1,
        initial_balance=100,
        goal=10,
        max_loss=50,
        to_addr="me@example.org",
        version="v2",
        liveStats=False,
    ):
        return Quillon.Quillon_Strategy(
            casino,
            table,
            currency,
            base_unit,
            initial_balance,
            goal,
            max_loss,
            list(DOZENS_1_3) if settings is None else settings,
            to_addr,
            version,
            liveStats,
        )

    def stakes(self):
        """The whole stake of every bet, as the planner was asked for it."""
        return [args[4] for args in self.log.of("optimize_bet_placement")]

    def balance_records(self):
        """The two lists handed to save_balance: spins and balances."""
        spins, balances = (args[0] for args in self.log.of("save_balance"))
        return spins, balances


class AppData:
    """A temporary APPDATA folder for the settings file."""

    def __init__(self, test):
        self.root = tempfile.TemporaryDirectory()
        test.addCleanup(self.root.cleanup)
        environment = mock.patch.dict(os.environ, APPDATA=self.root.name)
        environment.start()
        test.addCleanup(environment.stop)
        self.folder = os.path.join(self.root.name, "Ludora_Roulette")
        self.file = os.path.join(self.folder, "form_data.txt")

    def write(self, text):
        os.makedirs(self.folder, exist_ok=True)
        with open(self.file, "w") as f:
            f.write(text)

    def read(self):
        with open(self.file) as f:
            return f.read()
