"""Whole live runs on a scripted table: every host call, pause and graph
call in order, with its arguments; the start-up wait; the stop test; the
last bet read before the run ends."""

import unittest

import Quillon

from tests.live.doubles import LiveFixture

C, T = "Casino", "T1"
DOZEN_1 = 5


def records(spins, balances, row, email):
    return [
        ("save_balance", spins),
        ("save_balance", balances),
        ("save_data", ["05/03/2024", C, "Quillon"] + row),
        ("send_email", C, T, "me@example.org", *email, {"from_addr": "quillon@localhost"}),
    ]


def old_way_bet(stake, target_stake, balance, initial):
    return [
        ("can_I_bet", C, T),
        ("optimize_bet_placement", C, T, "USD", 2, stake, "v2"),
        ("find_best_combination", C, T, "USD", target_stake, "v2"),
        ("click_at_base_unit", C, T, "USD", target_stake, balance, initial, "v2"),
        ("click_on_twelve", C, T, 1),
        ("sleep", 0.05),
        ("click_on_twelve", C, T, 3),
        ("sleep", 0.05),
    ]


READ = [("sleep", 1), ("bet_time_closed", C, T), ("can_I_bet", C, T), ("result_check", C, T, 1)]


class WholeRuns(LiveFixture):
    def test_one_winning_bet_reaches_the_goal(self):
        self.host(results=[5])
        self.assertIsNone(self.play(goal=1))
        self.assertEqual(
            self.log,
            [
                ("is_light", C, T),
                ("max_bets", C, T),
                *old_way_bet(2, 1.0, 100, 100),
                *READ,
                # the goal test fails first: max_bets is not asked again
                ("format_time", 1),
                *records(
                    [0, 1],
                    [100, 101.0],
                    [1, 100, 1, 101.0, "Won", "T+1"],
                    ["Won", "USD", 1, 100, 101.0, 1, "T+1", "Quillon"],
                ),
            ],
        )

    def test_light_graph_planned_bet_and_a_loss(self):
        self.host(results=[0], light=[True, True], plan=lambda stake: ([0.5, 0], [0, 1]))
        self.play(initial_balance=10, goal=5, max_loss=4, liveStats=True)
        self.assertEqual(
            self.log,
            [
                ("is_light", C, T),
                ("mute", C, T),
                ("speak_message",),
                ("sleep", 7),
                ("speak_message",),
                ("is_light", C, T),
                ("is_light", C, T),
                ("LiveGraph", "Live Stats", "Quillon", "assets/Rotora_logo.ico", 10),
                ("update_graph", "Quillon", [0], [10], 0),
                ("keep_alive",),
                ("max_bets", C, T),
                ("can_I_bet", C, T),
                ("update_graph", "Quillon", [0], [10], 2),
                ("keep_alive",),
                ("optimize_bet_placement", C, T, "USD", 2, 2, "v2"),
                ("optimize_bet_placement", C, T, "USD", 2, 2, "v2"),
                ("click_at_base_unit", C, T, "USD", 0.5, 10, 10, "v2"),
                ("click_on_twelve", C, T, 1),
                ("sleep", 0.05),
                ("click_on_twelve", C, T, 3),
                ("sleep", 0.05),
                ("click_at_double", C, T, 10, "v2"),
                ("sleep", 0.2),
                *READ,
                # 8 < (10 - 4) + 6: the loss limit ends the run
                ("update_graph", "Quillon", [0, 1], [10, 8], 6),
                ("keep_alive",),
                ("format_time", 8),
                *records(
                    [0, 1],
                    [10, 8],
                    [1, 10, 5, 8, "Lost", "T+8"],
                    ["Lost", "USD", 1, 10, 8, 5, "T+8", "Quillon"],
                ),
                ("run",),
            ],
        )

    def test_closed_windows_and_a_bet_placed_twice(self):
        # pass 1: no bet, window not closed; pass 2: bet, then no result;
        # pass 3: the same stake again, then the result.
        self.host(results=[0], can_bet=[False, True, False, True, True], closed=[False])
        self.play(max_loss=6)
        self.assertEqual(
            self.log,
            [
                ("is_light", C, T),
                ("max_bets", C, T),
                ("can_I_bet", C, T),
                ("sleep", 1),
                ("bet_time_closed", C, T),
                ("max_bets", C, T),
                *old_way_bet(2, 1.0, 100, 100),
                ("sleep", 1),
                ("bet_time_closed", C, T),
                ("can_I_bet", C, T),
                ("max_bets", C, T),
                *old_way_bet(2, 1.0, 98, 100),
                *READ,
                ("format_time", 3),
                *records(
                    [0, 0, 1],
                    [100, 98, 96],
                    [1, 100, 10, 96, "Lost", "T+3"],
                    ["Lost", "USD", 1, 100, 96, 10, "T+3", "Quillon"],
                ),
            ],
        )


class StartupWait(LiveFixture):
    def test_mute_once_speak_twice_then_ask_silently(self):
        for answers in ([], [True], [True] * 5):
            with self.subTest(light=answers):
                self.log.clear()
                self.host(light=list(answers))
                self.play(goal=0)
                names = self.log.names()
                wait = names[: names.index("format_time")]
                expected = ["is_light"]
                if answers:
                    expected = ["is_light", "mute", "speak_message", "sleep", "speak_message"] + [
                        "is_light"
                    ] * len(answers)
                self.assertEqual(wait, expected)


class StopTest(LiveFixture):
    CASES = [
        # name, run arguments, table maximum, bets placed
        ("goal of 0", dict(goal=0), 1000, 0),
        ("loss limit below the first stake", dict(max_loss=1), 1000, 0),
        ("loss limit exactly the first stake", dict(max_loss=2), 1000, 1),
        ("table maximum below the stake", dict(), 1.99, 0),
        ("table maximum equal to the stake", dict(), 2, 1),
        # the stop test compares the unrounded stake with the limit:
        # 2 * 0.005 = 0.01 fits a limit of 0.01 exactly
        (
            "unrounded stake against the loss limit",
            dict(base_unit=0.005, initial_balance=10.0, max_loss=0.01),
            1000,
            1,
        ),
    ]

    def test_when_the_first_bet_is_placed(self):
        for name, kwargs, table_max, bets in self.CASES:
            with self.subTest(name):
                self.log.clear()
                self.host(results=[0], table_max=table_max)
                kwargs = dict(kwargs)
                kwargs.setdefault("max_loss", 50)
                self.play(**kwargs)
                self.assertEqual(len(self.log.of("optimize_bet_placement")), bets)

    def test_table_maximum_is_asked_anew_at_every_test(self):
        self.host(results=[0, 0, 0], table_max=10)
        self.play()
        names = self.log.names()
        end = names.index("format_time")
        # stakes 2, 6 and 10 fit, 14 does not; then once more for the outcome
        self.assertEqual(names[:end].count("max_bets"), 5)
        self.assertEqual(names[end - 1], "max_bets")
        self.assertEqual(len(self.log.of("result_check")), 3)


class LastBet(LiveFixture):
    """A stop test that fails while a bet is on the table (placed, its result
    not read yet) does not end the run: passes without the bet step and
    without the test read and settle that bet, and then the test decides."""

    # The bet is placed in the first pass, whose window does not close, so
    # the test after it sees the balance without the stake.
    CASES = [
        # name, run arguments, script -> stakes placed, spins and balances
        # recorded, outcome, max_bets and can_I_bet asks
        (
            "loss limit, the bet wins and the run goes on",
            dict(max_loss=2),
            dict(results=[DOZEN_1, 0]),
            [2, 2],
            [0, 1, 2],
            [100, 101.0, 99.0],
            "Lost",
            2,
            4,
        ),
        (
            "loss limit, the bet wins the goal",
            dict(max_loss=2, goal=1),
            dict(results=[DOZEN_1]),
            [2],
            [0, 1],
            [100, 101.0],
            "Won",
            1,
            2,
        ),
        (
            "loss limit, the bet loses",
            dict(max_loss=2),
            dict(results=[0]),
            [2],
            [0, 1],
            [100, 98],
            "Lost",
            1,
            2,
        ),
        # the table maximum drops to 1 in the test after the bet
        (
            "table maximum, the bet wins and the run goes on",
            dict(),
            dict(maxima=[1000, 1], results=[DOZEN_1, 0]),
            [2, 2],
            [0, 1, 2],
            [100, 101.0, 99.0],
            "Table Limit",
            5,
            4,
        ),
        (
            "table maximum, the bet wins and the maximum stays low",
            dict(),
            dict(maxima=[1000, 1, 1, 1], results=[DOZEN_1]),
            [2],
            [0, 1],
            [100, 101.0],
            "Tied",
            4,
            2,
        ),
        (
            "table maximum, the bet loses",
            dict(),
            dict(maxima=[1000, 1], results=[0]),
            [2],
            [0, 1],
            [100, 98],
            "Table Limit",
            4,
            2,
        ),
    ]

    def test_cases(self):
        for name, kwargs, script, stakes, spins, balances, outcome, maxima, asks in self.CASES:
            with self.subTest(name):
                self.log.clear()
                self.host(closed=[False], **script)
                self.play(**kwargs)
                self.assertEqual(self.stakes(), stakes)
                self.assertEqual(self.balance_records(), (spins, balances))
                self.assertEqual(self.log.of("save_data")[0][0][7], outcome)
                # every bet read, and no result scripted left over
                self.assertEqual(len(self.log.of("result_check")), len(stakes))
                self.assertEqual(self.rotora.results, [])
                names = self.log.names()
                self.assertEqual(names.count("max_bets"), maxima)
                self.assertEqual(names.count("can_I_bet"), asks)

    def test_passes_that_end_early_while_the_bet_is_read(self):
        cases = [
            # name, window answers after the first pass, can_I_bet answers
            # -> the passes before the one that reads the result
            ("read at once", [], [], []),
            ("ends at step 3", [False], [], [("sleep", 1), ("bet_time_closed", C, T)]),
            (
                "ends at step 4",
                [True],
                [True, False],
                [("sleep", 1), ("bet_time_closed", C, T), ("can_I_bet", C, T)],
            ),
            (
                "ends at step 3, then at step 4",
                [False, True],
                [True, False],
                [
                    ("sleep", 1),
                    ("bet_time_closed", C, T),
                    ("sleep", 1),
                    ("bet_time_closed", C, T),
                    ("can_I_bet", C, T),
                ],
            ),
        ]
        for name, closed, can_bet, early in cases:
            with self.subTest(name):
                self.log.clear()
                self.host(results=[0], closed=[False] + closed, can_bet=can_bet)
                self.play(max_loss=2)
                seconds = 2 + early.count(("sleep", 1))
                self.assertEqual(
                    self.log,
                    [
                        ("is_light", C, T),
                        ("max_bets", C, T),
                        *old_way_bet(2, 1.0, 100, 100),
                        ("sleep", 1),
                        ("bet_time_closed", C, T),
                        # 98 < (100 - 2) + 2 with the bet in play: neither the
                        # table maximum nor a new bet is asked for
                        *early,
                        *READ,
                        ("format_time", seconds),
                        *records(
                            [0, 1],
                            [100, 98],
                            [1, 100, 10, 98, "Lost", "T+%d" % seconds],
                            ["Lost", "USD", 1, 100, 98, 10, "T+%d" % seconds, "Quillon"],
                        ),
                    ],
                )


class ArgumentRules(LiveFixture):
    ARGS = (
        "Casino",
        "T1",
        "USD",
        1,
        100,
        0,
        50,
        ["Tarv Dozens Before", 1, 3, 9999999, "Tarv Dozens After", 1, 3, ""],
        "me@example.org",
        "v2",
        False,
    )
    # Not NAMES: that is the fixture's list of names to put back.
    PARAMETERS = (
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
    )

    def test_by_keyword(self):
        keywords = dict(zip(self.PARAMETERS[3:], self.ARGS[3:]))
        Quillon.Quillon_Strategy(*self.ARGS[:3], **keywords)
        self.assertEqual(self.log.of("save_data")[0][0][7], "Won")

    def test_rejected_before_any_host_call(self):
        calls = [
            (self.ARGS[:10], {}),
            (self.ARGS, {"extra": 1}),
            (self.ARGS, {"casino": "again"}),
            (self.ARGS + (1,), {}),
        ]
        for args, kwargs in calls:
            with self.subTest(kwargs=kwargs, count=len(args)):
                with self.assertRaises(TypeError) as caught:
                    Quillon.Quillon_Strategy(*args, **kwargs)
                self.assertIn("Quillon_Strategy", str(caught.exception))
        self.assertEqual(self.log, [])


if __name__ == "__main__":
    unittest.main()
