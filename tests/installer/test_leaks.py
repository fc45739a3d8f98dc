"""No installer operation, nor the import-time run, keeps a reference or
memory, on success or on any error path (a missing UI file, arguments of the
wrong kind)."""

import os
import shutil
import sys
from unittest import mock

from tests.installer.support import SAMPLE_WEB, installer, load, place_module
from tests.support.leaks import LeakCase


class Installer(LeakCase):
    def setUp(self):
        self.module = installer()
        self.ui = self.folder()

    def sample(self, name):
        path = os.path.join(self.ui, name)
        shutil.copy(os.path.join(SAMPLE_WEB, name), path)
        return path

    def test_insertions(self):
        page = self.sample("index.html")
        missing = os.path.join(self.ui, "absent.html")
        block = "<p>" + "x" * 7 + "</p>\n"
        for name in (
            "add_code_after_line",
            "add_code_after_two_lines",
            "add_code_after_three_lines",
        ):
            insert = getattr(self.module, name)
            with open(page) as f:
                original = f.read()

            def anchored():
                insert(page, block, "<body")
                # Back to the sample, or every call would read a longer file.
                with open(page, "w") as f:
                    f.write(original)

            self.check(
                [
                    (f"{name}", anchored, [page, block], None),
                    (
                        f"{name}, anchor not found",
                        lambda: insert(page, block, "no such line"),
                        [page, block],
                        None,
                    ),
                    (
                        f"{name}, missing UI file",
                        lambda: insert(missing, block, "<body"),
                        [missing, block],
                        None,
                    ),
                    (
                        f"{name}, anchor of the wrong kind",
                        lambda: insert(page, block, 7),
                        [page, block],
                        None,
                    ),
                    (
                        f"{name}, missing argument",
                        lambda: insert(page, block),
                        [page, block],
                        TypeError,
                    ),
                ]
            )

    def test_removals(self):
        page, script = self.sample("index.html"), self.sample("scripts.js")
        missing = os.path.join(self.ui, "absent.js")
        markers = ["no marker " + str(7)]
        for name, path in (
            ("delete_blocks_from_html_file", page),
            ("delete_blocks_from_js_file", script),
        ):
            remove = getattr(self.module, name)
            self.check(
                [
                    (f"{name}", lambda: remove(path, markers), [path, markers], None),
                    (
                        f"{name}, missing UI file",
                        lambda: remove(missing, markers),
                        [missing, markers],
                        FileNotFoundError,
                    ),
                    (
                        f"{name}, markers of the wrong kind",
                        lambda: remove(path, 7),
                        [path],
                        TypeError,
                    ),
                    (
                        f"{name}, unknown keyword",
                        lambda: remove(path, markers=markers),
                        [path, markers],
                        TypeError,
                    ),
                ]
            )

    def test_import_time_run(self):
        module_file = place_module(self.folder())
        with_ui, without_ui = self.ui, self.folder()
        self.sample("index.html")
        self.sample("scripts.js")

        def run():
            load(module_file)

        for label, folder in (
            ("import-time run", with_ui),
            ("import-time run, missing UI files", without_ui),
        ):
            # The first run puts every block in; later ones find them there.
            with mock.patch.object(sys, "_MEIPASS", folder, create=True):
                self.check([(label, run, [folder], None)], calls=1000, warm_up=3000)
