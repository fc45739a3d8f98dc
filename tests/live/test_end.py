"""How a live run ends: the outcome, the two balance records, the summary
row, the e-mail report and the live graph, with the runtime's number kinds."""

import os
import unittest
from unittest import mock

from tests.live.doubles import LiveFixture

DOZEN_1 = 5


class Outcome(LiveFixture):
    CASES = [
        # name, run arguments, table maximum, results -> outcome, max_bets
        # asked for the outcome
        ("goal of 0", dict(goal=0), 1000, [], "Won", False),
        ("goal met exactly", dict(goal=1), 1000, [0, DOZEN_1], "Won", False),
        ("loss limit", dict(max_loss=6), 1000, [0], "Lost", False),
        # never lost while the balance is where it started
        ("no bet, half the stake within the maximum", dict(max_loss=1), 1000, [], "Tied", True),
        (
            "no bet, half the stake above the maximum",
            dict(max_loss=1),
            0.5,
            [],
            "Table Limit",
            True,
        ),
        # the whole stake stops the run, half of it decides the outcome
        ("whole stake above the maximum, half within", dict(), 1.5, [], "Tied", True),
        ("half the stake above the maximum", dict(), 2.5, [0], "Table Limit", True),
        # the loss rule compares with the rounded stake: after a win and a
        # loss the stake is 2.2 + 4.4 = 6.6000000000000005, which stops the
        # run (18.9 < 12.3 + 6.6000000000000005) but 18.9 < 12.3 + 6.6 does
        # not hold, so the run is not lost
        (
            "rounded stake in the loss rule",
            dict(base_unit=1.1, initial_balance=20.0, max_loss=7.7),
            1000,
            [DOZEN_1, 0, 0],
            "Tied",
            True,
        ),
    ]

    def test_cases(self):
        for name, kwargs, table_max, results, outcome, asked in self.CASES:
            with self.subTest(name):
                self.log.clear()
                self.host(results=results, table_max=table_max)
                self.play(**kwargs)
                row = self.log.of("save_data")[0][0]
                self.assertEqual(row[7], outcome)
                names = self.log.names()
                end = names.index("format_time")
                self.assertEqual(names[end - 1] == "max_bets", asked)

    def test_ended_by_the_table_answer_in_the_outcome_ask(self):
        self.host(results=[])
        self.rotora.max_bets = lambda casino, table: [1, 2, 3, 4, 5]
        with self.assertRaises(IndexError):
            self.play(max_loss=1)
        self.assertEqual(self.log.of("save_balance"), [])


class Records(LiveFixture):
    def test_integer_amounts_until_the_first_payout(self):
        self.host(results=[0, DOZEN_1])
        self.play(goal=1)
        spins, balances = self.balance_records()
        self.assertEqual(spins, [0, 1, 2])
        self.assertEqual([(b, type(b)) for b in balances], [(100, int), (98, int), (101.0, float)])
        row = self.log.of("save_data")[0][0]
        self.assertEqual(row, ["05/03/2024", "Casino", "Quillon", 1, 100, 1, 101.0, "Won", "T+2"])
        self.assertEqual([type(v) for v in row[3:7]], [int, int, int, float])

    def test_the_callers_objects_are_recorded(self):
        # amounts travel unconverted: the very objects given to the run
        casino, table, currency, to_addr, version = "Casino", object(), "EUR", "a@b.c", ("v", 2)
        unit, initial, goal = 0.5, 20.0, 0
        self.play(
            casino=casino,
            table=table,
            currency=currency,
            base_unit=unit,
            initial_balance=initial,
            goal=goal,
            to_addr=to_addr,
            version=version,
        )
        row = self.log.of("save_data")[0][0]
        for position, value in ((1, casino), (3, unit), (4, initial), (5, goal)):
            self.assertIs(row[position], value)
        email = self.log.of("send_email")[0]
        self.assertEqual(
            email[:-1],
            (casino, table, to_addr, "Won", currency, unit, initial, 20.0, goal, "T+0", "Quillon"),
        )
        for position, value in (
            (0, casino),
            (1, table),
            (2, to_addr),
            (4, currency),
            (5, unit),
            (6, initial),
            (8, goal),
        ):
            self.assertIs(email[position], value)

    def test_elapsed_whole_seconds_and_the_date(self):
        cases = [
            # clock at the start and at the end -> seconds given to format_time
            (1000.0, 1605.9, 605),
            (1000.0, 1000.99, 0),
            (7, 19, 12),
        ]
        for start, end, seconds in cases:
            with self.subTest(start=start, end=end):
                self.log.clear()
                self.clock.reads = [start, end]
                self.play(goal=0)
                (args,) = self.log.of("format_time")
                self.assertEqual(args, (seconds,))
                self.assertIs(type(args[0]), int)
                self.assertEqual(self.log.of("save_data")[0][0][8], "T+%d" % seconds)
        self.assertEqual(self.log.of("save_data")[0][0][0], "05/03/2024")

    def test_sender_address(self):
        cases = [
            (None, "quillon@localhost"),
            ("", "quillon@localhost"),
            ("bets@example.org", "bets@example.org"),
        ]
        for configured, sender in cases:
            with self.subTest(configured=configured), mock.patch.dict(os.environ):
                self.log.clear()
                os.environ.pop("QUILLON_SENDER_ADDRESS", None)
                if configured is not None:
                    os.environ["QUILLON_SENDER_ADDRESS"] = configured
                self.play(goal=0)
                self.assertEqual(self.log.of("send_email")[0][-1], {"from_addr": sender})
                self.assertFalse(any(sender in str(e) for e in self.log.of("print")))

    def test_order_of_the_end(self):
        self.play(goal=0, liveStats=True)
        names = self.log.names()
        self.assertEqual(
            names[names.index("format_time") :],
            ["format_time", "save_balance", "save_balance", "save_data", "send_email", "run"],
        )


class LiveGraph(LiveFixture):
    def test_fed_only_with_live_stats(self):
        for live in (False, 0, "", True, 1, "yes"):
            with self.subTest(liveStats=live):
                self.log.clear()
                self.host(results=[0, DOZEN_1])
                self.play(goal=1, liveStats=live)
                graph_calls = [
                    n
                    for n in self.log.names()
                    if n in ("LiveGraph", "update_graph", "keep_alive", "run")
                ]
                if not live:
                    self.assertEqual(graph_calls, [])
                else:
                    self.assertEqual(
                        graph_calls, ["LiveGraph"] + ["update_graph", "keep_alive"] * 4 + ["run"]
                    )

    def test_points_and_stakes(self):
        self.host(results=[0, DOZEN_1])
        self.play(goal=1, liveStats=True)
        self.assertEqual(
            self.log.of("update_graph"),
            [
                ("Quillon", [0], [100], 0),
                ("Quillon", [0], [100], 2),
                ("Quillon", [0, 1], [100, 98], 6),
                ("Quillon", [0, 1, 2], [100, 98, 101.0], 2),
            ],
        )
        # after the opening, the run's own lists every time
        (graph,) = self.graphs.graphs
        later = graph.seen_lists[1:]
        for xs, ys in later:
            self.assertIs(xs, later[0][0])
            self.assertIs(ys, later[0][1])
        self.assertIsNot(graph.seen_lists[0][0], later[0][0])

    def test_opening_uses_the_initial_balance_unrounded(self):
        # 100.0 is below 100.004 + 0, so even a goal of 0 takes a bet
        self.host(results=[DOZEN_1])
        self.play(initial_balance=100.004, goal=0, liveStats=True)
        self.assertEqual(
            self.log[1], ("LiveGraph", "Live Stats", "Quillon", "assets/Rotora_logo.ico", 100.004)
        )
        self.assertEqual(self.log.of("update_graph")[0], ("Quillon", [0], [100.004], 0))
        # the run's own balance is rounded
        self.assertEqual(self.log.of("update_graph")[1], ("Quillon", [0], [100.0], 2))


if __name__ == "__main__":
    unittest.main()
