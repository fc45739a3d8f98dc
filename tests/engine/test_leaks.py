"""No function leaks a reference or memory, on success or on any error path."""

import decimal
import itertools
import json
import os
import tempfile

from tests.engine.fakes import EngineCase, Percentages, Quillon, Rotora, builtin_round
from tests.support.leaks import assert_no_leaks


def fresh(value):
    """A number object of our own: small ints and interned texts are immortal,
    so their reference counts would show nothing."""
    return float(str(value))


class Leaks(EngineCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.path = os.path.join(folder.name, "form_data.txt")
        self.empty = os.path.join(folder.name, "empty.txt")
        self.bad = os.path.join(folder.name, "bad.txt")
        for path, text in ((self.path, json.dumps({"mode": "x", "change_dozens_Tarv": "3"})),
                           (self.empty, ""), (self.bad, "{")):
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

        self.check([
            ("read filled", lambda: Quillon.read_data_from_file(self.path), [self.path], None),
            ("read empty", lambda: Quillon.read_data_from_file(self.empty), [self.empty], None),
            ("read missing", lambda: Quillon.read_data_from_file(self.path + "x"), [],
             FileNotFoundError),
            ("read bad json", lambda: Quillon.read_data_from_file(self.bad), [self.bad],
             json.JSONDecodeError),
            ("read, close fails", chained_close_error, [], OSError),
            ("process", lambda: Quillon.process_data(form), [form], None),
            ("process non-mapping", lambda: Quillon.process_data([form]), [form], AttributeError),
            ("numbers", lambda: Quillon.get_roulette_numbers(option, first, 3), [option, first],
             None),
            ("numbers, bad option", lambda: Quillon.get_roulette_numbers("x", first, 2), [first],
             ValueError),
            ("numbers, failing index", lambda: Quillon.get_roulette_numbers(option, bad, 2),
             [bad], ArithmeticError),
            ("numbers, bad keyword", lambda: Quillon.get_roulette_numbers(option, first, third=1),
             [option, first], TypeError),
        ])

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

        self.check([
            ("native", lambda: Quillon.Quillon_Simulator(*amounts), amounts, None),
            ("decimal", lambda: Quillon.Quillon_Simulator(*d), d, None),
            ("round rebound mid-run", round_rebound_mid_run, amounts, None),
            ("spin fails", spin_fails, amounts, LookupError),
            ("bad amount", lambda: Quillon.Quillon_Simulator(u, initial, "10", max_loss),
             [u, initial, max_loss], TypeError),
            ("missing argument", lambda: Quillon.Quillon_Simulator(u, initial, goal), [u],
             TypeError),
        ], calls=300)

    def test_evaluations(self):
        # A max loss below the first stake: 10000 runs without spins.
        u, initial, goal, max_loss = fresh(1), fresh(100), fresh(10), fresh(1.5)
        args = [u, initial, goal, max_loss]
        name = "user" + str(7)

        candidates = [fresh(0.5), fresh(1), fresh(2)]
        answers = {"list": lambda: candidates, "empty": lambda: [],
                   "one-pass": lambda: (c for c in candidates)}
        self.patch(Rotora, "get_base_units", lambda *a: answers[self.answer]())
        self.rebind("print", lambda *a: None)

        def search(answer):
            def call():
                self.answer = answer
                return Quillon.Quillon_Optimal_Base_Unit("c", "t", "EUR", initial, goal,
                                                         max_loss, name)
            return call

        watch = candidates + [initial, goal, max_loss, name]
        self.check([
            ("search", search("list"), watch, None),
            ("search, no candidates", search("empty"), watch, ValueError),
            ("search, one-pass candidates", search("one-pass"), watch, TypeError),
        ], calls=300)
