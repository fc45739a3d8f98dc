"""The four UI texts the installer carries: their edges, which decide how they
join the host's lines, and the controls and script they add."""

import re
import unittest
from html.parser import HTMLParser

from tests.installer.support import installer

MESSAGE = "The second choice must be different from the first one!"


class Element:
    def __init__(self, tag, attrs, parent):
        self.tag, self.attrs, self.parent = tag, dict(attrs), parent
        self.children, self.text = [], ""

    def walk(self):
        yield self
        for child in self.children:
            yield from child.walk()


class Tree(HTMLParser):
    VOID = {"input", "meta", "link", "br", "img", "hr"}

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.root = self.current = Element("root", [], None)
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        element = Element(tag, attrs, self.current)
        self.current.children.append(element)
        if tag not in self.VOID:
            self.current = element

    def handle_endtag(self, tag):
        if self.current.tag != tag:
            raise AssertionError(f"</{tag}> closes <{self.current.tag}>")
        self.current = self.current.parent

    def handle_data(self, data):
        self.current.text += data

    def by_id(self, id_):
        found = [e for e in self.root.walk() if e.attrs.get("id") == id_]
        if len(found) != 1:
            raise AssertionError(f"{len(found)} elements with id {id_}")
        return found[0]


class SmallTexts(unittest.TestCase):
    def test_option_line_and_toggle_call(self):
        m = installer()
        self.assertEqual(m.code1, "\n" + " " * 44 + '<option value="Quillon">Quillon</option>\n')
        self.assertEqual(m.code3, "\ntoggleQuillonOptions();\n")


class ControlsBlock(unittest.TestCase):
    CONTAINERS = [
        ("Tarv_container_before", "hidden"),
        ("Tarv_dozens_before_options", "input-row hidden"),
        ("Tarv_columns_before_options", "input-row hidden"),
        ("change-dozens-container-group", "hidden"),
        ("Tarv_container_after", "hidden"),
        ("Tarv_dozens_after_options", "input-row hidden"),
        ("Tarv_columns_after_options", "input-row hidden"),
    ]
    INPUTS = [
        # id, container, placeholder, max
        ("Tarv_first_dozen_bet_before", "first_dozen_bet_before_container", "Select a dozen", "3"),
        (
            "Tarv_second_dozen_bet_before",
            "second_dozen_bet_before_container",
            "Select another dozen",
            "3",
        ),
        (
            "Tarv_first_column_bet_before",
            "first_column_bet_before_container",
            "Select a column",
            "3",
        ),
        (
            "Tarv_second_column_bet_before",
            "second_column_bet_before_container",
            "Select another column",
            "3",
        ),
        (
            "change_dozens_Tarv",
            "change_dozens_Tarv_container",
            "Change dozens after N consecutive losses",
            None,
        ),
        ("Tarv_first_dozen_bet_after", "first_dozen_bet_after_container", "Select a dozen", "3"),
        (
            "Tarv_second_dozen_bet_after",
            "second_dozen_bet_after_container",
            "Select another dozen",
            "3",
        ),
        ("Tarv_first_column_bet_after", "first_column_bet_after_container", "Select a column", "3"),
        (
            "Tarv_second_column_bet_after",
            "second_column_bet_after_container",
            "Select another column",
            "3",
        ),
    ]
    ROWS = {
        "Tarv_dozens_before_options": [
            "first_dozen_bet_before_container",
            "second_dozen_bet_before_container",
        ],
        "Tarv_columns_before_options": [
            "first_column_bet_before_container",
            "second_column_bet_before_container",
        ],
        "Tarv_dozens_after_options": [
            "first_dozen_bet_after_container",
            "second_dozen_bet_after_container",
        ],
        "Tarv_columns_after_options": [
            "first_column_bet_after_container",
            "second_column_bet_after_container",
        ],
    }
    SELECTS = {
        "option_menu_Tarv_before": (
            "Tarv_container_before",
            [
                ("", "Select a Tarv option before change:"),
                ("Tarv Dozens Before", "Two Dozens"),
                ("Tarv Columns Before", "Two Columns"),
            ],
        ),
        "option_menu_Tarv_after": (
            "Tarv_container_after",
            [
                ("", "Select a Tarv option after change:"),
                ("Tarv Dozens After", "Two Dozens"),
                ("Tarv Columns After", "Two Columns"),
            ],
        ),
    }

    @classmethod
    def setUpClass(cls):
        cls.text = installer().code2
        # The host's line repeated after the block closes its last container.
        cls.tree = Tree(cls.text + "</div>\n")

    def test_edges(self):
        self.assertTrue(self.text.startswith(" " * 25 + "\n" + " " * 36 + "<div "))
        self.assertTrue(self.text.endswith("\n" + " " * 40 + "</div>\n"))
        self.assertEqual(self.text.count("<div") - self.text.count("</div>"), 1)

    def test_layout_of_lines(self):
        lines = self.text.split("\n")[1:-1]
        for line in lines:
            if line.strip():
                indent = len(line) - len(line.lstrip(" "))
                self.assertTrue(36 <= indent <= 48 and indent % 4 == 0, repr(line))
        starts = [i for i, line in enumerate(lines) if re.match(r" {36}<div", line)]
        self.assertEqual(len(starts), 7)
        self.assertEqual(lines[starts[3] - 1], " " * 36)
        self.assertEqual(lines[starts[4] - 1], "")
        self.assertEqual(lines[starts[5] - 1], "")
        blank = [i for i, line in enumerate(lines) if not line.strip()]
        self.assertEqual(sorted(blank), sorted([starts[3] - 1, starts[4] - 1, starts[5] - 1]))
        for row in self.ROWS:
            self.assertIn(f'<div id ="{row}" ', self.text)

    def test_containers_are_siblings_in_order(self):
        top = self.tree.root.children
        self.assertEqual([(e.attrs.get("id"), e.attrs.get("class")) for e in top], self.CONTAINERS)
        group = self.tree.by_id("change-dozens-container-group")
        [inner] = group.children
        self.assertEqual(inner.attrs, {"class": "input-row"})
        [holder] = inner.children
        self.assertEqual(holder.attrs, {"id": "change_dozens_Tarv_container", "class": "input-row"})
        for row, holders in self.ROWS.items():
            self.assertEqual([c.attrs.get("id") for c in self.tree.by_id(row).children], holders)

    def test_number_inputs(self):
        for id_, holder, placeholder, maximum in self.INPUTS:
            with self.subTest(id=id_):
                element = self.tree.by_id(id_)
                self.assertEqual(element.tag, "input")
                self.assertEqual(element.parent.attrs.get("id"), holder)
                expected = {
                    "type": "number",
                    "id": id_,
                    "name": id_,
                    "placeholder": placeholder,
                    "min": "1",
                }
                if maximum is not None:
                    expected["max"] = maximum
                self.assertEqual(element.attrs, expected)

    def test_selects(self):
        for id_, (container, entries) in self.SELECTS.items():
            with self.subTest(id=id_):
                select = self.tree.by_id(id_)
                self.assertEqual(select.attrs, {"id": id_, "name": id_})
                self.assertEqual(select.parent.attrs.get("id"), container)
                options = select.children
                self.assertEqual([(o.attrs["value"], o.text) for o in options], entries)
                self.assertEqual(
                    options[0].attrs, {"value": "", "disabled": None, "selected": None}
                )
                self.assertTrue(all(len(o.attrs) == 1 for o in options[1:]))

    def test_nothing_is_required_up_front(self):
        self.assertNotIn("required", self.text)


class ToggleFunction(unittest.TestCase):
    HANDLES = {
        "strategyDropdown": "option_menu_strategy",
        "TarvOptionsBefore": "Tarv_container_before",
        "TarvInputBefore": "option_menu_Tarv_before",
        "TarvDozensBefore": "Tarv_dozens_before_options",
        "TarvFirstDozenInputBefore": "Tarv_first_dozen_bet_before",
        "TarvSecondDozenInputBefore": "Tarv_second_dozen_bet_before",
        "TarvColumnsBefore": "Tarv_columns_before_options",
        "TarvFirstColumnInputBefore": "Tarv_first_column_bet_before",
        "TarvSecondColumnInputBefore": "Tarv_second_column_bet_before",
        "ChangeDozensContainer": "change-dozens-container-group",
        "ChangeDozensInput": "change_dozens_Tarv",
        "TarvOptionsAfter": "Tarv_container_after",
        "TarvInputAfter": "option_menu_Tarv_after",
        "TarvDozensAfter": "Tarv_dozens_after_options",
        "TarvFirstDozenInputAfter": "Tarv_first_dozen_bet_after",
        "TarvSecondDozenInputAfter": "Tarv_second_dozen_bet_after",
        "TarvColumnsAfter": "Tarv_columns_after_options",
        "TarvFirstColumnInputAfter": "Tarv_first_column_bet_after",
        "TarvSecondColumnInputAfter": "Tarv_second_column_bet_after",
    }
    LISTENERS = [
        ("strategyDropdown", "change"),
        ("TarvInputBefore", "change"),
        ("TarvFirstDozenInputBefore", "change", "validateDozensBefore"),
        ("TarvSecondDozenInputBefore", "change", "validateDozensBefore"),
        ("TarvFirstColumnInputBefore", "change", "validateColumnsBefore"),
        ("TarvSecondColumnInputBefore", "change", "validateColumnsBefore"),
        ("TarvInputAfter", "change"),
        ("TarvFirstDozenInputAfter", "change", "validateDozensAfter"),
        ("TarvSecondDozenInputAfter", "change", "validateDozensAfter"),
        ("TarvFirstColumnInputAfter", "change", "validateColumnsAfter"),
        ("TarvSecondColumnInputAfter", "change", "validateColumnsAfter"),
        ("ChangeDozensInput", "input"),
    ]

    @classmethod
    def setUpClass(cls):
        cls.text = installer().code4

    def test_edges(self):
        self.assertTrue(self.text.startswith("\nfunction toggleQuillonOptions() {\n"))
        self.assertTrue(self.text.endswith("\n            setRequired(TarvInputAfter, false);\n\n"))

    def test_leaves_three_constructs_open(self):
        # The host's "}", "});" and "}" after the block close them.
        closed = self.text + "        }\n    });\n}\n"
        for opening, closing in ("{}", "()", "[]"):
            self.assertEqual(closed.count(opening), closed.count(closing), opening)
        self.assertEqual(self.text.count("{") - self.text.count("}"), 3)
        self.assertEqual(self.text.count("(") - self.text.count(")"), 1)

    def test_indented_by_four(self):
        for line in self.text.split("\n"):
            indent = len(line) - len(line.lstrip(" "))
            self.assertEqual(indent % 4, 0, repr(line))

    def test_handles_looked_up_once_in_order(self):
        found = re.findall(r'const (\w+) = document\.getElementById\("([^"]+)"\);', self.text)
        self.assertEqual(found, list(self.HANDLES.items()))

    def test_listeners_in_order(self):
        found = re.findall(r'(\w+)\.addEventListener\("(\w+)", (function \(\)|\w+)', self.text)
        expected = [
            (e, ev, "function ()" if len(rest) == 0 else rest[0]) for e, ev, *rest in self.LISTENERS
        ]
        self.assertEqual(found, expected)

    def test_message_and_host_function(self):
        self.assertEqual(self.text.count(f'"{MESSAGE}"'), 1)
        self.assertIn("setRequired(TarvInputAfter, true);", self.text)
        for name in (
            "validateDozensBefore",
            "validateColumnsBefore",
            "validateDozensAfter",
            "validateColumnsAfter",
        ):
            self.assertIn(f"function {name}() {{", self.text)
