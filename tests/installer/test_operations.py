"""The five operations of the installer module on real files: insertion after
an anchor, removal of marked blocks, their messages, errors and rewrites."""

import builtins
import errno
import functools
import inspect
import os
import random
import stat
import subprocess
import sys
import textwrap
import weakref
from unittest import mock

from tests.support.leaks import assert_no_leaks
from tests.installer.support import (
    Scratch,
    built_module,
    installer,
    model_insert,
    model_remove,
    printed,
)

INSERTIONS = {
    # name: (lines copied after the anchor, anchor loses its line end)
    "add_code_after_line": (0, True),
    "add_code_after_two_lines": (1, False),
    "add_code_after_three_lines": (3, False),
}
REMOVALS = {
    "delete_blocks_from_html_file": ("<div", "</div>"),
    "delete_blocks_from_js_file": ("{", "}"),
}
NOT_FOUND = "Target line '{}' not found in file. Code not added."


class Insertion(Scratch):
    def insert(self, operation, text, block, target):
        path = self.write("page.html", text)
        with printed() as lines:
            result = getattr(installer(), operation)(path, block, target)
        self.assertIsNone(result)
        return self.read("page.html"), lines

    def test_worked_example(self):
        abcde = "A\nB\nC\nD\nE\n"
        cases = [
            ("add_code_after_line", "\nX\n", "B", "A\nB\nX\nC\nD\nE\n"),
            ("add_code_after_line", "X\n", "B", "A\nBX\nC\nD\nE\n"),
            ("add_code_after_two_lines", "X\n", "B", "A\nB\nC\nX\nC\nD\nE\n"),
            ("add_code_after_three_lines", "X\n", "B", "A\nB\nC\nD\nE\nX\nC\nD\nE\n"),
            ("add_code_after_three_lines", "X\n", "C", "A\nB\nC\nX\nD\nE\n"),
            ("add_code_after_two_lines", "X", "D", "A\nB\nC\nD\nE\nXE\n"),
        ]
        for operation, block, target, expected in cases:
            with self.subTest(operation=operation, block=block, target=target):
                self.assertEqual(self.insert(operation, abcde, block, target), (expected, []))

    def test_anchor_missing_leaves_the_file_alone(self):
        cases = [
            ("", "x"),
            ("", ""),
            (
                '<option value="Meridane">Meridane</option>\n',
                '<option value="Meridane">Meridane</option> ',
            ),
            ("Alpha\n", "alpha"),
        ]
        for operation in INSERTIONS:
            for text, target in cases:
                with self.subTest(operation=operation, text=text, target=target):
                    path = self.write("page.html", text)
                    os.utime(path, (1, 1))
                    with printed() as lines:
                        getattr(installer(), operation)(path, "X\n", target)
                    self.assertEqual(self.read("page.html"), text)
                    self.assertEqual(lines, [NOT_FOUND.format(target)])
                    self.assertEqual(os.stat(path).st_mtime, 1, "file was rewritten")

    def test_line_ends_come_back_in_the_platform_convention(self):
        # Text mode reads CR LF and lone CR as line ends and writes "\n" as
        # os.linesep: every line changes, not only the inserted ones.
        nl = os.linesep
        for text in ("A\r\nB\r\nC\r\n", "A\rB\rC\r", "A\nB\r\nC\r"):
            with self.subTest(text=text):
                written, _ = self.insert("add_code_after_two_lines", text, "X\n", "B")
                self.assertEqual(written, f"A{nl}B{nl}C{nl}X{nl}C{nl}")

    def test_text_beyond_ascii_round_trips(self):
        text = "é\n€ anchor 𝄞\nΩ\n"
        written, _ = self.insert("add_code_after_line", text, " ✓", "anchor")
        self.assertEqual(written, "é\n€ anchor 𝄞 ✓Ω\n")

    def test_two_calls_insert_twice(self):
        path = self.write("page.html", "A\nB\nC\n")
        with printed():
            for _ in range(2):
                installer().add_code_after_two_lines(path, "X\n", "A")
        self.assertEqual(self.read("page.html"), "A\nB\nX\nB\nX\nB\nC\n")

    def test_arguments_by_keyword(self):
        path = self.write("page.html", "A\nB\n")
        with printed():
            installer().add_code_after_three_lines(
                target_line="A", code_to_add="X\n", file_path=path
            )
        self.assertEqual(self.read("page.html"), "A\nX\nB\n")

    def test_wrong_arguments_fail_before_the_file_is_touched(self):
        path = self.write("page.html", "A\n")
        calls = [
            ((path, "X"), {}),
            ((path, "X", "A", "extra"), {}),
            ((path, "X"), {"anchor": "A"}),
            ((path, "X", "A"), {"file_path": path}),
        ]
        for operation in INSERTIONS:
            for args, kwargs in calls:
                with self.subTest(operation=operation, args=args, kwargs=kwargs):
                    with printed() as lines, self.assertRaises(TypeError):
                        getattr(installer(), operation)(*args, **kwargs)
                    self.assertEqual(lines, [])
                    self.assertEqual(self.read("page.html"), "A\n")

    def test_signatures(self):
        for operation in INSERTIONS:
            with self.subTest(operation=operation):
                self.assertEqual(
                    str(inspect.signature(getattr(installer(), operation))),
                    "(file_path, code_to_add, target_line)",
                )


class InsertionFailures(Scratch):
    """Trouble with a file is a printed line; the file is as it was."""

    def call(self, path, block="X\n", target="A", operation="add_code_after_line"):
        with printed() as lines:
            self.assertIsNone(getattr(installer(), operation)(path, block, target))
        return lines

    def error_text(self, action):
        try:
            action()
        except Exception as e:
            return f"An error occurred: {e}"
        self.fail("expected an error")

    def test_missing_file(self):
        path = self.path("missing.html")
        for operation in INSERTIONS:
            with self.subTest(operation=operation):
                lines = self.call(path, operation=operation)
                self.assertEqual(lines, [self.error_text(lambda: open(path))])
                self.assertFalse(os.path.exists(path))

    def test_folder_in_place_of_a_file(self):
        path = self.path("folder")
        os.mkdir(path)
        self.assertEqual(self.call(path), [self.error_text(lambda: open(path))])
        self.assertEqual(os.listdir(path), [])

    def test_undecodable_text(self):
        raw = b"A\n\xff\xfe\x80\n"
        path = self.write("page.html", raw)
        lines = self.call(path)

        def read():
            with open(path) as f:
                f.readlines()

        self.assertEqual(lines, [self.error_text(read)])
        with open(path, "rb") as f:
            self.assertEqual(f.read(), raw)

    def test_block_that_is_not_text(self):
        # The new text is joined before anything is written, so the file
        # keeps its old content.
        path = self.write("page.html", "A\nB\n")
        lines = self.call(path, block=42)
        self.assertEqual(lines, [self.error_text(lambda: "".join(["A", 42, "B\n"]))])
        self.assertEqual(self.read("page.html"), "A\nB\n")
        self.assertEqual(sorted(os.listdir(self.folder)), ["page.html"])

    def test_errors_of_the_temporary_file_name_the_host_file(self):
        path = self.write("page.html", "A\n")

        def failing(code):
            def fail(*args, **kwargs):
                # Named as the runtime names them: the temporary file, then
                # the file it would replace.
                names = [a for a in args if isinstance(a, str)]
                if "dir" in kwargs:
                    names = [os.path.join(kwargs["dir"], "tmpabcdefgh")]
                raise OSError(code, os.strerror(code), *names)

            return fail

        denied = f"[Errno {{}}] {{}}: {path!r}"
        for target, code in [
            ("tempfile.mkstemp", errno.ENOSPC),
            ("os.chmod", errno.EIO),
            ("os.replace", errno.EBUSY),
        ]:
            with self.subTest(target=target):
                with mock.patch(target, failing(code)):
                    lines = self.call(path)
                self.assertEqual(
                    lines, ["An error occurred: " + denied.format(code, os.strerror(code))]
                )
                self.assertEqual(self.read("page.html"), "A\n")
                self.assertEqual(os.listdir(self.folder), ["page.html"])

    def test_anchor_that_is_not_text(self):
        path = self.write("page.html", "A\n")
        lines = self.call(path, target=7)
        self.assertEqual(lines, [self.error_text(lambda: 7 in "A\n")])
        # An empty file is searched for nothing, so only the message differs.
        self.write("page.html", "")
        self.assertEqual(self.call(path, target=7), [NOT_FOUND.format(7)])

    def test_rewrite_keeps_permission_bits_and_links(self):
        path = self.write("page.html", "A\n")
        os.chmod(path, 0o640)
        link = self.path("link.html")
        os.symlink(path, link)
        self.assertEqual(self.call(link), [])
        self.assertTrue(os.path.islink(link))
        self.assertEqual(self.read("page.html"), "AX\n")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o640)
        self.assertEqual(sorted(os.listdir(self.folder)), ["link.html", "page.html"])

    def test_interrupts_pass(self):
        path = self.write("page.html", "A\n")
        for error in (KeyboardInterrupt, SystemExit):
            with self.subTest(error=error):
                with mock.patch("builtins.open", side_effect=error), printed() as lines:
                    with self.assertRaises(error):
                        installer().add_code_after_line(path, "X", "A")
                self.assertEqual(lines, [])

    def test_failing_print_passes(self):
        path = self.write("page.html", "A\n")

        def broken(*args, **kwargs):
            raise RuntimeError("no console")

        with mock.patch("builtins.print", broken), self.assertRaisesRegex(
            RuntimeError, "no console"
        ):
            installer().add_code_after_line(path, "X", "missing")

    def test_uses_the_runtime_open_and_print_of_the_moment(self):
        path = self.write("page.html", "A\n")
        real_open = open
        modes = []

        def spying_open(file, mode="r", *args, **kwargs):
            modes.append(mode)
            return real_open(file, mode, *args, **kwargs)

        with mock.patch("builtins.open", spying_open), printed():
            installer().add_code_after_line(path, "X", "A")
        self.assertEqual(modes[0], "r")
        self.assertEqual(modes[-1], "w")


class Removal(Scratch):
    def remove(self, operation, text, markers):
        path = self.write("file.txt", text)
        self.assertIsNone(getattr(installer(), operation)(path, markers))
        return self.read("file.txt")

    def test_blocks(self):
        html = (
            'text\n<div id="Tarv_container_before" class="hidden">\n'
            '    <select id="option_menu_Tarv_before">\n    </select>\n</div>\nlast\n'
        )
        script = textwrap.dedent(
            """\
            toggleTessellOptions();
            function toggleQuillonOptions() {
                if (a) {
                    b();
                }
            }
            after();
            """
        )
        cases = [
            ("delete_blocks_from_html_file", html, ["Tarv_container_before"], "text\nlast\n"),
            (
                "delete_blocks_from_html_file",
                'a\n<option value="Quillon">Quillon</option>\nb\n',
                ("Quillon</option>",),
                "a\nb\n",
            ),
            (
                "delete_blocks_from_html_file",
                "<div m>\n<div><div></div>\n</div>\nin\n</div>\nout\n",
                ["m>"],
                "out\n",
            ),
            (
                "delete_blocks_from_js_file",
                script,
                ["function toggleQuillonOptions()"],
                "toggleTessellOptions();\nafter();\n",
            ),
            ("delete_blocks_from_js_file", "keep\nm {\n  open\n", ["m"], "keep\n"),
            ("delete_blocks_from_js_file", "a {\nb\n", [], "a {\nb\n"),
            ("delete_blocks_from_js_file", "", ["m"], ""),
        ]
        for operation, text, markers, expected in cases:
            with self.subTest(operation=operation, markers=markers, text=text):
                self.assertEqual(self.remove(operation, text, markers), expected)

    def test_markers_from_any_iterable(self):
        text = "a\nx {\n}\nb\ny\n"
        for markers in (("x", "y"), iter(["x", "y"]), {"x": 1, "y": 2}):
            with self.subTest(markers=type(markers).__name__):
                self.assertEqual(self.remove("delete_blocks_from_js_file", text, markers), "a\nb\n")

    def test_file_is_rewritten_even_without_a_match(self):
        self.assertEqual(
            self.remove("delete_blocks_from_html_file", "a\r\nb\r\n", ["zz"]),
            f"a{os.linesep}b{os.linesep}",
        )

    def test_markers_that_would_wipe_the_file_are_refused(self):
        cases = [
            ("Tarv", TypeError),
            ("", TypeError),
            ([""], ValueError),
            (["ok", ""], ValueError),
            ([b"Tarv"], TypeError),
            ([None], TypeError),
            (5, TypeError),
        ]
        for operation in REMOVALS:
            for markers, error in cases:
                with self.subTest(operation=operation, markers=markers):
                    path = self.write("file.txt", "a\n<div>{\n")
                    os.utime(path, (1, 1))
                    with self.assertRaises(error):
                        getattr(installer(), operation)(path, markers)
                    self.assertEqual(self.read("file.txt"), "a\n<div>{\n")
                    self.assertEqual(os.stat(path).st_mtime, 1)

    def test_errors_reach_the_caller(self):
        missing = self.path("missing.txt")
        undecodable = self.write("bad.txt", b"\xff\xfe\x80\n")
        for operation in REMOVALS:
            with self.subTest(operation=operation):
                with printed() as lines:
                    with self.assertRaises(FileNotFoundError):
                        getattr(installer(), operation)(missing, ["m"])
                    with self.assertRaises(UnicodeDecodeError):
                        getattr(installer(), operation)(undecodable, ["m"])
                self.assertEqual(lines, [])
                self.assertFalse(os.path.exists(missing))

    def test_failure_while_writing_keeps_the_old_content(self):
        path = self.write("file.txt", "a\nm\nb\n")
        real_open = open

        class Failing:
            def __init__(self, file):
                self.file = file

            def write(self, text):
                self.file.write(text[:2])
                raise OSError("disk full")

            def close(self):
                self.file.close()

        def opener(file, mode="r", *args, **kwargs):
            f = real_open(file, mode, *args, **kwargs)
            return Failing(f) if mode == "w" else f

        with mock.patch("builtins.open", opener), self.assertRaisesRegex(OSError, "disk full"):
            installer().delete_blocks_from_html_file(path, ["m"])
        self.assertEqual(self.read("file.txt"), "a\nm\nb\n")
        self.assertEqual(os.listdir(self.folder), ["file.txt"])

    def test_docstrings_and_signatures(self):
        docs = {
            "delete_blocks_from_html_file": [
                "Removes all blocks of code in an HTML file starting with any marker in "
                "start_markers until the corresponding closing tag.",
                ":param file_path: Path to the HTML file.",
            ],
            "delete_blocks_from_js_file": [
                "Removes all blocks of code in a file starting with any marker in start_markers "
                "until the next closing brace.",
                ":param file_path: Path to the JavaScript file.",
            ],
        }
        for operation, (summary, path_line) in docs.items():
            with self.subTest(operation=operation):
                function = getattr(installer(), operation)
                lines = [line for line in function.__doc__.splitlines() if line]
                self.assertEqual(
                    lines,
                    [
                        summary,
                        path_line,
                        ":param start_markers: List of start markers that "
                        "signify the beginning of a block to remove.",
                    ],
                )
                self.assertEqual(str(inspect.signature(function)), "(file_path, start_markers)")


class AgainstPlainPython(Scratch):
    """Random files, anchors and markers: the module writes what the plain
    account of the algorithm gives, character for character."""

    ALPHABET = ["a", "b", " ", "{", "}", "<div", "</div>", "é", "€", "𝄞", "\t"]

    def random_lines(self, rng):
        lines = [
            "".join(rng.choice(self.ALPHABET) for _ in range(rng.randrange(6))) + "\n"
            for _ in range(rng.randrange(7))
        ]
        if lines and rng.random() < 0.3:
            lines[-1] = lines[-1].rstrip("\n")
        # As a file reads back: no empty entry.
        return [line for line in lines if line]

    def random_needle(self, rng, lines):
        if lines and rng.random() < 0.8:
            line = rng.choice(lines)
            start = rng.randrange(len(line) + 1)
            return line[start : start + rng.randrange(1, 4)]
        return rng.choice(self.ALPHABET)

    def test_random_cases(self):
        rng = random.Random(20240611)
        module = installer()
        for case in range(400):
            lines = self.random_lines(rng)
            path = self.write("case.txt", "".join(lines))
            if case % 2 == 0:
                operation = rng.choice(sorted(INSERTIONS))
                block = rng.choice(["X", "\nX\n", "X\n", "é\n€"])
                target = self.random_needle(rng, lines)
                expected = model_insert(lines, block, target, *INSERTIONS[operation])
                with printed():
                    getattr(module, operation)(path, block, target)
                args = (operation, lines, block, target)
            else:
                operation = rng.choice(sorted(REMOVALS))
                markers = [
                    m
                    for m in (self.random_needle(rng, lines) for _ in range(rng.randrange(3)))
                    if m
                ]
                expected = model_remove(lines, markers, *REMOVALS[operation])
                getattr(module, operation)(path, markers)
                args = (operation, lines, markers)
            want = "".join(lines if expected is None else expected)
            self.assertEqual(self.read("case.txt"), want, args)


class HostRebinding(Scratch):
    """A host's `open` or `print` that rebinds its own name while it runs, so
    that the object running loses its last reference, or that changes what
    the operation was given."""

    def rebinding_itself(self, name, then):
        """Binds builtins.<name> to a C-level wrapper that reads its own state
        after the call it makes (functools.lru_cache) and whose only reference
        is that binding; the call it makes rebinds the name to `then`."""

        def body(*args):
            setattr(builtins, name, then)
            return then(*args)

        wrapper = functools.lru_cache(maxsize=None)(body)
        setattr(builtins, name, wrapper)
        return weakref.ref(wrapper)

    def test_open_and_print_that_rebind_themselves_while_running(self):
        path = self.path("page.html")
        heard = []
        insert = installer().add_code_after_line
        for name, then, target, content, messages in [
            ("open", builtins.open, "A", "AX", []),
            ("print", heard.append, "missing", "A\n", [NOT_FOUND.format("missing")]),
        ]:
            with self.subTest(name=name):
                self.write("page.html", "A\n")
                original = getattr(builtins, name)
                alive = self.rebinding_itself(name, then)
                try:
                    insert(path, "X", target)
                    self.assertIs(getattr(builtins, name), then)
                finally:
                    setattr(builtins, name, original)
                self.assertIsNone(alive(), "the wrapper outlived its binding")
                self.assertEqual(self.read("page.html"), content)
                self.assertEqual(heard, messages)

    def test_markers_changed_while_the_file_is_read(self):
        # The markers are the ones given at the call, checked before the file
        # is read; the texts the host drops meanwhile are not used after
        # their release, nor the memory they leave to texts of the same size.
        marker = "quillon-marker-1"
        path = self.write("page.html", f"a\n{marker}\nb\n")
        real_open = builtins.open
        markers = ["".join(["quillon-", "marker-1"])]
        fillers = []

        def changing_open(*args):
            builtins.open = real_open
            markers.clear()
            fillers.extend("".join(["xxxxxxxx", "xxxxxxx", str(i % 10)]) for i in range(2000))
            return real_open(*args)

        remove = installer().delete_blocks_from_html_file
        builtins.open = changing_open
        try:
            remove(path, markers)
        finally:
            builtins.open = real_open
        self.assertEqual(self.read("page.html"), "a\nb\n")


class NoLeaks(Scratch):
    def test_repeated_calls_keep_memory_flat(self):
        module = installer()
        page = self.write("page.html", "A\nB\nC\nD\n")
        missing = self.path("missing.html")

        def round_trip():
            with printed():
                module.add_code_after_three_lines(page, "X\n", "B")
                module.add_code_after_line(page, "X", "absent")
                module.add_code_after_line(missing, "X", "A")
            module.delete_blocks_from_js_file(page, ["X"])
            try:
                module.delete_blocks_from_html_file(missing, ["m"])
            except FileNotFoundError:
                pass
            try:
                module.delete_blocks_from_html_file(page, "m")
            except TypeError:
                pass

        assert_no_leaks(self, round_trip, calls=300)
        self.assertEqual(self.read("page.html"), "A\nB\nC\nD\n")


class DefaultEncoding(Scratch):
    def test_files_are_read_in_the_locale_encoding(self):
        # Under the C locale, without UTF-8 mode, the default text encoding is
        # ASCII: a UTF-8 page no longer decodes.
        page = self.write("page.html", "é\nA\n".encode())
        env = dict(
            os.environ,
            PYTHONUTF8="0",
            PYTHONCOERCECLOCALE="0",
            LC_ALL="C",
            PYTHONIOENCODING="utf-8",
        )
        program = textwrap.dedent(
            f"""\
            import importlib.util, locale, sys, tempfile
            spec = importlib.util.spec_from_file_location(
                "Add_strategy_Quillon", {built_module()!r})
            m = importlib.util.module_from_spec(spec)
            import builtins
            real_print = builtins.print
            builtins.print = lambda *a: None
            spec.loader.exec_module(m)
            builtins.print = real_print
            print(locale.getencoding())
            m.add_code_after_line({page!r}, "X", "A")
            """
        )
        out = subprocess.run(
            [sys.executable, "-c", program],
            env=env,
            capture_output=True,
            text=True,
            encoding="utf-8",
            check=True,
        ).stdout.splitlines()
        if out[0].lower().replace("-", "") not in ("ascii", "ansi_x3.41968"):
            self.skipTest(f"the C locale's encoding here is {out[0]}")
        self.assertEqual(len(out), 2)
        self.assertTrue(out[1].startswith("An error occurred: 'ascii' codec can't decode"), out[1])
        self.assertEqual(self.read("page.html"), "é\nA\n")
