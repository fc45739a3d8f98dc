"""The settings step of a live run: the settings file filled, empty and then
written, or unusable; the record built from the form; and a stake of
nothing refused before anything is touched."""

import json
import os
import unittest

import Quillon

from tests.live.doubles import DOZENS_1_3, AppData, LiveFixture

FORM = {
    "option_menu_Tarv_before": "Tarv Dozens Before",
    "Tarv_first_dozen_bet_before": "1",
    "Tarv_second_dozen_bet_before": "3",
    # the branch not taken is ignored
    "Tarv_first_column_bet_before": "2",
    "Tarv_second_column_bet_before": "2",
    "change_dozens_Tarv": "2",
    "option_menu_Tarv_after": "Tarv Columns After",
    "Tarv_first_column_bet_after": "2",
    "Tarv_second_column_bet_after": "3",
    "mode": "Normal",
    "other_strategy_key": "ignored",
}


class SettingsFixture(LiveFixture):
    def setUp(self):
        super().setUp()
        self.appdata = AppData(self)

    def targets(self):
        """The (click, index) pairs of each bet placed."""
        bets = []
        for entry in self.log:
            if entry[0] == "optimize_bet_placement":
                bets.append([])
            elif entry[0] in ("click_on_twelve", "click_on_column"):
                bets[-1].append((entry[0][9:], entry[3]))
        return bets


class SettingsFile(SettingsFixture):
    def test_filled_file_is_used_and_emptied(self):
        self.appdata.write(json.dumps(FORM))
        self.host(results=[0, 0, 0])
        self.play(0)
        self.assertEqual(
            self.targets(), [[("twelve", 1), ("twelve", 3)]] * 2 + [[("column", 2), ("column", 3)]]
        )
        self.assertEqual(os.path.getsize(self.appdata.file), 0)

    def test_empty_file_waits_for_the_host(self):
        cases = [("empty", ""), ("a top-level null", "null")]
        real = Quillon.read_data_from_file
        for name, first in cases:
            with self.subTest(name):
                self.log.clear()
                self.appdata.write(first)
                reads = []

                def read(path):
                    reads.append(path)
                    if len(reads) == 4:  # the host saves its form meanwhile
                        self.appdata.write(json.dumps(FORM))
                    return real(path)

                Quillon.read_data_from_file = read
                self.play(0, goal=0)
                self.assertEqual(len(reads), 4)
                self.assertEqual(set(reads), {self.appdata.file})
                # only the first read empties the file: the next run finds
                # the same settings at once
                self.assertEqual(json.loads(self.appdata.read()), FORM)
                # nothing from the host was asked before the settings came
                self.assertEqual(self.log.names()[0], "is_light")

    def test_unusable_settings_end_the_run_before_the_table(self):
        form = dict(FORM)
        del form["Tarv_first_dozen_bet_before"]
        cases = [
            # name, file content (None: no file), error, content afterwards
            ("no file", None, FileNotFoundError, None),
            ("not JSON", "{'mode': 1}", json.JSONDecodeError, "{'mode': 1}"),
            ("blanks", "   ", json.JSONDecodeError, "   "),
            ("no first index", json.dumps(form), TypeError, ""),
            (
                "a first index that is no number",
                json.dumps(dict(FORM, Tarv_first_dozen_bet_before="x")),
                ValueError,
                "",
            ),
            (
                "a change count of two blanks",
                json.dumps(dict(FORM, change_dozens_Tarv="  ")),
                ValueError,
                "",
            ),
        ]
        for name, content, error, after in cases:
            with self.subTest(name):
                self.log.clear()
                if os.path.exists(self.appdata.file):
                    os.remove(self.appdata.file)
                if content is not None:
                    self.appdata.write(content)
                with self.assertRaises(error):
                    self.play(0)
                self.assertEqual(self.log, [])
                self.assertTrue(os.path.isdir(self.appdata.folder))
                if after is None:
                    self.assertFalse(os.path.exists(self.appdata.file))
                else:
                    self.assertEqual(self.appdata.read(), after)

    def test_no_appdata(self):
        del os.environ["APPDATA"]
        with self.assertRaises(TypeError):
            self.play(0)
        self.assertEqual(self.log, [])

    def test_a_record_from_the_caller_leaves_the_file_alone(self):
        self.appdata.write(json.dumps(FORM))
        for record in (list(DOZENS_1_3), tuple(DOZENS_1_3)):
            with self.subTest(type(record)):
                self.play(record, goal=0)
                self.assertEqual(json.loads(self.appdata.read()), FORM)


BEFORE = [("twelve", 1), ("twelve", 3)]


class SettingsRecord(SettingsFixture):
    """What the run makes of the form, seen in the targets it bets on."""

    CASES = [
        # name, form changes, results -> targets of each bet
        (
            "column keys for a columns option",
            {"option_menu_Tarv_before": "Tarv Columns Before"},
            [0],
            [[("column", 2), ("column", 2)]],
        ),
        (
            "numbers for indexes",
            {"Tarv_first_dozen_bet_before": 2.9, "Tarv_second_dozen_bet_before": " 3 "},
            [0],
            [[("twelve", 2), ("twelve", 3)]],
        ),
        (
            "after indexes default to the before ones",
            {
                "Tarv_first_column_bet_after": "",
                "Tarv_second_column_bet_after": None,
                "change_dozens_Tarv": 1,
            },
            [0, 0],
            [BEFORE, [("column", 1), ("column", 3)]],
        ),
        (
            "a change count of 0",
            {"change_dozens_Tarv": "0"},
            [0, 5, 0],
            [BEFORE, BEFORE, [("column", 2), ("column", 3)]],
        ),
    ] + [
        ("unset change count %r" % value, {"change_dozens_Tarv": value}, [0] * 4, [BEFORE] * 4)
        for value in ("", " ", None, False, 0, 0.0)
    ]

    def test_cases(self):
        for name, changes, results, targets in self.CASES:
            with self.subTest(name):
                self.log.clear()
                form = {k: v for k, v in dict(FORM, **changes).items() if v is not None}
                self.appdata.write(json.dumps(form))
                self.host(results=results)
                self.play(0, max_loss=100, goal=1000)
                self.assertEqual(self.targets(), targets)

    def test_an_empty_before_option_fails_at_the_first_bet(self):
        # the column keys are read, then no numbers can be chosen
        self.appdata.write(json.dumps(dict(FORM, option_menu_Tarv_before="")))
        with self.assertRaisesRegex(ValueError, "Invalid option"):
            self.play(0)
        self.assertEqual(self.log.names()[-1], "can_I_bet")


class EmptyStake(SettingsFixture):
    def test_refused_before_anything_is_touched(self):
        self.appdata.write(json.dumps(FORM))
        for unit in (0, 0.0, 0.002, -1, float("nan")):
            with self.subTest(base_unit=unit):
                with self.assertRaisesRegex(ValueError, "stake above 0"):
                    self.play(0, base_unit=unit)
                self.assertEqual(self.log, [])
                self.assertEqual(json.loads(self.appdata.read()), FORM)

    def test_smallest_stake_accepted(self):
        self.play(base_unit=0.005, goal=0)
        self.assertEqual(self.log.of("save_data")[0][0][7], "Won")


if __name__ == "__main__":
    unittest.main()
