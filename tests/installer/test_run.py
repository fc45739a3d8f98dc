"""The installer's import: which folder it edits, what it inserts where, what
it reports, and that a repeated run adds nothing."""

import os
import subprocess
import sys
import textwrap
from unittest import mock

from tests.installer.support import SAMPLE_WEB, Scratch, load, place_module, printed
from tests.installer.test_texts import Tree

MERIDANE = '<option value="Meridane">Meridane</option> '
PELLORAN = (
    " " * 40 + '<input type="number" id="pelloran_center_input" name="pelloran_center" '
    'placeholder="pelloran" min="1" max="36">'
)
TESSELL_CALL = "toggleTessellOptions();"
PELLORAN_RESET = 'pelloranInput.value = "";'


def sample(name):
    with open(os.path.join(SAMPLE_WEB, name), encoding="utf-8") as f:
        return f.read()


class Run(Scratch):
    def run_install(self, meipass=None):
        module_path = place_module(self.folder)
        patch = (
            mock.patch.object(sys, "_MEIPASS", meipass, create=True)
            if meipass is not None
            else mock.patch.dict({})
        )
        with patch, printed() as lines:
            module = load(module_path)
        return module, lines

    def test_sample_page_and_script(self):
        self.copy_sample()
        module, lines = self.run_install()
        self.assertEqual(lines, [])
        page, script = self.read("index.html"), self.read("scripts.js")
        code1, code2, code3, code4 = module.code1, module.code2, module.code3, module.code4

        # Each text lands once, right where its anchor and the host's lines
        # around it put it.
        host_page = sample("index.html")
        anchor_line = next(line for line in host_page.splitlines(True) if MERIDANE in line)
        closing = host_page.split(PELLORAN + "\n", 1)[1].split("\n", 1)[0] + "\n"
        self.assertEqual(closing.strip(), "</div>")
        expected_page = host_page.replace(anchor_line, anchor_line[:-1] + code1).replace(
            PELLORAN + "\n" + closing, PELLORAN + "\n" + closing + code2 + closing
        )
        self.assertEqual(page, expected_page)
        host_script = sample("scripts.js")
        tail = host_script.split(PELLORAN_RESET + "\n", 1)[1].splitlines(True)[:3]
        self.assertEqual([line.strip() for line in tail], ["}", "});", "}"])
        expected_script = host_script.replace(TESSELL_CALL + "\n", TESSELL_CALL + code3).replace(
            PELLORAN_RESET + "\n" + "".join(tail),
            PELLORAN_RESET + "\n" + "".join(tail) + code4 + "".join(tail),
        )
        self.assertEqual(script, expected_script)

        # The page is still well formed, every id once, the option right
        # after the Meridane one.
        tree = Tree(page)
        select = tree.by_id("option_menu_strategy")
        self.assertEqual([o.attrs["value"] for o in select.children][-2:], ["Meridane", "Quillon"])
        for id_ in ("Tarv_container_before", "Tarv_columns_after_options", "change_dozens_Tarv"):
            tree.by_id(id_)
        self.assertEqual(script.count("function toggleQuillonOptions() {"), 1)
        for opening, closing_char in ("{}", "()"):
            self.assertEqual(script.count(opening), script.count(closing_char))

    def test_attributes(self):
        self.copy_sample()
        module, _ = self.run_install()
        self.assertIs(module.os, os)
        self.assertIs(module.sys, sys)
        self.assertEqual(module.base_path, os.path.dirname(os.path.abspath(module.__file__)))
        self.assertEqual(module.file_path_html, os.path.join(module.base_path, "index.html"))
        self.assertEqual(module.file_path_js, os.path.join(module.base_path, "scripts.js"))
        for name in (
            "add_code_after_line",
            "add_code_after_two_lines",
            "add_code_after_three_lines",
            "delete_blocks_from_html_file",
            "delete_blocks_from_js_file",
        ):
            self.assertTrue(callable(getattr(module, name)), name)

    def test_packaged_host_folder_wins(self):
        self.copy_sample()
        packaged = os.path.join(self.folder, "packaged")
        os.mkdir(packaged)
        for name in ("index.html", "scripts.js"):
            with open(os.path.join(packaged, name), "w") as f:
                f.write(sample(name))
        module, lines = self.run_install(meipass=packaged)
        self.assertEqual(lines, [])
        self.assertEqual(module.base_path, packaged)
        self.assertEqual(self.read("index.html"), sample("index.html"))
        self.assertEqual(self.read("scripts.js"), sample("scripts.js"))
        with open(os.path.join(packaged, "scripts.js")) as f:
            self.assertIn("toggleQuillonOptions();\n", f.read())

    def test_only_absence_of_the_packaged_folder_selects_the_default(self):
        self.copy_sample()
        with mock.patch.object(sys, "_MEIPASS", None, create=True), printed() as lines:
            with self.assertRaises(TypeError):
                load(place_module(self.folder))
        self.assertEqual(lines, [])
        self.assertEqual(self.read("index.html"), sample("index.html"))

    def test_each_call_reports_on_its_own(self):
        cases = [
            (
                "meridane without its blank",
                {
                    "index.html": sample("index.html").replace(MERIDANE, MERIDANE.rstrip()),
                    "scripts.js": sample("scripts.js"),
                },
                [f"Target line '{MERIDANE}' not found in file. Code not added."],
                {"index.html": 1, "scripts.js": 2},
            ),
            (
                "no page",
                {"scripts.js": sample("scripts.js")},
                ["An error occurred: [Errno 2] No such file or directory: '{page}'"] * 2,
                {"scripts.js": 2},
            ),
            (
                "no script",
                {"index.html": sample("index.html")},
                ["An error occurred: [Errno 2] No such file or directory: '{script}'"] * 2,
                {"index.html": 2},
            ),
            (
                "no tessell call",
                {
                    "index.html": sample("index.html"),
                    "scripts.js": sample("scripts.js").replace(TESSELL_CALL, ""),
                },
                [f"Target line '{TESSELL_CALL}' not found in file. Code not added."],
                {"index.html": 2, "scripts.js": 1},
            ),
        ]
        markers = {
            "index.html": ['<option value="Quillon">', 'id="Tarv_container_before"'],
            "scripts.js": ["\ntoggleQuillonOptions();\n", "function toggleQuillonOptions()"],
        }
        for name, files, messages, inserted in cases:
            with self.subTest(name):
                self.setUp()
                for file_name, text in files.items():
                    self.write(file_name, text)
                _, lines = self.run_install()
                paths = {"page": self.path("index.html"), "script": self.path("scripts.js")}
                self.assertEqual(lines, [m.format(**paths) for m in messages])
                for file_name in markers:
                    if file_name not in files:
                        self.assertFalse(os.path.exists(self.path(file_name)))
                        continue
                    text = self.read(file_name)
                    count = sum(text.count(marker) == 1 for marker in markers[file_name])
                    self.assertEqual(count, inserted[file_name], file_name)

    def test_repeated_runs_add_nothing(self):
        self.copy_sample()
        self.run_install()
        once = self.read("index.html"), self.read("scripts.js")
        _, lines = self.run_install()
        self.assertEqual(lines, [])
        self.assertEqual((self.read("index.html"), self.read("scripts.js")), once)

    def test_each_block_already_there_is_left_out(self):
        # A file that holds one block gets the others; a mention of the toggle
        # call inside a longer line is not the call.
        self.copy_sample()
        page, script = sample("index.html"), sample("scripts.js")
        option = '<option value="Quillon">Quillon</option>'
        cases = [
            (
                "option",
                page.replace("</body>", f"<!-- {option} -->\n</body>"),
                script,
                {option: 1, "Tarv_container_before": 2},
            ),
            (
                "controls",
                page.replace("</body>", "<!-- Tarv_container_before -->\n</body>"),
                script,
                {option: 1, "Tarv_container_before": 2},
            ),
            (
                "call",
                page,
                script + "    toggleQuillonOptions();\n",
                {"\ntoggleQuillonOptions();\n": 0, "function toggleQuillonOptions()": 1},
            ),
            (
                "call in a comment",
                page,
                script + "// toggleQuillonOptions(); later\n",
                {"\ntoggleQuillonOptions();\n": 1, "function toggleQuillonOptions()": 1},
            ),
            (
                "function",
                page,
                script + "// function toggleQuillonOptions() elsewhere\n",
                {"\ntoggleQuillonOptions();\n": 1, "function toggleQuillonOptions()": 1},
            ),
        ]
        for name, page_text, script_text, counts in cases:
            with self.subTest(name):
                self.setUp()
                self.write("index.html", page_text)
                self.write("scripts.js", script_text)
                self.run_install()
                both = self.read("index.html") + self.read("scripts.js")
                for marker, count in counts.items():
                    self.assertEqual(both.count(marker), count, marker)


class Processes(Scratch):
    """Runs that take whole processes: the import as the host does it."""

    def import_in_process(self, times):
        program = textwrap.dedent(
            f"""\
            import importlib, sys
            sys.path.insert(0, {self.folder!r})
            for _ in range({times}):
                importlib.import_module("Add_strategy_Quillon")
            """
        )
        return subprocess.run(
            [sys.executable, "-c", program],
            capture_output=True,
            text=True,
            check=True,
            cwd=self.folder,
        ).stdout

    def test_second_import_in_a_process_and_a_second_process(self):
        self.copy_sample()
        place_module(self.folder)
        self.assertEqual(self.import_in_process(2), "")
        once = self.read("index.html"), self.read("scripts.js")
        self.assertNotEqual(once, (sample("index.html"), sample("scripts.js")))
        self.assertEqual(self.import_in_process(1), "")
        self.assertEqual((self.read("index.html"), self.read("scripts.js")), once)

    def test_missing_files_still_let_the_import_complete(self):
        place_module(self.folder)
        out = self.import_in_process(1).splitlines()
        self.assertEqual(len(out), 4)
        self.assertTrue(all(line.startswith("An error occurred: [Errno 2]") for line in out))
