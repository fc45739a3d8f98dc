"""The table's rhythm against a model of the engine's live loop.

The model follows the engine's pass exactly: can_I_bet -> placement (with
its click pauses) ; sleep(1) ; bet_time_closed ; can_I_bet ; result_check,
and reads the last bet in passes without the first can_I_bet and placement.
The table must come out with one bet in each round and each bet's pocket
read exactly once, whatever the clicks cost and wherever in a round the
engine sits down.
"""

import unittest
from decimal import Decimal

import Rotora
from tests.host.support import CASINO, CURRENCY, TABLE, VERSION, SessionCase


def target_clicks(clock, first, second):
    Rotora.click_on_twelve(CASINO, TABLE, first)
    clock.sleep(0.05)
    Rotora.click_on_twelve(CASINO, TABLE, second)
    clock.sleep(0.05)


def place(clock, stake, casino, balance=100, initial=100):
    answer = Rotora.optimize_bet_placement(casino, TABLE, CURRENCY, 2, round(stake, 2), VERSION)
    if answer == "Old way":
        combo = Rotora.find_best_combination(casino, TABLE, CURRENCY, round(stake / 2, 2), VERSION)
        for chip, count in combo.items():
            Rotora.click_at_base_unit(casino, TABLE, CURRENCY, chip, balance, initial, VERSION)
            for _ in range(count):
                target_clicks(clock, 1, 3)
        return
    bets, doubles = Rotora.optimize_bet_placement(
        casino, TABLE, CURRENCY, 2, round(stake, 2), VERSION
    )
    for chip, times in zip(bets, doubles):
        if chip != 0:
            Rotora.click_at_base_unit(casino, TABLE, CURRENCY, chip, balance, initial, VERSION)
            target_clicks(clock, 1, 3)
        for _ in range(times):
            Rotora.click_at_double(casino, TABLE, initial, VERSION)
            clock.sleep(0.5 if casino == "Stake_us" else 0.2)


def play(clock, stakes, casino=CASINO):
    """Run the engine's loop for one bet per stake.

    The stop test stands in as "a stake is left to bet", so it fails right
    after the last bet is placed; as in the engine, a test that fails with a
    bet on the table is followed by passes without the bet step and without
    the test until that bet's result is read.  The stake of a bet is the one
    in force after the results read so far, as in the engine, where only
    settlement changes it.  Returns the pockets read and the number of bets
    the loop placed.
    """
    mute_called = message_told = False
    while Rotora.is_light(casino, TABLE):
        if not mute_called:
            Rotora.mute(casino, TABLE)
            mute_called = True
        if not message_told:
            Rotora.speak_message()
            clock.sleep(7)
            Rotora.speak_message()
            message_told = True
    pockets, placed = [], 0
    in_play = False
    passes = 0

    def result_step():
        nonlocal in_play, passes
        passes += 1
        if passes > 100 * len(stakes):
            raise AssertionError("the loop stopped making progress")
        clock.sleep(1)
        if not Rotora.bet_time_closed(casino, TABLE):
            return
        if not Rotora.can_I_bet(casino, TABLE):
            return
        pockets.append(Rotora.result_check(casino, TABLE, 1))
        in_play = False

    while True:
        if placed < len(stakes):  # stands in for the stop test
            Rotora.max_bets(casino, TABLE)
            if Rotora.can_I_bet(casino, TABLE):
                place(clock, stakes[len(pockets)], casino)
                placed += 1
                in_play = True
            result_step()
        elif in_play:
            while in_play:
                result_step()
        else:
            return pockets, placed


# A progression like the engine's (u = 1), then stakes that need many chips.
PROGRESSION = [2, 6, 10, 8, 2, 6, 10, 14, 18, 16, 2, 166, 998, 2.4, 0.2]


class RhythmTest(SessionCase):
    CASES = [
        # (method, chips, start offset, light asks, casino, stakes)
        ("old", None, 0.0, 0, CASINO, PROGRESSION),
        ("planned", None, 0.0, 0, CASINO, PROGRESSION),
        ("mixed", None, 0.0, 0, CASINO, PROGRESSION),
        ("planned", None, 0.0, 0, "Stake_us", PROGRESSION),
        # Sitting down in the middle of a window, in its last call, while
        # the ball spins, and one tick before the next window.
        ("old", None, 7.3, 0, CASINO, PROGRESSION),
        ("old", None, 12.5, 0, CASINO, PROGRESSION),
        ("mixed", None, 18.0, 0, CASINO, PROGRESSION),
        ("mixed", None, 24.99, 0, CASINO, PROGRESSION),
        # A busy table first: two spoken messages 7 s apart shift the start.
        ("planned", None, 3.0, 4, "Stake_us", PROGRESSION),
        # Only small chips: a 5.8 stake is 29 chips on each target, close
        # to three seconds of clicking, the most the last call allows.
        ("old", [0.1], 0.0, 0, CASINO, [5.8, 5.8, 0.2, 5.8]),
        ("planned", [0.1], 11.9, 0, "Stake_us", [12.6, 7.8, 40.8, 0.2]),
    ]

    def test_one_bet_per_round_and_each_result_read_once(self):
        for method, chips, offset, light, casino, stakes in self.CASES:
            with self.subTest(
                method=method, chips=chips, offset=offset, light=light, casino=casino
            ):
                options = {"method": method, "start_offset": offset, "light_asks": light}
                if chips is not None:
                    options["chips"] = chips
                session = self.configure(**options)
                pockets, placed = play(self.clock, stakes, casino)
                session.finish()

                self.assertEqual(session.errors, [])
                rounds = [bet.round for bet in session.bets]
                self.assertEqual(placed, len(stakes))
                self.assertEqual(len(rounds), len(stakes))
                # Consecutive rounds: none skipped, none bet twice.
                self.assertEqual(rounds, list(range(rounds[0], rounds[0] + len(stakes))))
                self.assertEqual([r for r, _ in session.reads], rounds)
                self.assertEqual(pockets, [session.table.pocket(r) for r in rounds])
                # Every bet carried what was asked for.
                for bet, stake in zip(session.bets, stakes):
                    self.assertEqual(sorted(bet.on), [("dozen", 1), ("dozen", 3)])
                    self.assertEqual(bet.expected * 2, Decimal(str(stake)))

    def test_first_bet_goes_into_the_first_window_with_enough_time(self):
        # (start offset, first round expected to be bet)
        for offset, first in [(0.0, 0), (11.9, 0), (12.1, 1), (20.0, 1)]:
            with self.subTest(offset=offset):
                session = self.configure(start_offset=offset)
                play(self.clock, [2, 2])
                self.assertEqual(session.bets[0].round, first)


class TableQuestionsTest(SessionCase):
    """The table's answers in one round, step by step on the clock."""

    def ask(self):
        return (Rotora.can_I_bet(CASINO, TABLE), Rotora.bet_time_closed(CASINO, TABLE))

    def bet(self, stake=2):
        Rotora.optimize_bet_placement(CASINO, TABLE, CURRENCY, 2, stake, VERSION)
        Rotora.click_at_base_unit(CASINO, TABLE, CURRENCY, stake / 2, 100, 100, VERSION)
        Rotora.click_on_twelve(CASINO, TABLE, 1)
        Rotora.click_on_twelve(CASINO, TABLE, 2)

    def test_answers_through_a_round(self):
        self.assertEqual(self.ask(), (True, False))  # window open, no bet yet
        self.bet()
        self.assertEqual(self.ask(), (False, False))  # already bet this round
        self.clock.sleep(15)
        self.assertEqual(self.session.table.phase(), "spinning")
        self.assertEqual(self.ask(), (False, False))
        self.clock.sleep(10)  # pocket posted, window 1 open
        self.assertEqual(self.ask(), (True, True))
        pocket = Rotora.result_check(CASINO, TABLE, 1)
        self.assertEqual(pocket, self.session.table.pocket(0))
        self.assertEqual(self.ask(), (True, False))  # read: nothing more to read
        self.assertEqual(self.session.errors, [])

    def test_last_call_refuses_a_bet_the_clicks_could_not_finish(self):
        self.clock.sleep(15 - 3)
        self.assertFalse(Rotora.can_I_bet(CASINO, TABLE))
        self.clock.sleep(13)
        self.assertTrue(Rotora.can_I_bet(CASINO, TABLE))

    def test_reading_out_of_rhythm_is_recorded(self):
        # (steps, error kinds): "read" reads a result, "bet" bets, a number sleeps.
        cases = [
            (["read"], ["unbet-read"]),
            (["bet", 25, "read", "read"], ["reread"]),
            (["bet", 50, "read"], ["unbet-read"]),  # a round later than the bet
        ]
        for steps, kinds in cases:
            with self.subTest(steps=steps):
                self.configure()
                for step in steps:
                    if step == "read":
                        Rotora.result_check(CASINO, TABLE, 1)
                    elif step == "bet":
                        self.bet()
                    else:
                        self.clock.sleep(step)
                self.assertEqual(self.error_kinds(), kinds)

    def test_is_light_for_the_first_asks_only(self):
        for asks in (0, 1, 3):
            with self.subTest(asks=asks):
                self.configure(light_asks=asks)
                answers = [Rotora.is_light(CASINO, TABLE) for _ in range(asks + 2)]
                self.assertEqual(answers, [True] * asks + [False, False])

    def test_bad_timings_are_refused(self):
        for options in [
            {"open_seconds": 3.5, "last_call": 3.0},
            {"spin_seconds": 0},
            {"start_offset": 25.0},
            {"start_offset": -1},
        ]:
            with self.subTest(options=options):
                with self.assertRaises(ValueError):
                    self.configure(**options)


if __name__ == "__main__":
    unittest.main()
