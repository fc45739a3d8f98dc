"""Chip planning: what the two methods put on one target must be exactly
half the stake, in cents, for every stake the chips can make."""

import unittest
from decimal import Decimal

import Rotora
from standin import chips as chips_module
from tests.host.support import CASINO, CURRENCY, TABLE, VERSION, SessionCase

DEFAULT = [0.1, 0.2, 0.5, 1, 2, 5, 10, 25]


def d(value):
    return Decimal(str(value))


def combination_value(combo):
    return sum(d(chip) * count for chip, count in combo.items())


def stakes(step, count):
    """Whole stakes step, 2*step, ... as the engine would pass them:
    rounded runtime floats, with their binary error."""
    return [round(k * step, 2) for k in range(1, count + 1)]


# (chips, stakes, whole stakes whose halves the chips cannot make)
CHIP_SETS = [
    (DEFAULT, stakes(0.2, 600), set()),
    (DEFAULT, [0.1, 0.3, 1.7, 2.5, 0.02], {0.1, 0.3, 1.7, 2.5, 0.02}),
    ([0.01, 0.05, 0.25, 1, 5, 25, 100], stakes(0.02, 800), set()),
    ([0.01, 0.05, 0.25, 1, 5, 25, 100], [round(x * 1.37, 2) for x in range(2, 400, 2)], set()),
    # Greedy alone misses 0.6 (0.5 + ...), 0.8 and so on; 0.1 and 0.3
    # cannot be made at all.
    ([0.2, 0.5], stakes(0.2, 100), {0.2, 0.6}),
    ([1, 5, 25], [2, 4, 10, 12, 50, 2000, 3.0], {3.0}),
    ([0.5, 2.5, 100], stakes(1, 300), set()),
]


class CombinationTest(SessionCase):
    def combination(self, target):
        return Rotora.find_best_combination(CASINO, TABLE, CURRENCY, target, VERSION)

    def test_exact_for_every_stake_the_chips_can_make(self):
        for chips, whole_stakes, impossible in CHIP_SETS:
            self.configure(chips=chips)
            for stake in whole_stakes:
                target = round(stake / 2, 2)
                with self.subTest(chips=chips, stake=stake):
                    combo = self.combination(target)
                    self.assertTrue(set(combo) <= set(chips))
                    self.assertTrue(all(isinstance(k, int) and k > 0 for k in combo.values()))
                    if stake in impossible:
                        self.assertLess(combination_value(combo), d(stake) / 2)
                    else:
                        self.assertEqual(combination_value(combo), d(target))

    def test_greedy_largest_first(self):
        self.configure(chips=DEFAULT)
        cases = [
            (83, {25: 3, 5: 1, 2: 1, 1: 1}),
            (0.8, {0.5: 1, 0.2: 1, 0.1: 1}),
            (38.7, {25: 1, 10: 1, 2: 1, 1: 1, 0.5: 1, 0.2: 1}),
            (0, {}),
        ]
        for target, expected in cases:
            with self.subTest(target=target):
                combo = self.combination(target)
                self.assertEqual(combo, expected)
                self.assertEqual(list(combo), sorted(combo, reverse=True))

    def test_chips_come_back_as_the_table_has_them(self):
        # 1 stays an int and 0.5 a float, so the chip clicked is the chip offered.
        self.configure(chips=[0.5, 1, 2.5])
        combo = self.combination(4.0)
        self.assertEqual([(type(k), k) for k in combo], [(float, 2.5), (int, 1), (float, 0.5)])

    def test_float_noise_in_the_stake_is_not_a_fraction_of_a_cent(self):
        self.configure(chips=DEFAULT)
        self.assertEqual(combination_value(self.combination(0.1 + 0.2)), d(0.3))


class PlannerTest(SessionCase):
    def plan(self, stake):
        return Rotora.optimize_bet_placement(CASINO, TABLE, CURRENCY, 2, stake, VERSION)

    def check_plan(self, answer, chips, stake):
        bets, doubles = answer
        self.assertEqual(len(bets), len(doubles))
        self.assertTrue(all(b == 0 or b in chips for b in bets))
        self.assertTrue(all(isinstance(n, int) and n >= 0 for n in doubles))
        self.assertNotEqual(bets[0], 0, "a doubling with nothing on the table")
        self.assertEqual(chips_module.plan_value(bets, doubles), d(stake) / 2)

    def test_planned_is_exact_or_old_way_when_nothing_exact_exists(self):
        for chips, whole_stakes, impossible in CHIP_SETS:
            self.configure(chips=chips, method="planned")
            for stake in whole_stakes:
                with self.subTest(chips=chips, stake=stake):
                    answer = self.plan(stake)
                    if stake in impossible:
                        self.assertEqual(answer, "Old way")
                    else:
                        self.check_plan(answer, chips, stake)

    def test_mixed_answers_are_exact_too(self):
        for chips, whole_stakes, impossible in CHIP_SETS:
            self.configure(chips=chips, method="mixed")
            for stake in whole_stakes:
                with self.subTest(chips=chips, stake=stake):
                    answer = self.plan(stake)
                    if stake in impossible:
                        self.assertEqual(answer, "Old way")
                    elif answer != "Old way":
                        self.check_plan(answer, chips, stake)

    def test_mixed_takes_the_plan_only_when_it_saves_clicks(self):
        self.configure(method="mixed")
        # 2 + 2 + 2 + 2 per target: four chips by hand, one chip and two
        # doublings with the plan.
        self.assertEqual(self.plan(16), ([2, 0], [0, 2]))
        # One chip each: nothing to save.
        self.assertEqual(self.plan(50), "Old way")

    def test_old_method_never_plans(self):
        self.configure(method="old")
        for stake in stakes(0.2, 50) + [16, 166, 0.05]:
            self.assertEqual(self.plan(stake), "Old way")

    def test_doublings_replace_long_chip_runs(self):
        # 83 = ((2 * 2 + 25) * 2) + 25: three chips and two doublings
        # instead of six chips.
        self.configure(method="planned")
        bets, doubles = self.plan(166)
        chips_clicked = [b for b in bets if b]
        self.assertLessEqual(len(chips_clicked), 3)
        self.assertEqual(chips_module.plan_value(bets, doubles), 83)

    def test_planner_split_over_other_target_counts(self):
        self.configure(method="planned")
        bets, doubles = Rotora.optimize_bet_placement(CASINO, TABLE, CURRENCY, 3, 7.5, VERSION)
        self.assertEqual(chips_module.plan_value(bets, doubles), d(2.5))

    def test_float_noise_in_the_stake_still_gets_a_plan(self):
        self.configure(method="planned")
        stake = 0.1 + 0.2 + 0.3 + 0.2 + 0.2  # 1.0000000000000002
        self.check_plan(self.plan(stake), DEFAULT, 1)

    def test_unknown_method_is_refused(self):
        with self.assertRaises(ValueError):
            self.configure(method="fast")


if __name__ == "__main__":
    unittest.main()
