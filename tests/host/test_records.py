"""Records the host writes at the end of a run: CSV rows, the e-mail
report and the elapsed-time text."""

import csv
import email
import email.policy
import os
import unittest

import Rotora
from tests.host.support import CASINO, TABLE, SessionCase


class FormatTimeTest(SessionCase):
    def test_format_time(self):
        cases = [(0, "00:00:00"), (59, "00:00:59"), (60, "00:01:00"), (605, "00:10:05"),
                 (3599, "00:59:59"), (3600, "01:00:00"), (86399, "23:59:59"),
                 (360000 + 61, "100:01:01"), (605.9, "00:10:05")]
        for seconds, text in cases:
            with self.subTest(seconds=seconds):
                self.assertEqual(Rotora.format_time(seconds), text)

    def test_negative_time_is_refused(self):
        with self.assertRaises(ValueError):
            Rotora.format_time(-1)


class CsvTest(SessionCase):
    def rows(self, name):
        with open(os.path.join(self.out_dir, "data", name), newline="", encoding="utf-8") as f:
            return list(csv.reader(f))

    def test_each_call_appends_one_row_keeping_number_kinds(self):
        Rotora.save_balance([0, 1, 2, 3])
        Rotora.save_balance([100, 98, 92.5, 97.25])
        Rotora.save_data(["05/03/2025", CASINO, "Quillon", 1, 100, 10, 110.0, "Won",
                          "00:10:05"])
        self.assertEqual(self.rows("balances.csv"),
                         [["0", "1", "2", "3"], ["100", "98", "92.5", "97.25"]])
        self.assertEqual(self.rows("summary.csv"),
                         [["05/03/2025", CASINO, "Quillon", "1", "100", "10", "110.0", "Won",
                           "00:10:05"]])

    def test_texts_with_commas_survive(self):
        Rotora.save_data(["Casino, Inc.", 'say "hi"'])
        self.assertEqual(self.rows("summary.csv"), [["Casino, Inc.", 'say "hi"']])


class EmailTest(SessionCase):
    ARGS = (CASINO, TABLE, "player@example.com", "Won", "EUR", 1, 100, 110.0, 10, "00:10:05",
            "Quillon")

    def read(self, path):
        with open(path, "rb") as f:
            return email.message_from_binary_file(f, policy=email.policy.default)

    def test_report_file(self):
        path = Rotora.send_email(*self.ARGS, from_addr="quillon@example.org")
        self.assertEqual(os.path.dirname(path), os.path.join(self.out_dir, "outbox"))
        self.assertTrue(path.endswith(".eml"))
        msg = self.read(path)
        self.assertEqual(msg["From"], "quillon@example.org")
        self.assertEqual(msg["To"], "player@example.com")
        for word in ("Quillon", CASINO, "Won"):
            self.assertIn(word, msg["Subject"])
        self.assertIsNotNone(msg["Date"])
        body = msg.get_content()
        expected = [("casino", CASINO), ("table", TABLE), ("to", "player@example.com"),
                    ("result", "Won"), ("currency", "EUR"), ("base unit", "1"),
                    ("initial balance", "100"), ("balance", "110.0"), ("goal", "10"),
                    ("total time", "00:10:05"), ("strategy", "Quillon")]
        lines = dict(line.split(":", 1) for line in body.splitlines())
        self.assertEqual({k: v.strip() for k, v in lines.items()}, dict(expected))

    def test_reports_do_not_overwrite_each_other(self):
        first = Rotora.send_email(*self.ARGS)
        second = Rotora.send_email(*self.ARGS)
        self.assertNotEqual(first, second)
        self.assertEqual(len(os.listdir(os.path.join(self.out_dir, "outbox"))), 2)
        self.assertEqual(self.read(first)["From"], "rotora@localhost")

    def test_odd_names_give_a_usable_file_name(self):
        args = ("Stake.us / live", TABLE, "x@y.z", "Table Limit") + self.ARGS[4:]
        path = Rotora.send_email(*args)
        self.assertRegex(os.path.basename(path), r"^\d{4}-Quillon-Stake_us_live-Table_Limit\.eml$")
        self.assertIn("Stake.us / live", self.read(path)["Subject"])


if __name__ == "__main__":
    unittest.main()
