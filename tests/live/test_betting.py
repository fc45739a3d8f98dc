"""Stakes, targets and chips of a live run: the progression in both modes,
pair changes, both ways of laying chips, and results with no bet in play."""

import random
import unittest

import Quillon

from bench import baseline
from tests.live.doubles import LiveFixture

C, T = "Casino", "T1"
DOZEN_1 = 5  # in dozen 1 and in column 2
DOZEN_2 = 13  # in no target of dozens 1 and 3
COLUMN_1 = 1  # in dozen 1 and column 1


def settings(
    mode="Normal",
    change=9999999,
    before=("Tarv Dozens Before", 1, 3),
    after=("Tarv Dozens After", 1, 3),
):
    return [before[0], before[1], before[2], change, after[0], after[1], after[2], mode]


class Progression(LiveFixture):
    CASES = [
        # name, mode, base unit, results, goal -> stakes placed, balances seen
        (
            "loss, loss, win, win",
            "Normal",
            1,
            [0, 0, DOZEN_1, DOZEN_1],
            1,
            [2, 6, 10, 8],
            [100, 98, 92, 97.0, 101.0],
        ),
        (
            "the same, conservative",
            "Conservative",
            1,
            [0, 0, DOZEN_1, DOZEN_1, DOZEN_1],
            1,
            [2, 6, 10, 6.0, 2],
            [100, 98, 92, 97.0, 100.0, 101.0],
        ),
        ("loss, win: a new peak", "Normal", 1, [0, DOZEN_1], 1, [2, 6], [100, 98, 101.0]),
        # mode texts other than exactly "Conservative" are the normal mode
        (
            "conservative in lower case",
            "conservative",
            1,
            [0, 0, DOZEN_1, DOZEN_1],
            1,
            [2, 6, 10, 8],
            [100, 98, 92, 97.0, 101.0],
        ),
        # stakes are rounded where they are placed, not where they grow:
        # 0.3 + 0.6 is 0.8999999999999999, placed as 0.9
        (
            "cents",
            "Normal",
            0.15,
            [0, DOZEN_2, DOZEN_1],
            0.2,
            [0.3, 0.9, 1.5],
            [10.0, 9.7, 8.8, 9.55],
        ),
    ]

    def test_sequences(self):
        for name, mode, unit, results, goal, stakes, balances in self.CASES:
            with self.subTest(name):
                self.log.clear()
                self.host(results=results)
                initial = 10.0 if isinstance(unit, float) else 100
                self.play(settings(mode), base_unit=unit, initial_balance=initial, goal=goal)
                self.assertEqual(self.stakes(), stakes)
                seen = self.balance_records()[1]
                self.assertEqual(seen, balances)
                self.assertEqual([type(b) for b in seen], [type(b) for b in balances])

    def test_the_peak_starts_as_the_rounded_balance(self):
        # Balance and peak share one rounding of the initial balance; only
        # the stake is rounded besides (first by the empty-stake check).
        rounds = []
        Quillon.round = lambda value, digits: (rounds.append(value), round(value, digits))[1]
        self.play(settings(), goal=0)
        self.assertEqual(rounds[:3], [2, 100, 2])

    def test_against_a_plain_model(self):
        # Long random runs in both modes with a unit that is not a whole
        # number of cents at every step; every stake and balance must match.
        for mode in ("Normal", "Conservative"):
            for seed in range(20):
                with self.subTest(mode=mode, seed=seed):
                    rng = random.Random(seed)
                    results = [rng.randrange(37) for _ in range(400)]
                    unit, initial, goal, max_loss = 0.35, 250.0, 40.0, 200.0
                    self.log.clear()
                    self.host(results=list(results), table_max=60)
                    self.play(
                        settings(mode),
                        base_unit=unit,
                        initial_balance=initial,
                        goal=goal,
                        max_loss=max_loss,
                    )
                    stakes, balances = model(mode, unit, initial, goal, max_loss, 60, results)
                    self.assertEqual(self.stakes(), stakes)
                    self.assertEqual(self.balance_records()[1], balances)

    def test_conservative_cap_rounds_left_to_right(self):
        # A rebound round sees the cap's roundings in the order the formula
        # reads: the reduced stake before the payout of a win at it.
        self.host(results=[0, 0, DOZEN_1])
        Quillon.round = lambda value, digits: (
            self.log.append(("round", value)),
            round(value, digits),
        )[1]
        self.play(settings("Conservative"), goal=1)
        names = self.log.names()
        win = len(names) - 1 - names[::-1].index("result_check")
        rounded = [entry[1] for entry in self.log[win + 1 : win + 8]]
        # balance, peak, 2u, difference, reduced stake, its payout, the cap
        self.assertEqual(rounded, [97.0, 100, 2, 3.0, 8, 12.0, 6.0])


def model(mode, u, initial, goal, max_loss, table_max, results):
    """The progression as the strategy states it, for runs where every pass
    bets and reads a result, ending when the results run out."""
    balance = last = round(initial, 2)
    bet = round(2 * u, 2)
    stakes, balances = [], []
    winners = list(range(1, 13)) + list(range(25, 37))
    results = list(results)
    while (
        balance >= (initial - max_loss) + bet
        and balance < initial + goal
        and round(bet, 2) <= table_max
        and results
    ):
        balances.append(balance)
        stakes.append(round(bet, 2))
        balance = round(balance - bet, 2)
        won = results.pop(0) in winners
        balance, last, bet = baseline.settle(balance, last, bet, u, won, mode)
    balances.append(balance)
    return stakes, balances


class PairChanges(LiveFixture):
    COLUMNS_2_3 = sorted(range(2, 37, 3)) + sorted(range(3, 37, 3))
    DOZENS_1_3 = list(range(1, 13)) + list(range(25, 37))

    def lines(self):
        return [args[0] for args in self.log.of("print")]

    def targets(self):
        """(click operation, indexes) of every bet placed, in order."""
        bets, current = [], None
        for entry in self.log:
            if entry[0] == "optimize_bet_placement":
                current = []
                bets.append(current)
            elif entry[0] in ("click_on_twelve", "click_on_column"):
                current.append((entry[0], entry[3]))
        return [tuple(bet) for bet in bets]

    def test_back_and_forth_after_three_losses(self):
        # three losses on dozens 1 and 3, three on columns 2 and 3, one more
        self.host(results=[0, DOZEN_2, 0, COLUMN_1, COLUMN_1, 0, DOZEN_2])
        self.play(settings(change=3, after=("Tarv Columns After", 2, 3)), max_loss=100)
        dozens = (("click_on_twelve", 1), ("click_on_twelve", 3))
        columns = (("click_on_column", 2), ("click_on_column", 3))
        self.assertEqual(self.targets(), [dozens] * 3 + [columns] * 3 + [dozens])
        self.assertEqual(
            self.lines(),
            [
                "The new choices are 2 and 3",
                "The new winning numbers are %s" % self.COLUMNS_2_3,
                "The new choices are 1 and 3",
                "The new winning numbers are %s" % self.DOZENS_1_3,
            ],
        )
        self.assertIn("[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 25,", self.lines()[3])
        # the stake keeps growing through the changes
        self.assertEqual(self.stakes(), [2, 6, 10, 14, 18, 22, 26])

    def test_change_rules(self):
        cases = [
            # name, settings, can_I_bet answers, results -> targets of the
            # bets, lines printed
            ("never in practice", settings(), [], [0] * 5, [(1, 3)] * 5, 0),
            # a count of 0 is met after every win, never after a loss
            (
                "after every win",
                settings(change=0, after=("Tarv Dozens After", 2, 3)),
                [],
                [0, DOZEN_1, 0, 25, 0],
                [(1, 3), (1, 3), (2, 3), (2, 3), (1, 3)],
                4,
            ),
            # equal before and after texts: the first change moves to the
            # after indexes and every later one keeps them
            (
                "same option text",
                settings(change=1, after=("Tarv Dozens Before", 2, 3)),
                [],
                [0, 0, 0],
                [(1, 3), (2, 3), (2, 3)],
                6,
            ),
            # the second result comes with no bet in play: it is no loss, so
            # the second bet still goes on the before pair
            (
                "unplaced result",
                settings(change=2, after=("Tarv Dozens After", 2, 2)),
                [True, True, False, True, True, True],
                [0, 0, 0],
                [(1, 3), (1, 3)],
                2,
            ),
        ]
        for name, record, can_bet, results, targets, lines in cases:
            with self.subTest(name):
                self.log.clear()
                self.host(results=results, can_bet=can_bet)
                self.play(record, max_loss=100, goal=1000)
                got = [tuple(index for _, index in bet) for bet in self.targets()]
                self.assertEqual(got, targets)
                self.assertEqual(len(self.lines()), lines)

    def test_change_to_an_empty_option_ends_the_run(self):
        self.host(results=[0, 0])
        with self.assertRaisesRegex(ValueError, r"^Invalid option\. Use 'Dozen' or 'Column'\.$"):
            self.play(settings(change=2, after=("", 1, 2)))
        self.assertEqual(self.log.of("save_data"), [])


class Placement(LiveFixture):
    def placement(self):
        names = self.log.names()
        start = names.index("can_I_bet") + 1
        end = self.log.index(("sleep", 1), start)
        return self.log[start:end]

    def test_combination_method(self):
        for option, click in (
            ("Tarv Dozens Before", "click_on_twelve"),
            ("Tarv Columns Before", "click_on_column"),
        ):
            with self.subTest(option):
                self.log.clear()
                self.host(results=[DOZEN_1], combination=lambda stake: {5: 2, 1: 1})
                self.play(
                    settings(before=(option, 1, 3)),
                    base_unit=11,
                    initial_balance=1000,
                    max_loss=1000,
                )

                def chip(value):
                    return ("click_at_base_unit", C, T, "USD", value, 1000, 1000, "v2")

                pair = [(click, C, T, 1), ("sleep", 0.05), (click, C, T, 3), ("sleep", 0.05)]
                self.assertEqual(
                    self.placement(),
                    [
                        ("optimize_bet_placement", C, T, "USD", 2, 22, "v2"),
                        ("find_best_combination", C, T, "USD", 11.0, "v2"),
                        chip(5),
                        *pair,
                        *pair,
                        chip(1),
                        *pair,
                    ],
                )

    def test_planned_method(self):
        for casino, pause in (("Casino", 0.2), ("Stake_us", 0.5)):
            with self.subTest(casino):
                self.log.clear()
                self.host(results=[DOZEN_1], plan=([1, 0], [0, 3]))
                self.play(casino=casino)
                ask = ("optimize_bet_placement", casino, T, "USD", 2, 2, "v2")
                double = [("click_at_double", casino, T, 100, "v2"), ("sleep", pause)]
                self.assertEqual(
                    self.placement(),
                    [
                        ask,
                        ask,
                        ("click_at_base_unit", casino, T, "USD", 1, 100, 100, "v2"),
                        ("click_on_twelve", casino, T, 1),
                        ("sleep", 0.05),
                        ("click_on_twelve", casino, T, 3),
                        ("sleep", 0.05),
                        *double * 3,
                    ],
                )

    def test_each_planner_ask_rounds_the_stake_anew(self):
        self.host(results=[DOZEN_1], plan=([1], [0]))
        Quillon.round = lambda value, digits: (
            self.log.append(("round", value)),
            round(value, digits),
        )[1]
        self.play()
        first = self.log.names().index("optimize_bet_placement")
        self.assertEqual(
            self.log[first - 1 : first + 3],
            [
                ("round", 2),
                ("optimize_bet_placement", C, T, "USD", 2, 2, "v2"),
                ("round", 2),
                ("optimize_bet_placement", C, T, "USD", 2, 2, "v2"),
            ],
        )

    def test_bad_plans_end_the_run(self):
        cases = [
            ("three parts", dict(plan=([1], [0], [0])), ValueError),
            ("one part", dict(plan=([1],)), ValueError),
            ("doubles shorter than bets", dict(plan=([1, 1], [0])), IndexError),
            ("a doubling count that is no integer", dict(plan=([1], [2.0])), TypeError),
            ("a chip count that is no integer", dict(combination=lambda s: {1: 1.5}), TypeError),
        ]
        for name, script, error in cases:
            with self.subTest(name):
                self.log.clear()
                self.host(results=[DOZEN_1], **script)
                with self.assertRaises(error):
                    self.play()
                self.assertEqual(self.log.of("save_balance"), [])

    def test_chip_selection_sees_the_balance_before_the_stake_is_paid(self):
        self.host(results=[0, 0])
        self.play(max_loss=8)
        self.assertEqual([a[4] for a in self.log.of("click_at_base_unit")], [100, 98])


class BetInPlay(LiveFixture):
    """A result is settled only while a bet is in play."""

    CASES = [
        # name, can_I_bet answers, results -> final balance, stakes placed, spins
        ("result before the first bet", [False, True], [DOZEN_1, 0], 98, [2], [1, 2]),
        (
            "result after the bet was settled",
            [True, True, False, True],
            [0, DOZEN_1, 0],
            92,
            [2, 6],
            [0, 2, 3],
        ),
        # a bet placed twice before its result is one bet in play: one settlement
        (
            "placed twice, settled once",
            [True, False, True, True],
            [DOZEN_1],
            99.0,
            [2, 2],
            [0, 0, 1],
        ),
    ]

    def test_cases(self):
        for name, can_bet, results, balance, stakes, spins in self.CASES:
            with self.subTest(name):
                self.log.clear()
                self.host(results=results, can_bet=can_bet)
                self.play()
                self.assertEqual(self.stakes(), stakes)
                self.assertEqual(self.balance_records()[0], spins)
                self.assertEqual(self.balance_records()[1][-1], balance)


if __name__ == "__main__":
    unittest.main()
