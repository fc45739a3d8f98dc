"""read_data_from_file, process_data and get_roulette_numbers."""

import json
import os
import tempfile

from tests.engine.fakes import EngineCase, Quillon, Recorder

DOZEN_1, DOZEN_2, DOZEN_3 = list(range(1, 13)), list(range(13, 25)), list(range(25, 37))
COLUMN_1, COLUMN_2, COLUMN_3 = list(range(1, 37, 3)), list(range(2, 37, 3)), list(range(3, 37, 3))
INVALID = "Invalid option. Use 'Dozen' or 'Column'."


class FakeFile:
    """What a rebound open() hands out: fixed text, a close that may fail."""

    def __init__(self, text, close_error=None):
        self.text, self.close_error, self.closed = text, close_error, False

    def read(self, *args):
        return self.text

    def close(self):
        self.closed = True
        if self.close_error:
            raise self.close_error


class ReadDataFromFile(EngineCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def settings_file(self, text):
        path = os.path.join(self.folder, "form_data.txt")
        with open(path, "w") as f:
            f.write(text)
        return path

    def recording_open(self, make=None):
        """Rebinds open; the recorder's calls show what was opened."""
        opened = []

        def fake_open(*args):
            f = make() if make else open(*args)
            opened.append((args, f))
            return f

        self.rebind("open", fake_open)
        return opened

    def test_parsed_value_of_a_filled_file(self):
        for value in ({"mode": "Conservative", "change_dozens_Tarv": ""}, [1, 2], "text", 3.5):
            with self.subTest(value=value):
                opened = self.recording_open()
                path = self.settings_file(json.dumps(value))
                self.assertEqual(Quillon.read_data_from_file(path), value)
                ((args, f),) = opened
                self.assertEqual(args, (path, "r"))
                self.assertTrue(f.closed)

    def test_empty_file_is_none_without_opening_it(self):
        opened = self.recording_open()
        self.assertIsNone(Quillon.read_data_from_file(self.settings_file("")))
        self.assertEqual(opened, [])

    def test_top_level_null_reads_as_none(self):
        self.assertIsNone(Quillon.read_data_from_file(self.settings_file("null")))

    def test_missing_file_fails_in_the_size_query(self):
        opened = self.recording_open()
        with self.assertRaises(FileNotFoundError):
            Quillon.read_data_from_file(os.path.join(self.folder, "absent.txt"))
        self.assertEqual(opened, [])

    def test_invalid_json_is_the_decoders_error_and_the_file_is_closed(self):
        for text in ("{\"mode\": ", "   ", "{'single': 1}"):
            with self.subTest(text=text):
                opened = self.recording_open()
                with self.assertRaises(json.JSONDecodeError):
                    Quillon.read_data_from_file(self.settings_file(text))
                self.assertTrue(opened[0][1].closed)

    def test_failing_close_after_a_parse_error_chains_to_it(self):
        self.recording_open(lambda: FakeFile("{", OSError("disk gone")))
        with self.assertRaises(OSError) as caught:
            Quillon.read_data_from_file(self.settings_file("x"))
        self.assertIsInstance(caught.exception.__context__, json.JSONDecodeError)

    def test_failing_close_after_a_good_parse_is_the_error(self):
        self.recording_open(lambda: FakeFile("{}", OSError("disk gone")))
        with self.assertRaisesRegex(OSError, "disk gone") as caught:
            Quillon.read_data_from_file(self.settings_file("x"))
        self.assertIsNone(caught.exception.__context__)

    def test_uses_the_namespace_os_and_json(self):
        sizes = Recorder(lambda path: 7)
        fake_os = type("os", (), {"path": type("path", (), {"getsize": staticmethod(sizes)})})
        loads = Recorder(lambda f: "parsed")
        self.rebind("os", fake_os)
        self.rebind("json", type("json", (), {"load": staticmethod(loads)}))
        opened = self.recording_open(lambda: FakeFile("ignored"))
        self.assertEqual(Quillon.read_data_from_file("p"), "parsed")
        self.assertEqual(sizes.calls, [(("p",), {})])
        self.assertIs(loads.calls[0][0][0], opened[0][1])

    def test_size_is_compared_with_equality(self):
        # A size that equals 0 without being the int 0 still means "empty".
        path = type("path", (), {"getsize": staticmethod(lambda p: 0.0)})
        fake_os = type("os", (), {"path": path})
        self.rebind("os", fake_os)
        self.assertIsNone(Quillon.read_data_from_file("p"))


class RecordingDict(dict):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.asked = []

    def get(self, key, default=None):
        self.asked.append(key)
        return super().get(key, default)


FULL_FORM = {
    "option_menu_Tarv_before": "Tarv Dozens Before",
    "Tarv_first_dozen_bet_before": "1",
    "Tarv_second_dozen_bet_before": "3",
    "Tarv_first_column_bet_before": "2",
    "Tarv_second_column_bet_before": "2",
    "change_dozens_Tarv": "4",
    "option_menu_Tarv_after": "Tarv Columns After",
    "Tarv_first_dozen_bet_after": "9",
    "Tarv_second_dozen_bet_after": "9",
    "Tarv_first_column_bet_after": 3,
    "Tarv_second_column_bet_after": 1,
    "mode": "Conservative",
    "unrelated": "ignored",
}


class ProcessData(EngineCase):
    def test_reads_the_keys_of_the_chosen_branch_in_order(self):
        data = RecordingDict(FULL_FORM)
        self.assertEqual(
            Quillon.process_data(data),
            ("Tarv Dozens Before", "1", "3", "4", "Tarv Columns After", 3, 1, "Conservative"),
        )
        self.assertEqual(
            data.asked,
            [
                "option_menu_Tarv_before",
                "Tarv_first_dozen_bet_before",
                "Tarv_second_dozen_bet_before",
                "option_menu_Tarv_after",
                "Tarv_first_column_bet_after",
                "Tarv_second_column_bet_after",
                "change_dozens_Tarv",
                "mode",
            ],
        )

    def test_any_option_but_the_dozens_text_reads_the_column_keys(self):
        for option in (
            None,
            "",
            "Tarv Columns Before",
            "Tarv Dozens Before ",
            "tarv dozens before",
            "Tarv Dozens After",
        ):
            with self.subTest(option=option):
                form = dict(FULL_FORM, option_menu_Tarv_before=option)
                if option is None:
                    del form["option_menu_Tarv_before"]
                self.assertEqual(Quillon.process_data(form)[:3], (option, "2", "2"))

    def test_after_side_follows_its_own_option(self):
        form = dict(FULL_FORM, option_menu_Tarv_after="Tarv Dozens After")
        self.assertEqual(Quillon.process_data(form)[4:7], ("Tarv Dozens After", "9", "9"))

    def test_empty_object_gives_eight_nones(self):
        self.assertEqual(Quillon.process_data({}), (None,) * 8)

    def test_values_come_back_unconverted(self):
        values = {
            "option_menu_Tarv_before": "Tarv Dozens Before",
            "Tarv_first_dozen_bet_before": 2.5,
            "Tarv_second_dozen_bet_before": True,
            "change_dozens_Tarv": None,
            "mode": [1],
        }
        raw = Quillon.process_data(values)
        self.assertIs(raw[1], values["Tarv_first_dozen_bet_before"])
        self.assertIs(raw[2], True)
        self.assertIs(raw[7], values["mode"])

    def test_non_mapping_fails_at_its_first_lookup(self):
        for data in ([1, 2], "text", 3, None):
            with self.subTest(data=data), self.assertRaises(AttributeError):
                Quillon.process_data(data)

    def test_one_positional_argument_only(self):
        for call in (
            lambda: Quillon.process_data(),
            lambda: Quillon.process_data({}, {}),
            lambda: Quillon.process_data(data={}),
            lambda: Quillon.read_data_from_file(),
            lambda: Quillon.read_data_from_file("a", "b"),
            lambda: Quillon.read_data_from_file(file_path="a"),
        ):
            with self.assertRaises(TypeError):
                call()


class GetRouletteNumbers(EngineCase):
    def test_numbers_of_the_two_targets(self):
        cases = [
            (("Tarv Dozens Before", 1, 3), DOZEN_1 + DOZEN_3),
            (("Tarv Dozens After", 2, 2), DOZEN_2 + DOZEN_2),
            (("Tarv Columns After", 3, 1), COLUMN_3 + COLUMN_1),
            (("Tarv Columns Before", 2, 3), COLUMN_2 + COLUMN_3),
            # Indexes are dict keys: equal numbers find them, texts do not.
            (("Tarv Dozens Before", 0, 4), []),
            (("Tarv Dozens Before", "1", 2), DOZEN_2),
            (("Tarv Columns Before", 1.0, True), COLUMN_1 + COLUMN_1),
            (("Tarv Dozens After", None, 3), DOZEN_3),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(Quillon.get_roulette_numbers(*args), expected)

    def test_keywords(self):
        numbers = Quillon.get_roulette_numbers(second=1, first=2, option="Tarv Dozens After")
        self.assertEqual(numbers, DOZEN_2 + DOZEN_1)
        self.assertEqual(
            Quillon.get_roulette_numbers("Tarv Dozens After", 2, second=1), DOZEN_2 + DOZEN_1
        )

    def test_each_call_builds_a_new_list(self):
        first = Quillon.get_roulette_numbers("Tarv Dozens Before", 1, 1)
        first.clear()
        self.assertEqual(Quillon.get_roulette_numbers("Tarv Dozens Before", 1, 1), DOZEN_1 * 2)

    def test_other_options_raise_value_error(self):
        for option in ("Dozen", "Column", "tarv dozens before", "Tarv Dozens Before ", "", None, 1):
            with self.subTest(option=option):
                with self.assertRaises(ValueError) as caught:
                    Quillon.get_roulette_numbers(option, 1, 2)
                self.assertEqual(caught.exception.args, (INVALID,))

    def test_option_is_compared_by_equality(self):
        class Alias:
            def __init__(self, text):
                self.text = text

            def __eq__(self, other):
                return self.text == other

        self.assertEqual(
            Quillon.get_roulette_numbers(Alias("Tarv Columns After"), 1, 2), COLUMN_1 + COLUMN_2
        )

    def test_value_error_is_the_namespace_one(self):
        class HostValueError(ValueError):
            pass

        self.rebind("ValueError", HostValueError)
        with self.assertRaises(HostValueError) as caught:
            Quillon.get_roulette_numbers("Dozen", 1, 2)
        self.assertEqual(str(caught.exception), INVALID)

    def test_indexes_are_compared_with_the_keys_in_order(self):
        asked = []

        class Index:
            """Equal to one key, under no hash of its own."""

            def __init__(self, key):
                self.key = key

            def __eq__(self, other):
                asked.append(other)
                return self.key == other

            __hash__ = None

        class Truthy:
            def __init__(self, truth):
                self.truth = truth

            def __bool__(self):
                return self.truth

        class Vague:
            def __eq__(self, other):
                return Truthy(other == 2)

        cases = [
            ((Index(2), 3), DOZEN_2 + DOZEN_3, [1, 2]),
            ((Index(3), Index(1)), DOZEN_3 + DOZEN_1, [1, 2, 3, 1]),
            ((Index(4), 1), DOZEN_1, [1, 2, 3]),
            (([1], {}), [], []),
            ((Vague(), 1), DOZEN_2 + DOZEN_1, []),
        ]
        for indexes, expected, compared in cases:
            with self.subTest(indexes=indexes):
                asked.clear()
                self.assertEqual(
                    Quillon.get_roulette_numbers("Tarv Dozens Before", *indexes), expected
                )
                self.assertEqual(asked, compared)

    def test_an_error_of_the_comparison_reaches_the_caller(self):
        class Broken:
            def __eq__(self, other):
                raise ArithmeticError("no comparison")

        class BadTruth:
            def __eq__(self, other):
                return self

            def __bool__(self):
                raise LookupError("no truth")

        for index, error in ((Broken(), ArithmeticError), (BadTruth(), LookupError)):
            with self.subTest(index=index), self.assertRaises(error):
                Quillon.get_roulette_numbers("Tarv Columns Before", 1, index)
