"""Records the host writes at the end of a run: CSV rows, the e-mail
report and the elapsed-time text."""

import csv
import email
import email.policy
import os
import re
import shutil
import unittest

import Rotora
from decimal import Decimal
from standin import records
from standin.session import SUMMARY_HEADER
from tests.host.support import CASINO, CURRENCY, TABLE, VERSION, SessionCase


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
        for casino in ("Old Casino", "Older Casino"):
            with open(os.path.join(data, "summary.csv"), "w") as f:
                f.write(f"05/03/2025,{casino},Quillon,1,100,10,110.0,Won,00:10:05\n")
            self.configure()
            self.play_records([0], [100])
        self.assertEqual(self.rows("summary.old.csv")[0][1], "Old Casino")
        self.assertEqual(self.rows("summary.old-2.csv")[0][1], "Older Casino")
        self.assertEqual(self.rows("summary.csv")[0][0], "session")

    def test_a_file_with_fewer_columns_is_widened(self):
        # the layout before the seed, the table and the rest were recorded
        old_header = list(SUMMARY_HEADER[:14])
        old_row = ["4", "01/03/2025", "Old", "Quillon"] + ["1.00"] * 6 + ["Won", "t", "9", "real"]
        data = os.path.join(self.out_dir, "data")
        os.makedirs(data)
        with open(os.path.join(data, "summary.csv"), "w", newline="") as f:
            csv.writer(f).writerows([old_header, old_row])
        self.play_records([0], [100])
        header, old, new = self.rows("summary.csv")
        self.assertEqual(header, list(SUMMARY_HEADER))
        self.assertEqual(old, old_row + [""] * (len(header) - 14))
        self.assertEqual((new[0], new[14]), ("5", "11"))
        self.assertFalse(os.path.exists(os.path.join(data, "summary.old.csv")))

    def test_texts_with_commas_survive(self):
        self.play_records([0], [100], ["x", "Casino, Inc.", 'say "hi"', 1, 2, 3, 4, "Won", "t"])
        self.assertEqual(self.rows("summary.csv")[1][2:4], ["Casino, Inc.", 'say "hi"'])

    def test_a_lone_spins_record_is_kept_at_the_end(self):
        Rotora.save_balance([0, 1])
        self.session.finish()
        self.assertEqual(self.rows("balances.csv")[1:], [["1", "0", ""], ["1", "1", ""]])


class AmountsTest(unittest.TestCase):
    def test_amounts_as_played(self):
        cases = [
            (200, "200.00"),
            (197.0, "197.00"),
            (92.5, "92.50"),
            (0.004, "0.004"),
            (250.1, "250.10"),
            (-143.0, "-143.00"),
            (1e-05, "0.00001"),
            (Decimal("198"), "198.00"),
            (Decimal("0.125"), "0.125"),
            (None, ""),
            ("n/a", "n/a"),
        ]
        for value, text in cases:
            with self.subTest(value=value):
                self.assertEqual(records.money(value), text)


class WriteFailureTest(SessionCase):
    """A session's records go in together or not at all; what could not be
    written is kept in a file beside the records."""

    def first_session(self):
        Rotora.save_balance([0])
        Rotora.save_balance([100])
        Rotora.save_data(CsvTest.ROW)
        Rotora.send_email(*EmailTest.ARGS)
        self.configure()

    def snapshot(self):
        found = {}
        for folder, _, names in os.walk(self.out_dir):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    found[os.path.relpath(path, self.out_dir)] = f.read()
        return found

    def test_nothing_half_written(self):
        data, outbox = (os.path.join(self.out_dir, n) for n in ("data", "outbox"))

        def replace_by_folder(path):
            os.remove(path)
            os.mkdir(path)

        def replace_by_file(path):
            os.rename(path, path + ".x")
            with open(path, "w"):
                pass

        # (what goes wrong, the place named, where the records are kept)
        summary = os.path.join(data, "summary.csv")
        cases = [
            ("outbox is a file", lambda: replace_by_file(outbox), "outbox", "data"),
            (
                "summary.csv is a folder",
                lambda: replace_by_folder(summary),
                "data/summary.csv",
                "data",
            ),
            ("data is a file", lambda: replace_by_file(data), "data", "."),
        ]
        for name, spoil, place, kept in cases:
            with self.subTest(name):
                for entry in os.listdir(self.out_dir):
                    path = os.path.join(self.out_dir, entry)
                    if os.path.isdir(path):
                        shutil.rmtree(path)
                    else:
                        os.remove(path)
                self.configure()
                self.first_session()
                spoil()
                before = self.snapshot()
                Rotora.save_balance([0, 1])
                Rotora.save_balance([100, 101.5])
                Rotora.save_data(CsvTest.ROW)
                with self.assertRaises(records.RecordsError) as caught:
                    Rotora.send_email(*EmailTest.ARGS)
                path = os.path.normpath(
                    os.path.join(self.out_dir, kept, "session-0002-records.txt")
                )
                self.assertRegex(
                    str(caught.exception),
                    "^the records of session 2 could not be written "
                    rf"\({re.escape(os.path.join(self.out_dir, place))}: [^)]+\); "
                    f"they are kept in {re.escape(path)}$",
                )
                after = self.snapshot()
                with open(path, encoding="utf-8") as f:
                    kept_text = f.read()
                self.assertEqual(
                    {k: v for k, v in after.items() if not k.endswith("-records.txt")}, before
                )
                for text in ("2,1,101.50", "Tied", "Subject: Quillon at Demo: Tied"):
                    self.assertIn(text, kept_text)


class AuditTest(SessionCase):
    """The engine's balance against the table's account, in the records."""

    def play_round(self, chips_per_target):
        pocket = self.session.table.pocket(0)
        first = (pocket - 1) // 12 + 1
        Rotora.optimize_bet_placement(CASINO, TABLE, CURRENCY, 2, 4, VERSION)
        Rotora.click_at_base_unit(CASINO, TABLE, CURRENCY, 1, 100, 100, VERSION)
        for _ in range(chips_per_target):
            Rotora.click_on_twelve(CASINO, TABLE, first)
            Rotora.click_on_twelve(CASINO, TABLE, first % 3 + 1)
        self.clock.sleep(25)
        Rotora.result_check(CASINO, TABLE, 1)

    def test_the_table_bears_out_the_balance_or_the_records_say_not(self):
        # (chips of 1 on each target for a stake of 4, the engine's balance,
        #  the result recorded, the table's balance, bets not carried)
        cases = [
            (2, 102.0, "Won", "102.00", "0"),
            (2, 103.0, "Won (disputed)", "102.00", "0"),
            (1, 102.0, "Won (disputed)", "101.00", "1"),
        ]
        for chips, balance, result, table_balance, not_carried in cases:
            with self.subTest(chips=chips, balance=balance):
                self.configure(balance=100)
                self.play_round(chips)
                Rotora.save_balance([0, 1])
                Rotora.save_balance([100, balance])
                Rotora.save_data(["d", CASINO, "Quillon", 1, 100, 2, balance, "Won", "t"])
                args = list(EmailTest.ARGS)
                args[3], args[7] = "Won", balance
                mail = Rotora.send_email(*args)
                with open(os.path.join(self.out_dir, "data", "summary.csv"), newline="") as f:
                    row = list(csv.DictReader(f))[-1]
                self.assertEqual(
                    (row["result"], row["table balance"], row["bets not carried"]),
                    (result, table_balance, not_carried),
                )
                with open(mail, "rb") as f:
                    message = email.message_from_binary_file(f, policy=email.policy.default)
                self.assertIn(result, message["Subject"])
                body = message.get_content()
                if result == "Won":
                    self.assertNotIn("table's account", body)
                else:
                    self.assertIn(f"the table's account is {table_balance} EUR", body)
                    self.assertIn(f"the strategy's balance {balance:.2f} EUR", body)
                    self.assertEqual("1 of 1 bet not carried" in body, not_carried == "1")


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
