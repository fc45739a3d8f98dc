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
        cases = [
            (0, "00:00:00"),
            (59, "00:00:59"),
            (60, "00:01:00"),
            (605, "00:10:05"),
            (3599, "00:59:59"),
            (3600, "01:00:00"),
            (86399, "23:59:59"),
            (360000 + 61, "100:01:01"),
            (605.9, "00:10:05"),
        ]
        for seconds, text in cases:
            with self.subTest(seconds=seconds):
                self.assertEqual(Rotora.format_time(seconds), text)

    def test_negative_time_is_refused(self):
        with self.assertRaises(ValueError):
            Rotora.format_time(-1)


class CsvTest(SessionCase):
    session_options = {"run_info": {"mode": "Conservative", "max loss": 50}}
    # The table saw no bet, so the balance stays the initial one.
    ROW = ["05/03/2025", CASINO, "Quillon", 1, 100, 10, 100.0, "Tied", "00:10:05"]

    def rows(self, name):
        with open(os.path.join(self.out_dir, "data", name), newline="", encoding="utf-8") as f:
            return list(csv.reader(f))

    def play_records(self, spins, balances, row=None):
        """The engine's end sequence: spins, balances, then the summary,
        written at the end of the session."""
        Rotora.save_balance(spins)
        Rotora.save_balance(balances)
        Rotora.save_data(row or self.ROW)
        self.session.finish()

    def test_a_session_writes_headed_rows_with_its_number(self):
        self.play_records([0, 1, 2, 3], [100, 98, 92.5, 97.25])
        self.assertEqual(
            self.rows("balances.csv"),
            [
                ["session", "spin", "balance"],
                ["1", "0", "100.00"],
                ["1", "1", "98.00"],
                ["1", "2", "92.50"],
                ["1", "3", "97.25"],
            ],
        )
        header, row = self.rows("summary.csv")
        self.assertEqual(
            dict(zip(header, row)),
            {
                "session": "1",
                "date": "05/03/2025",
                "casino": CASINO,
                "strategy": "Quillon",
                "base unit": "1.00",
                "initial balance": "100.00",
                "goal": "10.00",
                "max loss": "50.00",
                "mode": "Conservative",
                "final balance": "100.00",
                "result": "Tied",
                "total time": "00:10:05",
                "spins": "3",
                "clock": "virtual",
                "seed": "11",
                "table": "",
                "currency": "",
                "targets": "",
                "change after": "",
                "after targets": "",
                "table max": "1000.00",
                "method": "mixed",
                "start": self.session.start_time,
                "table balance": "100.00",
                "bets not carried": "0",
            },
        )

    def test_sessions_accumulate_and_are_told_apart(self):
        self.play_records([0, 1], [100, 103.0])
        self.configure(run_info={})
        self.play_records([0], [100])
        balances = self.rows("balances.csv")
        self.assertEqual(balances.count(["session", "spin", "balance"]), 1)
        self.assertEqual([r[0] for r in balances[1:]], ["1", "1", "2"])
        summary = self.rows("summary.csv")
        self.assertEqual([r[0] for r in summary[1:]], ["1", "2"])
        # unknown to the host of the second session: left blank
        self.assertEqual(summary[2][7:9], ["", ""])

    def test_a_file_of_an_older_layout_is_moved_aside(self):
        data = os.path.join(self.out_dir, "data")
        os.makedirs(data)
        with open(os.path.join(data, "summary.csv"), "w") as f:
            f.write("05/03/2025,Old Casino,Quillon,1,100,10,110.0,Won,00:10:05\n")
        self.play_records([0], [100])
        self.assertEqual(self.rows("summary.old.csv")[0][1], "Old Casino")
        self.assertEqual(self.rows("summary.csv")[0][0], "session")

    def test_texts_with_commas_survive(self):
        self.play_records([0], [100], ["x", "Casino, Inc.", 'say "hi"', 1, 2, 3, 4, "Won", "t"])
        self.assertEqual(self.rows("summary.csv")[1][2:4], ["Casino, Inc.", 'say "hi"'])

    def test_a_lone_spins_record_is_kept_at_the_end(self):
        Rotora.save_balance([0, 1])
        self.session.finish()
        self.assertEqual(self.rows("balances.csv")[1:], [["1", "0", ""], ["1", "1", ""]])


class EmailTest(SessionCase):
    ARGS = (
        CASINO,
        TABLE,
        "player@example.com",
        "Tied",
        "EUR",
        1,
        100,
        100.0,
        10,
        "00:10:05",
        "Quillon",
    )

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
        for word in ("Quillon", CASINO, "Tied"):
            self.assertIn(word, msg["Subject"])
        self.assertIsNotNone(msg["Date"])
        body = msg.get_content()
        expected = [
            ("casino", CASINO),
            ("table", TABLE),
            ("to", "player@example.com"),
            ("result", "Tied"),
            ("currency", "EUR"),
            ("base unit", "1.00"),
            ("initial balance", "100.00"),
            ("balance", "100.00"),
            ("goal", "10.00"),
            ("total time", "00:10:05"),
            ("strategy", "Quillon"),
            ("session", "1"),
            ("seed", "11"),
            ("start", self.session.start_time),
            ("clock", "virtual (the date and total time are simulated)"),
        ]
        lines = dict(line.split(":", 1) for line in body.splitlines())
        self.assertEqual({k: v.strip() for k, v in lines.items()}, dict(expected))

    def test_what_the_host_knows_of_the_run(self):
        self.configure(run_info={"mode": "Normal", "max loss": 50})
        Rotora.save_balance([0, 1, 2])
        Rotora.save_balance([100, 98, 110.0])
        lines = dict(
            line.split(":", 1)
            for line in self.read(Rotora.send_email(*self.ARGS)).get_content().splitlines()
        )
        self.assertEqual(
            {k: lines[k].strip() for k in ("max loss", "mode", "spins")},
            {"max loss": "50.00", "mode": "Normal", "spins": "2"},
        )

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
