"""No published function keeps a reference or memory, on the paths the
function suites leave to this one.

tests/engine/test_leaks.py holds the settings functions, the simulator and
the search; tests/live/test_faults.py whole live runs, ended normally and by
a failing host operation. Here: the estimate, the search's failing host, the
live run's settings step and argument checks, the installer's operations and
its import-time run, each on success and on every way it fails (a host
operation raising, arguments of the wrong kind, a bad settings file, a
missing UI file).
"""

import contextlib
import json
import os
import shutil
import sys
import tempfile
import tracemalloc
import types
import unittest
from unittest import mock

import Quillon

from tests.installer.support import SAMPLE_WEB, installer, load, place_module
from tests.support.leaks import assert_no_leaks


def fresh(value):
    """A number object of our own: small ints and interned texts are immortal,
    so their reference counts would show nothing."""
    return float(str(value))


class HostDown(Exception):
    """What a failing host operation raises."""


def host_down(*args):
    raise HostDown


@contextlib.contextmanager
def quiet():
    # Kept output would grow with every call and read as a leak.
    with mock.patch("builtins.print", lambda *args, **kwargs: None):
        yield


class Case(unittest.TestCase):
    def rebind(self, owner, name, value):
        old = vars(owner).get(name)
        setattr(owner, name, value)
        self.addCleanup(setattr, owner, name, old)

    def folder(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        return folder.name

    def check(self, cases, calls=300, warm_up=0):
        """warm_up: calls made first, for the runtime's caches (file I/O,
        the import system) that take longer to settle than the leak check
        waits. Memory is traced from before them, so that what they take
        and later give back is counted both ways."""
        tracing = not tracemalloc.is_tracing() and sys.getallocatedblocks() > 0
        if tracing:
            tracemalloc.start()
            self.addCleanup(tracemalloc.stop)
        for label, call, watch, raises in cases:
            with self.subTest(label), quiet():
                for _ in range(warm_up):
                    try:
                        call()
                    except Exception:
                        pass
                assert_no_leaks(self, call, watch=watch, raises=raises, calls=calls, label=label)


class Engine(Case):
    def setUp(self):
        self.rebind(Quillon, "Percentages", types.SimpleNamespace(spin_wheel=lambda: 5))
        self.rebind(Quillon, "Rotora", types.SimpleNamespace(
            get_base_units=lambda casino, table, currency: [fresh(1), fresh(2)],
            is_light=host_down))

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
        self.check([
            ("estimate", lambda: Quillon.Quillon_Percentage(u, initial, goal, max_loss, name,
                                                            True), watch, None),
            ("estimate, announced", lambda: Quillon.Quillon_Percentage(
                u, initial, goal, max_loss, name, 0), watch, None),
            ("estimate, spin source raises", spin_fails, watch, HostDown),
            ("estimate, truth test raises", lambda: Quillon.Quillon_Percentage(
                u, initial, goal, max_loss, name, NoTruth()), watch, HostDown),
            ("estimate, amount of the wrong kind", lambda: Quillon.Quillon_Percentage(
                u, initial, "1", max_loss, name, True), [u, initial, max_loss, name], TypeError),
            ("estimate, unknown keyword", lambda: Quillon.Quillon_Percentage(
                u, initial, goal, max_loss, name, already=True), watch, TypeError),
        ], calls=30)

    def test_search_whose_host_fails(self):
        initial, goal, max_loss, name = fresh(100), fresh(1), fresh(50), "user" + str(7)
        self.rebind(Quillon.Rotora, "get_base_units", host_down)
        watch = [initial, goal, max_loss, name]
        self.check([
            ("search, host raises", lambda: Quillon.Quillon_Optimal_Base_Unit(
                "c", "t", "EUR", initial, goal, max_loss, name), watch, HostDown),
            ("search, missing argument", lambda: Quillon.Quillon_Optimal_Base_Unit(
                "c", "t", "EUR", initial, goal, max_loss), watch, TypeError),
        ])

    def test_live_run_settings_and_arguments(self):
        appdata = self.folder()
        settings = os.path.join(appdata, "Ludora_Roulette", "form_data.txt")
        environ = mock.patch.dict(os.environ, APPDATA=appdata)
        environ.start()
        self.addCleanup(environ.stop)
        os.makedirs(os.path.dirname(settings))
        form = {"option_menu_Tarv_before": "Tarv Dozens Before",
                "Tarv_first_dozen_bet_before": "1", "Tarv_second_dozen_bet_before": "3",
                "change_dozens_Tarv": "2", "option_menu_Tarv_after": "Tarv Columns After",
                "Tarv_first_column_bet_after": " 2", "mode": "Conservative"}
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
                Quillon.Quillon_Strategy("c", "t", "EUR", base_unit, initial, goal, max_loss,
                                         number, "to", "v", False)
            return call

        watch = [unit, initial, goal, max_loss]
        self.check([
            ("settings taken, then the host raises", run(json.dumps(form)), watch, HostDown),
            ("settings record given, the host raises", run(None, record), watch + record,
             HostDown),
            ("settings file missing", run(None), watch, FileNotFoundError),
            ("settings file not JSON", run("{"), watch, json.JSONDecodeError),
            ("settings not an object", run("[1]"), watch, AttributeError),
            ("settings index not a number", run(json.dumps(dict(
                form, Tarv_second_dozen_bet_before="x"))), watch, ValueError),
            ("base unit of the wrong kind", run(json.dumps(form), base_unit="1"),
             watch[1:], TypeError),
            ("missing argument", lambda: Quillon.Quillon_Strategy(
                "c", "t", "EUR", unit, initial, goal, max_loss, record, "to", "v"),
             watch + record, TypeError),
        ], calls=1000, warm_up=300)

    def test_reading_a_path_of_the_wrong_kind(self):
        self.check([("read, path of the wrong kind",
                     lambda: Quillon.read_data_from_file(None), [], TypeError)])


class Installer(Case):
    def setUp(self):
        self.module = installer()
        self.ui = self.folder()

    def sample(self, name):
        path = os.path.join(self.ui, name)
        shutil.copy(os.path.join(SAMPLE_WEB, name), path)
        return path

    def test_insertions(self):
        page = self.sample("index.html")
        missing = os.path.join(self.ui, "absent.html")
        block = "<p>" + "x" * 7 + "</p>\n"
        for name in ("add_code_after_line", "add_code_after_two_lines",
                     "add_code_after_three_lines"):
            insert = getattr(self.module, name)
            with open(page) as f:
                original = f.read()

            def anchored():
                insert(page, block, "<body")
                # Back to the sample, or every call would read a longer file.
                with open(page, "w") as f:
                    f.write(original)

            self.check([
                (f"{name}", anchored, [page, block], None),
                (f"{name}, anchor not found", lambda: insert(page, block, "no such line"),
                 [page, block], None),
                (f"{name}, missing UI file", lambda: insert(missing, block, "<body"),
                 [missing, block], None),
                (f"{name}, anchor of the wrong kind", lambda: insert(page, block, 7),
                 [page, block], None),
                (f"{name}, missing argument", lambda: insert(page, block), [page, block],
                 TypeError),
            ])

    def test_removals(self):
        page, script = self.sample("index.html"), self.sample("scripts.js")
        missing = os.path.join(self.ui, "absent.js")
        markers = ["no marker " + str(7)]
        for name, path in (("delete_blocks_from_html_file", page),
                           ("delete_blocks_from_js_file", script)):
            remove = getattr(self.module, name)
            self.check([
                (f"{name}", lambda: remove(path, markers), [path, markers], None),
                (f"{name}, missing UI file", lambda: remove(missing, markers),
                 [missing, markers], FileNotFoundError),
                (f"{name}, markers of the wrong kind", lambda: remove(path, 7), [path],
                 TypeError),
                (f"{name}, unknown keyword", lambda: remove(path, markers=markers),
                 [path, markers], TypeError),
            ])

    def test_import_time_run(self):
        module_file = place_module(self.folder())
        with_ui, without_ui = self.ui, self.folder()
        self.sample("index.html")
        self.sample("scripts.js")

        def run():
            load(module_file)

        for label, folder in (("import-time run", with_ui),
                              ("import-time run, missing UI files", without_ui)):
            # The first run puts every block in; later ones find them there.
            with mock.patch.object(sys, "_MEIPASS", folder, create=True):
                self.check([(label, run, [folder], None)], calls=1000, warm_up=3000)


if __name__ == "__main__":
    unittest.main()
