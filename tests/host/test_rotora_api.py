"""The Rotora module as the engine sees it: names, argument lists,
answers, the call record and the default session."""

import os
import tempfile
import unittest
from unittest import mock

import Rotora
from standin import session as session_module
from tests.host.support import CASINO, CURRENCY, TABLE, VERSION, SessionCase

# The argument lists the engine calls with, by position.
SIGNATURES = {
    "is_light": "casino, table",
    "mute": "casino, table",
    "speak_message": "",
    "max_bets": "casino, table",
    "can_I_bet": "casino, table",
    "bet_time_closed": "casino, table",
    "result_check": "casino, table, count",
    "optimize_bet_placement": "casino, table, currency, targets, stake, version",
    "find_best_combination": "casino, table, currency, target_stake, version",
    "click_at_base_unit": "casino, table, currency, chip, balance, initial_balance, version",
    "click_on_twelve": "casino, table, index",
    "click_on_column": "casino, table, index",
    "click_at_double": "casino, table, initial_balance, version",
    "format_time": "seconds",
    "save_balance": "values",
    "save_data": "row",
    "send_email": "casino, table, to_addr, result, currency, base_unit, initial_balance, "
    "balance, goal, total_time, strategy_name, from_addr='rotora@localhost'",
    "get_base_units": "casino, table, currency",
}


def parameters(function):
    """The parameter list as written in the def line."""
    code = function.__code__
    names = list(code.co_varnames[: code.co_argcount])
    defaults = function.__defaults__ or ()
    for i, value in enumerate(defaults, len(names) - len(defaults)):
        names[i] += f"={value!r}"
    return f"({', '.join(names)})"


class ModuleTest(SessionCase):
    def test_operations_take_the_engines_arguments(self):
        for name, params in SIGNATURES.items():
            with self.subTest(name):
                self.assertEqual(parameters(getattr(Rotora, name)), f"({params})")

    def test_max_bets_position_five_is_the_table_maximum(self):
        for table_max in (1000, 250, 0.5):
            with self.subTest(table_max=table_max):
                self.configure(table_max=table_max)
                maxima = Rotora.max_bets(CASINO, TABLE)
                self.assertGreaterEqual(len(maxima), 6)
                self.assertEqual(maxima[5], table_max)

    def test_base_units_are_the_chips(self):
        self.assertEqual(
            Rotora.get_base_units(CASINO, TABLE, CURRENCY), [0.1, 0.2, 0.5, 1, 2, 5, 10, 25]
        )
        self.configure(chips=[1, 5, 25, 100])
        units = Rotora.get_base_units(CASINO, TABLE, CURRENCY)
        self.assertEqual(units, [1, 5, 25, 100])
        units.append(7)  # the caller's copy, not the table's chips
        self.assertEqual(Rotora.get_base_units(CASINO, TABLE, CURRENCY), [1, 5, 25, 100])

    def test_chips_that_are_not_whole_cents_are_refused(self):
        for chips in ([0.125], [0], [-1], [1, 0.001]):
            with self.subTest(chips=chips):
                with self.assertRaises(ValueError):
                    self.configure(chips=chips)

    def test_calls_are_recorded_as_they_were_made(self):
        spins = [0]
        Rotora.is_light(CASINO, TABLE)
        Rotora.save_balance(spins)
        spins.append(1)  # the engine's list grows after the call
        Rotora.send_email(
            CASINO,
            TABLE,
            "a@b.c",
            "Won",
            CURRENCY,
            1,
            100,
            110.0,
            10,
            "00:00:01",
            "Quillon",
            from_addr="q@x.y",
        )
        Rotora.click_at_double(CASINO, TABLE, 100, VERSION)
        self.assertEqual(
            self.session.calls,
            [
                ("is_light", (CASINO, TABLE)),
                ("save_balance", ([0],)),
                (
                    "send_email",
                    (
                        CASINO,
                        TABLE,
                        "a@b.c",
                        "Won",
                        CURRENCY,
                        1,
                        100,
                        110.0,
                        10,
                        "00:00:01",
                        "Quillon",
                        "q@x.y",
                    ),
                ),
                ("click_at_double", (CASINO, TABLE, 100, VERSION)),
            ],
        )
        self.assertEqual(self.session.calls_named("save_balance"), [([0],)])

    def test_mute_and_spoken_messages_are_logged(self):
        Rotora.mute(CASINO, TABLE)
        Rotora.speak_message()
        with open(self.session.log_path, encoding="utf-8") as f:
            log = f.read()
        self.assertIn("muted", log)
        self.assertIn("spoken", log)
        self.assertEqual(self.session.errors, [])

    def test_configure_installs_and_returns_the_session(self):
        first = self.session
        second = self.configure(method="old")
        self.assertIsNot(first, second)
        self.assertIs(Rotora.current(), second)
        self.assertIs(Rotora.install(first), first)
        self.assertIs(Rotora.current(), first)


class DefaultSessionTest(unittest.TestCase):
    def test_works_without_configure(self):
        previous = session_module.installed()
        self.addCleanup(session_module.install, previous)
        with tempfile.TemporaryDirectory() as out:
            session_module.install(None)
            with mock.patch.dict(os.environ, {"ROTORA_OUT": out}):
                self.assertFalse(Rotora.is_light(CASINO, TABLE))
                self.assertTrue(Rotora.can_I_bet(CASINO, TABLE))
                Rotora.save_data(["row"])
            session = Rotora.current()
            session.finish()
            self.assertEqual(session.out_dir, os.path.abspath(out))
            self.assertTrue(os.path.exists(os.path.join(out, "data", "summary.csv")))
            self.assertEqual(len(session.calls), 3)


if __name__ == "__main__":
    unittest.main()
