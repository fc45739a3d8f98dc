"""No function leaks a reference or memory, on success or on any error path."""

import contextlib
import decimal
import itertools
import json
import os
import tempfile
import types
from unittest import mock

from tests.engine.fakes import EngineCase, Percentages, Quillon, Rotora, builtin_round
from tests.support.leaks import LeakCase, assert_no_leaks, fresh


class HostDown(Exception):
    """What a failing host operation raises."""


def host_down(*args):
    raise HostDown


class Leaks(EngineCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.path = os.path.join(folder.name, "form_data.txt")
        self.empty = os.path.join(folder.name, "empty.txt")
        self.bad = os.path.join(folder.name, "bad.txt")
        for path, text in (
            (self.path, json.dumps({"mode": "x", "change_dozens_Tarv": "3"})),
            (self.empty, ""),
            (self.bad, "{"),
        ):
            with open(path, "w") as f:
                f.write(text)
        self.spin_source(itertools.cycle([0, 5, 14, 30, 1, 22, 0, 7]).__next__)

    def check(self, cases, calls=1000):
        for label, call, watch, raises in cases:
            with self.subTest(label):
                assert_no_leaks(self, call, watch=watch, raises=raises, calls=calls, label=label)

    def test_settings_functions(self):
        form = {"option_menu_Tarv_before": "Tarv Dozens Before", "mode": "Conservative"}
        first, option = fresh(1), "Tarv Dozens " + "Before"

        class FailingClose:
            def read(self):
                return "{"

            def close(self):
                raise OSError("close")

        class FailingIndex:
            def __eq__(self, other):
                raise ArithmeticError("no comparison")

        bad = FailingIndex()

        def chained_close_error():
            Quillon.open = lambda *a: FailingClose()
            try:
                Quillon.read_data_from_file(self.path)
            finally:
                del Quillon.open

        self.check(
            [
                ("read filled", lambda: Quillon.read_data_from_file(self.path), [self.path], None),
                ("read empty", lambda: Quillon.read_data_from_file(self.empty), [self.empty], None),
                (
                    "read missing",
                    lambda: Quillon.read_data_from_file(self.path + "x"),
                    [],
                    FileNotFoundError,
                ),
                (
                    "read bad json",
                    lambda: Quillon.read_data_from_file(self.bad),
                    [self.bad],
                    json.JSONDecodeError,
                ),
                ("read, close fails", chained_close_error, [], OSError),
                ("process", lambda: Quillon.process_data(form), [form], None),
                (
                    "process non-mapping",
                    lambda: Quillon.process_data([form]),
                    [form],
                    AttributeError,
                ),
                (
                    "numbers",
                    lambda: Quillon.get_roulette_numbers(option, first, 3),
                    [option, first],
                    None,
                ),
                (
                    "numbers, bad option",
                    lambda: Quillon.get_roulette_numbers("x", first, 2),
                    [first],
                    ValueError,
                ),
                (
                    "numbers, failing index",
                    lambda: Quillon.get_roulette_numbers(option, bad, 2),
                    [bad],
                    ArithmeticError,
                ),
                (
                    "numbers, bad keyword",
                    lambda: Quillon.get_roulette_numbers(option, first, third=1),
                    [option, first],
                    TypeError,
                ),
            ]
        )

    def test_simulator(self):
        u, initial, goal, max_loss = fresh(1.5), fresh(100), fresh(10), fresh(50)
        amounts = [u, initial, goal, max_loss]
        d = [decimal.Decimal(str(v)) for v in amounts]
        coarse = lambda value, digits: builtin_round(value, 1)  # noqa: E731
        pockets = itertools.cycle([0, 5, 14, 30])

        def rebinding_spin():
            Quillon.round = coarse
            return next(pockets)

        def round_rebound_mid_run():
            Percentages.spin_wheel = rebinding_spin
            try:
                return Quillon.Quillon_Simulator(*amounts)
            finally:
                del Quillon.round

        def jammed():
            raise LookupError("jammed")

        def spin_fails():
            Percentages.spin_wheel = jammed
            Quillon.Quillon_Simulator(*amounts)

        self.check(
            [
                ("native", lambda: Quillon.Quillon_Simulator(*amounts), amounts, None),
                ("decimal", lambda: Quillon.Quillon_Simulator(*d), d, None),
                ("round rebound mid-run", round_rebound_mid_run, amounts, None),
                ("spin fails", spin_fails, amounts, LookupError),
                (
                    "bad amount",
                    lambda: Quillon.Quillon_Simulator(u, initial, "10", max_loss),
                    [u, initial, max_loss],
                    TypeError,
                ),
                (
                    "missing argument",
                    lambda: Quillon.Quillon_Simulator(u, initial, goal),
                    [u],
                    TypeError,
                ),
            ],
            calls=300,
        )

    def test_evaluations(self):
        # A max loss below the first stake: 10000 runs without spins.
        initial, goal, max_loss = fresh(100), fresh(10), fresh(1.5)
        name = "user" + str(7)

        candidates = [fresh(0.5), fresh(1), fresh(2)]
        answers = {
            "list": lambda: candidates,
            "empty": lambda: [],
            "one-pass": lambda: (c for c in candidates),
        }
        self.patch(Rotora, "get_base_units", lambda *a: answers[self.answer]())
        self.rebind("print", lambda *a: None)

        def search(answer):
            def call():
                self.answer = answer
                return Quillon.Quillon_Optimal_Base_Unit(
                    "c", "t", "EUR", initial, goal, max_loss, name
                )

            return call

        watch = candidates + [initial, goal, max_loss, name]
        self.check(
            [
                ("search", search("list"), watch, None),
                ("search, no candidates", search("empty"), watch, ValueError),
                ("search, one-pass candidates", search("one-pass"), watch, TypeError),
            ],
            calls=300,
        )


class EstimateSearchAndLiveRun(LeakCase):
    """The estimate, a failing search host, the live run's settings step and
    argument checks (whole live runs: tests/live/test_faults.py)."""

    def setUp(self):
        self.rebind(Quillon, "Percentages", types.SimpleNamespace(spin_wheel=lambda: 5))
        self.rebind(
            Quillon,
            "Rotora",
            types.SimpleNamespace(
                get_base_units=lambda casino, table, currency: [fresh(1), fresh(2)],
                is_light=host_down,
            ),
        )

    def test_estimate(self):
        # The goal is one spin away, so each of the 10000 runs is short.
        u, initial, goal, max_loss = fresh(1), fresh(100), fresh(1), fresh(50)
        name = "user" + str(7)

        class NoTruth:
            def __bool__(self):
                raise HostDown

        failing = types.SimpleNamespace(spin_wheel=host_down)

        def spin_fails():
            working, Quillon.Percentages = Quillon.Percentages, failing
            try:
                Quillon.Quillon_Percentage(u, initial, goal, max_loss, name, True)
            finally:
                Quillon.Percentages = working

        watch = [u, initial, goal, max_loss, name]
        self.check(
            [
                (
                    "estimate",
                    lambda: Quillon.Quillon_Percentage(u, initial, goal, max_loss, name, True),
                    watch,
                    None,
                ),
                (
                    "estimate, announced",
                    lambda: Quillon.Quillon_Percentage(u, initial, goal, max_loss, name, 0),
                    watch,
                    None,
                ),
                ("estimate, spin source raises", spin_fails, watch, HostDown),
                (
                    "estimate, truth test raises",
                    lambda: Quillon.Quillon_Percentage(u, initial, goal, max_loss, name, NoTruth()),
                    watch,
                    HostDown,
                ),
                (
                    "estimate, amount of the wrong kind",
                    lambda: Quillon.Quillon_Percentage(u, initial, "1", max_loss, name, True),
                    [u, initial, max_loss, name],
                    TypeError,
                ),
                (
                    "estimate, unknown keyword",
                    lambda: Quillon.Quillon_Percentage(
                        u, initial, goal, max_loss, name, already=True
                    ),
                    watch,
                    TypeError,
                ),
            ],
            calls=30,
        )

    def test_search_whose_host_fails(self):
        initial, goal, max_loss, name = fresh(100), fresh(1), fresh(50), "user" + str(7)
        self.rebind(Quillon.Rotora, "get_base_units", host_down)
        watch = [initial, goal, max_loss, name]
        self.check(
            [
                (
                    "search, host raises",
                    lambda: Quillon.Quillon_Optimal_Base_Unit(
                        "c", "t", "EUR", initial, goal, max_loss, name
                    ),
                    watch,
                    HostDown,
                ),
                (
                    "search, missing argument",
                    lambda: Quillon.Quillon_Optimal_Base_Unit(
                        "c", "t", "EUR", initial, goal, max_loss
                    ),
                    watch,
                    TypeError,
                ),
            ]
        )

    def test_live_run_settings_and_arguments(self):
        appdata = self.folder()
        settings = os.path.join(appdata, "Ludora_Roulette", "form_data.txt")
        environ = mock.patch.dict(os.environ, APPDATA=appdata)
        environ.start()
        self.addCleanup(environ.stop)
        os.makedirs(os.path.dirname(settings))
        form = {
            "option_menu_Tarv_before": "Tarv Dozens Before",
            "Tarv_first_dozen_bet_before": "1",
            "Tarv_second_dozen_bet_before": "3",
            "change_dozens_Tarv": "2",
            "option_menu_Tarv_after": "Tarv Columns After",
            "Tarv_first_column_bet_after": " 2",
            "mode": "Conservative",
        }
        unit, initial, goal, max_loss = fresh(1.5), fresh(100), fresh(10), fresh(50)
        record = ["Tarv Dozens Before", 1, 3, 2, "Tarv Dozens After", 1, 2, "Normal"]

        def run(saved, number=0, base_unit=unit):
            def call():
                if saved is None:
                    with contextlib.suppress(FileNotFoundError):
                        os.remove(settings)
                else:
                    with open(settings, "w") as f:
                        f.write(saved)
                # is_light raises: the run ends right after its settings.
                Quillon.Quillon_Strategy(
                    "c", "t", "EUR", base_unit, initial, goal, max_loss, number, "to", "v", False
                )

            return call

        watch = [unit, initial, goal, max_loss]
        self.check(
            [
                ("settings taken, then the host raises", run(json.dumps(form)), watch, HostDown),
                (
                    "settings record given, the host raises",
                    run(None, record),
                    watch + record,
                    HostDown,
                ),
                ("settings file missing", run(None), watch, FileNotFoundError),
                ("settings file not JSON", run("{"), watch, json.JSONDecodeError),
                ("settings not an object", run("[1]"), watch, AttributeError),
                (
                    "settings index not a number",
                    run(json.dumps(dict(form, Tarv_second_dozen_bet_before="x"))),
                    watch,
                    ValueError,
                ),
                (
                    "base unit of the wrong kind",
                    run(json.dumps(form), base_unit="1"),
                    watch[1:],
                    TypeError,
                ),
                (
                    "missing argument",
                    lambda: Quillon.Quillon_Strategy(
                        "c", "t", "EUR", unit, initial, goal, max_loss, record, "to", "v"
                    ),
                    watch + record,
                    TypeError,
                ),
            ],
            calls=1000,
            warm_up=300,
        )

    def test_reading_a_path_of_the_wrong_kind(self):
        self.check(
            [
                (
                    "read, path of the wrong kind",
                    lambda: Quillon.read_data_from_file(None),
                    [],
                    TypeError,
                )
            ]
        )
