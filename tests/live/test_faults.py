"""A live run ended by faults: an error from any host, graph or clock
operation ends it at once with a traceback entry for the function and no
records, also while the last bet is read; an interrupt ends either busy
wait and the wait for that bet; and no run leaks."""

import functools
import itertools
import operator
import signal
import tracemalloc
import types
import unittest

import Quillon

from tests.live.doubles import DOZENS_1_3, AppData, LiveFixture
from tests.support.leaks import assert_no_leaks

RECORDS = ("save_balance", "save_data", "send_email")
# The host's operations a run calls while it plays, before its records.
DURING_PLAY = (
    "is_light",
    "mute",
    "speak_message",
    "max_bets",
    "can_I_bet",
    "bet_time_closed",
    "result_check",
    "optimize_bet_placement",
    "find_best_combination",
    "click_at_base_unit",
    "click_on_twelve",
    "click_at_double",
    "format_time",
)


class Boom(Exception):
    pass


def raised(run):
    """The exception `run` raises, traceback included."""
    try:
        run()
    except Exception as error:
        return error
    raise AssertionError("no exception")


def frames(error):
    tb = error.__traceback__
    names = []
    while tb is not None:
        names.append(tb.tb_frame.f_code.co_name)
        tb = tb.tb_next
    return names


class HostErrors(LiveFixture):
    # One run that makes every host call: the light on once, a window that
    # does not close once, both placement methods, a loss and a win.
    SCRIPT = dict(
        light=[True],
        closed=[False],
        results=[0, 5],
        plan=lambda stake: "Old way" if stake == 2 else ([1], [1]),
    )

    def play_script(self, fail=None, change=9999999):
        self.log.clear()
        self.host(fail=fail, **self.SCRIPT)
        record = list(DOZENS_1_3)
        record[3] = change
        self.play(record, goal=1, liveStats=True)

    def test_the_script_calls_everything(self):
        self.play_script()
        self.assertTrue(set(self.log.names()) >= {*DURING_PLAY, *RECORDS})

    def test_an_error_ends_the_run_there(self):
        cases = [(name, 1) for name in DURING_PLAY] + [
            ("can_I_bet", 3),
            ("result_check", 2),
            ("max_bets", 3),
            # in the end sequence the steps before have had their effect
            ("save_balance", 1),
            ("save_balance", 2),
            ("save_data", 1),
            ("send_email", 1),
        ]
        for name, call in cases:
            with self.subTest(operation=name, call=call):
                error = raised(lambda: self.play_script(fail=(name, call, Boom(name))))
                self.assertIsInstance(error, Boom)
                self.assertEqual(self.log[-1][0], name)
                self.assertEqual(self.rotora.counts[name], call)
                self.assertIn("Quillon.Quillon_Strategy", frames(error))
                done = [n for n in self.log.names() if n in RECORDS]
                expected = {
                    "save_balance": ["save_balance"] * (call - 1),
                    "save_data": ["save_balance"] * 2,
                    "send_email": ["save_balance"] * 2 + ["save_data"],
                }
                self.assertEqual(done, expected.get(name, []) + [name] * (name in RECORDS))
                self.assertNotIn("run", self.log.names())

    def test_an_error_while_the_last_bet_is_read(self):
        # The first pass bets and its window does not close; with the stake
        # off the balance the loss limit fails and the bet is read in the
        # passes that follow, each a call of the operations below.
        cases = [
            ("bet_time_closed", 2),
            ("bet_time_closed", 3),
            ("can_I_bet", 2),
            ("result_check", 1),
        ]
        for name, call in cases:
            with self.subTest(operation=name, call=call):
                self.log.clear()
                self.host(
                    results=[0],
                    closed=[False, False],
                    can_bet=[True, False],
                    fail=(name, call, Boom(name)),
                )
                error = raised(lambda: self.play(max_loss=2, liveStats=True))
                self.assertIsInstance(error, Boom)
                self.assertEqual(self.log[-1][0], name)
                self.assertIn("Quillon.Quillon_Strategy", frames(error))
                self.assertEqual(self.log.names().count("optimize_bet_placement"), 1)
                self.assertFalse(set(self.log.names()) & {*RECORDS, "run"})

    def test_graph_and_clock_errors(self):
        def boom(*args):
            raise Boom()

        def failing(owner, attribute):
            setattr(owner, attribute, boom)

        cases = [
            ("LiveGraph", lambda: failing(self.graphs, "LiveGraph")),
            ("print", lambda: setattr(Quillon, "print", boom)),
            ("update_graph", lambda: failing(self.graphs.LiveGraph, "update_graph")),
            ("keep_alive", lambda: failing(self.graphs.LiveGraph, "keep_alive")),
            ("run", lambda: failing(self.graphs.LiveGraph, "run")),
            ("sleep", lambda: failing(self.clock, "sleep")),
            ("time", lambda: failing(self.clock, "time")),
            ("now", lambda: failing(Quillon.datetime, "now")),
        ]
        for name, arrange in cases:
            with self.subTest(name):
                self.fresh()
                arrange()
                error = raised(lambda: self.play_script(change=1))
                self.assertIsInstance(error, Boom)
                self.assertIn("Quillon.Quillon_Strategy", frames(error))
                if name != "run":
                    self.assertFalse(set(self.log.names()) & set(RECORDS))

    def test_namespace_rebound_during_a_run(self):
        # each host call looks the module up again
        other = type(self.rotora)(self.log, results=[5])
        first = self.host(results=[])
        first.result_check = lambda casino, table, count: (setattr(Quillon, "Rotora", other) or 0)
        self.play(goal=1)
        self.assertEqual(len(other.log.of("save_data")), 1)
        self.assertEqual(other.counts.get("result_check"), 1)


class Interrupts(LiveFixture):
    """Both busy waits and the wait for the last bet's result answer a
    pending signal at every turn. The waits are driven by C callables, so no
    Python code runs that could notice the signal instead; the handler's
    exception must come straight out of the run, not out of a later call."""

    def setUp(self):
        super().setUp()
        self.old = signal.signal(signal.SIGALRM, self.on_alarm)
        self.addCleanup(signal.signal, signal.SIGALRM, self.old)
        self.addCleanup(signal.setitimer, signal.ITIMER_REAL, 0)

    @staticmethod
    def on_alarm(signum, frame):
        raise Boom("interrupted")

    def arm(self):
        signal.setitimer(signal.ITIMER_REAL, 0.2)

    def assert_interrupted_in_the_run(self, run):
        error = raised(run)
        self.assertIsInstance(error, Boom)
        self.assertEqual(frames(error)[-2:], ["Quillon.Quillon_Strategy", "on_alarm"])

    def test_settings_wait(self):
        appdata = AppData(self)
        appdata.write("")
        # next(nones, path): None for a long while, then the path itself
        Quillon.read_data_from_file = functools.partial(next, itertools.repeat(None, 10**8))

        def open_and_arm(*args):
            self.arm()  # the last Python code before the wait
            return open(*args)

        Quillon.open = open_and_arm
        self.assert_interrupted_in_the_run(lambda: self.play(0))

    def test_light_wait(self):
        host = self.host()
        # is_light(casino, table) is next(casino, table): true for a long
        # while, then the (false) table
        host.is_light = next
        host.speak_message = self.arm  # the second call is the last Python code
        self.assert_interrupted_in_the_run(
            lambda: Quillon.Quillon_Strategy(
                itertools.repeat(True, 10**8),
                "",
                "USD",
                1,
                100,
                0,
                50,
                list(DOZENS_1_3),
                "a@b.c",
                "v",
                False,
            )
        )

    def test_reading_the_last_bet(self):
        # The bet's window never closes, so the run waits for its result;
        # each pass is a call of a C callable, with no Python code between.
        host = self.host()
        host.bet_time_closed = operator.is_  # casino is table: never
        Quillon.time = types.SimpleNamespace(time=self.clock.time, sleep=abs)
        clicks = host.click_on_twelve

        def click_and_arm(casino, table, index):
            clicks(casino, table, index)
            if index == 3:
                self.arm()  # the second target's click is the last Python code

        host.click_on_twelve = click_and_arm
        self.assert_interrupted_in_the_run(lambda: self.play(max_loss=2))
        self.assertFalse(set(self.log.names()) & set(RECORDS))


class Leaks(LiveFixture):
    def test_runs_ended_every_way_leave_nothing_behind(self):
        casino, table, currency = "Casino-%d" % 7, object(), object()
        unit, initial, goal, max_loss = float("1.5"), float("300.25"), float("30.5"), 250
        to_addr, version = object(), object()
        record = ["Tarv Dozens Before", 1, 3, 2, "Tarv Columns After", 2, 3, "Conservative"]
        arguments = (
            casino,
            table,
            currency,
            unit,
            initial,
            goal,
            max_loss,
            record,
            to_addr,
            version,
        )
        turn = itertools.count()

        def one_run():
            i = next(turn)
            # in turn: a whole run, one ended in a bet, one ended at the end,
            # and the planned method, with and without the graph
            fail = {1: ("click_on_column", 2, Boom()), 2: ("send_email", 1, Boom())}.get(i % 4)
            self.log.clear()
            self.graphs.graphs.clear()
            self.host(
                results=[(i * 7 + k * 11) % 37 for k in range(30)],
                fail=fail,
                light=[True],
                plan=(lambda s: ([1, 0], [0, 2])) if i % 2 else "Old way",
            )
            try:
                Quillon.Quillon_Strategy(*arguments, i % 3 == 0)
            except Boom:
                pass
            self.log.clear()
            self.graphs.graphs.clear()

        # A run makes thousands of objects, and the runtime's free lists keep
        # filling for the first thousand runs or so; only then are the block
        # count and the traced memory steady enough to show a leak. Tracing
        # starts before, so that memory taken then and given back later is
        # accounted for.
        if not tracemalloc.is_tracing():
            tracemalloc.start()
            self.addCleanup(tracemalloc.stop)
        for _ in range(1500):
            one_run()
        assert_no_leaks(self, one_run, watch=arguments + tuple(record), calls=500)


if __name__ == "__main__":
    unittest.main()
