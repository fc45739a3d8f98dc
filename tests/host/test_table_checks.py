"""What the table does with the clicks of one round: a bet that does not
add up is recorded as an error of the table, never raised."""

import os
import unittest

import Rotora
from tests.host.support import CASINO, CURRENCY, TABLE, VERSION, SessionCase


def ask(stake):
    Rotora.optimize_bet_placement(CASINO, TABLE, CURRENCY, 2, stake, VERSION)


def ask_combination(target):
    Rotora.find_best_combination(CASINO, TABLE, CURRENCY, target, VERSION)


def chip(value):
    Rotora.click_at_base_unit(CASINO, TABLE, CURRENCY, value, 100, 100, VERSION)


def dozen(i):
    Rotora.click_on_twelve(CASINO, TABLE, i)


def column(i):
    Rotora.click_on_column(CASINO, TABLE, i)


def double():
    Rotora.click_at_double(CASINO, TABLE, 100, VERSION)


class RoundCheckTest(SessionCase):
    # (what the bettor does in one window, the error kinds recorded)
    CASES = [
        ("exact by chips", lambda: (ask(4), chip(2), dozen(1), dozen(3)), []),
        (
            "exact on columns",
            lambda: (ask(0.6), chip(0.1), column(2), column(3), chip(0.2), column(2), column(3)),
            [],
        ),
        (
            "exact by doubling",
            lambda: (ask(16), chip(2), dozen(1), dozen(2), double(), double()),
            [],
        ),
        (
            "old way restated",
            lambda: (
                ask(3),
                ask_combination(1.5),
                chip(1),
                dozen(1),
                dozen(2),
                chip(0.5),
                dozen(1),
                dozen(2),
            ),
            [],
        ),
        ("planner asked twice", lambda: (ask(2), ask(2), chip(1), dozen(1), dozen(2)), []),
        ("nothing asked, nothing placed", lambda: None, []),
        ("stake of zero", lambda: ask(0), []),
        (
            "too little on both",
            lambda: (ask(4), chip(1), dozen(1), dozen(3)),
            ["mismatch", "mismatch"],
        ),
        ("too much on one", lambda: (ask(4), chip(2), dozen(1), dozen(3), dozen(3)), ["mismatch"]),
        (
            "one doubling too many",
            lambda: (ask(8), chip(2), dozen(1), dozen(3), double(), double()),
            ["mismatch", "mismatch"],
        ),
        ("one target only", lambda: (ask(4), chip(2), dozen(1)), ["targets"]),
        ("three targets", lambda: (ask(4), chip(2), dozen(1), dozen(2), dozen(3)), ["targets"]),
        ("asked, nothing placed", lambda: ask(4), ["targets"]),
        ("clicks nobody asked for", lambda: (chip(1), dozen(1), dozen(2)), ["unasked"]),
        ("no chip selected", lambda: (ask(2), dozen(1), chip(1), dozen(1), dozen(2)), ["no-chip"]),
        ("chip the table lacks", lambda: (ask(0.06), chip(0.03), dozen(1), dozen(2)), ["bad-chip"]),
        (
            "doubling an empty cloth",
            lambda: (ask(2), double(), chip(1), dozen(1), dozen(2)),
            ["empty-double"],
        ),
        ("a fourth dozen", lambda: (ask(2), chip(1), dozen(4), dozen(1), dozen(2)), ["bad-target"]),
        (
            "a second bet after clicking",
            lambda: (ask(2), chip(1), dozen(1), dozen(2), ask(2), dozen(1), dozen(2)),
            ["second-bet"],
        ),
    ]

    def test_round_check(self):
        for name, actions, kinds in self.CASES:
            with self.subTest(name):
                self.configure()
                actions()
                self.clock.sleep(15)  # the window shuts: the bet is checked
                Rotora.bet_time_closed(CASINO, TABLE)
                self.assertEqual(sorted(self.error_kinds()), sorted(kinds))

    def test_errors_are_logged_with_their_round(self):
        self.clock.sleep(25 * 3)  # round 3
        ask(4)
        chip(1)
        dozen(1)
        dozen(3)
        self.session.finish()
        self.assertEqual(
            [(e.round, e.kind) for e in self.session.errors], [(3, "mismatch"), (3, "mismatch")]
        )
        with open(self.session.log_path, encoding="utf-8") as f:
            lines = [line for line in f if "ERROR" in line]
        self.assertEqual(len(lines), 2)
        self.assertIn("round 3: mismatch: dozen 1 carries 1, expected 2", lines[0])

    def test_late_clicks_are_rejected(self):
        ask(4)
        chip(2)
        dozen(1)
        self.clock.sleep(15.5)  # ball spinning
        dozen(3)
        double()
        self.clock.sleep(10)
        Rotora.can_I_bet(CASINO, TABLE)
        self.assertEqual(sorted(self.error_kinds()), ["late-click", "late-click", "targets"])
        bet = self.session.bets[0]
        self.assertEqual(list(bet.on), [("dozen", 1)])

    def test_a_bet_is_checked_once_its_window_shuts(self):
        ask(4)
        chip(1)
        dozen(1)
        dozen(3)
        self.clock.sleep(14.9)
        Rotora.max_bets(CASINO, TABLE)
        self.assertEqual(self.session.errors, [])  # still time to add chips
        self.clock.sleep(0.2)
        Rotora.max_bets(CASINO, TABLE)
        self.assertEqual(self.error_kinds(), ["mismatch", "mismatch"])

    def test_no_log_file_while_nothing_happened(self):
        ask(2)
        chip(1)
        dozen(1)
        dozen(2)
        self.session.finish()
        self.assertFalse(os.path.exists(self.session.log_path))


if __name__ == "__main__":
    unittest.main()


class PlayersMoneyTest(SessionCase):
    """The table takes no bet beyond the player's money, and counts a win
    back in when the pocket is posted, read or not."""

    # (money, what is done in round 0, error kinds, the player's money after)
    CASES = [
        (10, lambda: (ask(4), chip(2), dozen(1), dozen(3)), [], 6),
        (3, lambda: (ask(4), chip(2), dozen(1), dozen(3)), ["over-balance", "targets"], 1),
        (
            6,
            lambda: (ask(8), chip(2), dozen(1), dozen(3), double()),
            ["over-balance", "mismatch", "mismatch"],
            2,
        ),
        (None, lambda: (ask(4), chip(2), dozen(1), dozen(3)), [], -4),
    ]

    def test_money_at_the_table(self):
        for money, actions, kinds, after in self.CASES:
            with self.subTest(money=money, kinds=kinds):
                self.configure(balance=money)
                actions()
                self.clock.sleep(15)
                Rotora.bet_time_closed(CASINO, TABLE)
                self.assertEqual(sorted(self.error_kinds()), sorted(kinds))
                self.assertEqual(self.session.table_account(), after)
                self.assertEqual(self.session.bets[0].carried(), not kinds)

    def test_a_win_is_paid_when_the_pocket_is_posted(self):
        self.configure(balance=4)
        pocket = self.session.table.pocket(0)
        self.assertTrue(1 <= pocket <= 36, "seed 11 must not start with a zero")
        first = (pocket - 1) // 12 + 1
        ask(4)
        chip(2)
        dozen(first)
        dozen(first % 3 + 1)
        self.clock.sleep(24.9)
        self.assertEqual(self.session.table_account(), 0)
        self.clock.sleep(0.2)  # posted, not read
        self.assertEqual(self.session.table_account(), 6)
