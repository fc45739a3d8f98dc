"""The module's set-up: namespace, published functions, calling rules,
traceback entries, and import failures and retries."""

import datetime
import inspect
import os
import subprocess
import sys
import textwrap
import traceback

from tests.engine.fakes import EngineCase, Quillon, Rotora

FUNCTIONS = {
    "read_data_from_file": ["file_path"],
    "process_data": ["data"],
    "get_roulette_numbers": ["option", "first", "second"],
    "Quillon_Strategy": [
        "casino",
        "table",
        "currency",
        "base_unit",
        "initial_balance",
        "goal",
        "max_loss",
        "number",
        "to_addr",
        "version",
        "liveStats",
    ],
    "Quillon_Simulator": ["base_unit", "initial_balance", "goal", "max_loss"],
    "Quillon_Percentage": [
        "base_unit",
        "initial_balance",
        "goal",
        "max_loss",
        "username",
        "already_checked",
    ],
    "Quillon_Optimal_Base_Unit": [
        "casino",
        "table",
        "currency",
        "initial_balance",
        "goal",
        "max_loss",
        "username",
    ],
}


class Namespace(EngineCase):
    def test_bindings_then_functions_in_order(self):
        names = [n for n in vars(Quillon) if not n.startswith("__")]
        self.assertEqual(
            names,
            ["Rotora", "Live_Graph", "time", "datetime", "Percentages", "os", "json"]
            + list(FUNCTIONS),
        )
        self.assertIs(Quillon.datetime, datetime.datetime)
        self.assertIs(Quillon.os, os)

    def test_signatures(self):
        for name, params in FUNCTIONS.items():
            with self.subTest(name):
                function = getattr(Quillon, name)
                self.assertEqual(function.__module__, "Quillon")
                parameters = inspect.signature(function).parameters.values()
                self.assertEqual([p.name for p in parameters], params)
                kind = (
                    inspect.Parameter.POSITIONAL_ONLY
                    if len(params) == 1
                    else inspect.Parameter.POSITIONAL_OR_KEYWORD
                )
                self.assertTrue(all(p.kind == kind and p.default is p.empty for p in parameters))


class CallingRules(EngineCase):
    def test_rejected_calls_do_no_work(self):
        # No spin source, no host answer, no print: any work fails the case.
        self.patch(Rotora, "get_base_units", None)
        lines = self.printed()
        s, p, o = (
            Quillon.Quillon_Simulator,
            Quillon.Quillon_Percentage,
            Quillon.Quillon_Optimal_Base_Unit,
        )
        calls = [
            (s, (1, 100), {}, "missing required argument 'goal'"),
            (s, (1, 100, 10, 50, 5), {}, "takes 4 positional arguments but 5 were given"),
            (s, (1, 100, 10, 50), {"goal": 10}, "given by name"),
            (s, (1, 100, 10), {"base_unit": 1}, "given by name"),
            (p, (1, 100, 10, 50, None, False), {"extra": 1}, "unexpected keyword argument 'extra'"),
            (p, (1, 100, 10, 50, None), {}, "missing required argument 'already_checked'"),
            (o, ("c", "t", "EUR", 100, 10, 50), {}, "missing required argument 'username'"),
            (
                o,
                (),
                {
                    "casino": 1,
                    "table": 2,
                    "currency": 3,
                    "initial_balance": 4,
                    "goal": 5,
                    "max_loss": 6,
                    "username": 7,
                    "user": 8,
                },
                "unexpected keyword",
            ),
            (Quillon.get_roulette_numbers, ("Tarv Dozens Before", 1), {}, "'second'"),
            (
                Quillon.get_roulette_numbers,
                (),
                {"option": "x", "first": 1, "second": 2, 3: 4},
                "keywords must be strings",
            ),
        ]
        for function, args, kwargs, message in calls:
            with self.subTest(function=function.__name__, args=args, kwargs=kwargs):
                with self.assertRaisesRegex(TypeError, message):
                    function(*args, **kwargs)
        self.assertEqual(lines, [])

    def test_keywords_in_any_order(self):
        self.assertEqual(
            Quillon.Quillon_Percentage(
                already_checked=True,
                username=None,
                max_loss=1.5,
                goal=10,
                initial_balance=100,
                base_unit=1,
            ),
            0.0,
        )


class TracebackEntries(EngineCase):
    def entries(self, call, error):
        try:
            call()
        except error as caught:
            return [frame.name for frame in traceback.extract_tb(caught.__traceback__)][2:]
        self.fail("no error")

    def test_an_error_leaving_a_function_names_it(self):
        def offline(*args):
            raise ConnectionError

        cases = [
            (
                "read_data_from_file",
                lambda: Quillon.read_data_from_file("/nonexistent/x"),
                FileNotFoundError,
            ),
            ("process_data", lambda: Quillon.process_data(3), AttributeError),
            ("get_roulette_numbers", lambda: Quillon.get_roulette_numbers("x", 1, 2), ValueError),
            ("Quillon_Simulator", lambda: Quillon.Quillon_Simulator("1", 100, 10, 50), TypeError),
            ("Quillon_Percentage", lambda: Quillon.Quillon_Percentage(1, 2), TypeError),
        ]
        for name, call, error in cases:
            with self.subTest(name):
                self.assertEqual(self.entries(call, error)[0], "Quillon." + name)
        self.patch(Rotora, "get_base_units", offline)
        self.rebind("print", lambda *a: None)
        self.assertEqual(
            self.entries(
                lambda: Quillon.Quillon_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, None),
                ConnectionError,
            ),
            ["Quillon.Quillon_Optimal_Base_Unit", "offline"],
        )

    def test_native_calls_between_functions_keep_every_entry(self):
        self.patch(Rotora, "get_base_units", lambda *a: ["1"])
        self.rebind("print", lambda *a: None)
        # "1" <= 10 fails in the search itself.
        self.assertEqual(
            self.entries(
                lambda: Quillon.Quillon_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, None),
                TypeError,
            ),
            ["Quillon.Quillon_Optimal_Base_Unit"],
        )

        class Limit:  # admits every candidate, but is no amount
            def __ge__(self, other):
                return True

        self.patch(Rotora, "get_base_units", lambda *a: [1])
        self.assertEqual(
            self.entries(
                lambda: Quillon.Quillon_Optimal_Base_Unit("c", "t", "EUR", 100, 10, Limit(), None),
                TypeError,
            ),
            [
                "Quillon.Quillon_Optimal_Base_Unit",
                "Quillon.Quillon_Percentage",
                "Quillon.Quillon_Simulator",
            ],
        )


def run_python(code):
    """Runs `code` in a fresh interpreter on the test path; returns its output."""
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=60,
        env=dict(os.environ),
    )
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    return done.stdout


class Import(EngineCase):
    def test_second_import_is_the_same_module(self):
        out = run_python(
            """
            import importlib, sys
            import tests.engine.fakes
            import Quillon
            first = Quillon
            again = importlib.import_module("Quillon")
            print(first is again, first.Quillon_Simulator is again.Quillon_Simulator)
        """
        )
        self.assertEqual(out.split(), ["True", "True"])

    def test_missing_host_module_fails_the_import_and_a_retry_succeeds(self):
        for missing in ("Rotora", "Live_Graph", "Percentages"):
            with self.subTest(missing=missing):
                out = run_python(
                    f"""
                    import sys, types
                    for name in ("Rotora", "Live_Graph", "Percentages"):
                        sys.modules[name] = types.ModuleType(name)
                    present = sys.modules.pop("{missing}")
                    sys.modules["{missing}"] = None
                    try:
                        import Quillon
                    except ImportError as e:
                        print("failed", "{missing}" in str(e), "Quillon" in sys.modules)
                    sys.modules["{missing}"] = present
                    import Quillon
                    print("loaded", Quillon.{missing} is present,
                          [n for n in vars(Quillon) if n.startswith("Quillon_")])
                """
                )
                self.assertEqual(
                    out.splitlines(),
                    [
                        "failed True False",
                        "loaded True ['Quillon_Strategy', 'Quillon_Simulator', 'Quillon_Percentage', "  # noqa: E501
                        "'Quillon_Optimal_Base_Unit']",
                    ],
                )

    def test_import_prints_nothing(self):
        self.assertEqual(run_python("import tests.engine.fakes"), "")
