"""Where the installer may write a file but not replace it: a folder closed to
new files, a shared folder that keeps others from replacing a user's file,
and a file with a second hard link. The edit is then made in place, as a
plain text-mode rewrite makes it.

Root's file capabilities would let any rewrite through, so each case runs in
a child interpreter that has none (as root, under `setpriv`)."""

import itertools
import json
import os
import shutil
import stat
import subprocess
import sys
import textwrap

from tests.installer.support import (
    REPO,
    SAMPLE_WEB,
    Scratch,
    model_insert,
    model_remove,
    place_module,
)

# A uid other than ours that owns the shared folder and its file.
OTHER_UID = 65534

CHILD = textwrap.dedent(
    """\
    import json, sys
    sys.path.insert(0, {repo!r})
    from tests.installer.support import built_module, load, printed
    operation, args, *options = json.loads(sys.argv[1])
    if "lenient reads" in options:
        # A host whose `open` reads undecodable bytes through, and writes
        # with the runtime's defaults.
        import builtins
        def lenient(file, mode="r", *rest, _open=builtins.open, **named):
            if mode in ("r", "rt"):
                named = {{"encoding": "utf-8", "errors": "surrogateescape", **named}}
            return _open(file, mode, *rest, **named)
        builtins.open = lenient
    if operation == "import":
        # The import's own run is the operation.
        module, operation, args = None, load, args
    else:
        with printed():
            module = load(built_module())
    capabilities = None
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("CapEff:"):
                    capabilities = int(line.split()[1], 16)
    except OSError:
        pass
    raised = None
    with printed() as lines:
        try:
            (getattr(module, operation) if module else operation)(*args)
        except Exception as e:
            raised = f"{{type(e).__name__}}: {{e}}"
    print(json.dumps({{"capabilities": capabilities, "printed": lines, "raised": raised}}))
    """
).format(repo=REPO)


def without_capabilities(test):
    """The command prefix that starts a child with no capabilities."""
    if os.geteuid() != 0:
        return []
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        test.skipTest("setpriv is missing, so root's file capabilities cannot be dropped")
    return [setpriv, "--bounding-set=-all", "--inh-caps=-all"]


class WithoutFileCapabilities(Scratch):
    PAGE = "a\n<div id=\"m\">\nb\n</div>\nanchor\nc\nd\ne\n"

    def setUp(self):
        super().setUp()
        self.prefix = without_capabilities(self)
        self.ui = os.path.join(self.folder, "ui")
        os.mkdir(self.ui)
        # Cleaning up needs the folder open again (this runs first).
        self.addCleanup(os.chmod, self.ui, 0o755)

    def host_file(self, name="page.html", mode=0o644, text=PAGE):
        path = os.path.join(self.ui, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def run_child(self, operation, *args, options=(), env=None):
        done = subprocess.run(
            self.prefix
            + [sys.executable, "-c", CHILD, json.dumps([operation, list(args), *options])],
            cwd=REPO,
            capture_output=True,
            text=True,
            env=None if env is None else {**os.environ, **env},
        )
        self.assertEqual(done.returncode, 0, done.stderr)
        outcome = json.loads(done.stdout.splitlines()[-1])
        if outcome["capabilities"] is not None:
            self.assertEqual(outcome["capabilities"], 0, "the child still has capabilities")
        return outcome

    def content(self, path):
        with open(path) as f:
            return f.read()

    def expected(self, operation, args):
        lines = self.PAGE.splitlines(True)
        if operation.startswith("delete"):
            tokens = ("<div", "</div>") if "html" in operation else ("{", "}")
            return "".join(model_remove(lines, args[0], *tokens))
        copies, join = {
            "add_code_after_line": (0, True),
            "add_code_after_two_lines": (1, False),
            "add_code_after_three_lines": (3, False),
        }[operation]
        return "".join(model_insert(lines, args[0], args[1], copies, join))

    EDITS = [
        ("add_code_after_line", ("X\n", "anchor")),
        ("add_code_after_two_lines", ("X\n", "anchor")),
        ("add_code_after_three_lines", ("X\n", "anchor")),
        ("delete_blocks_from_html_file", (["id=\"m\""],)),
        ("delete_blocks_from_js_file", (["anchor"],)),
    ]

    def test_read_only_file_fails_as_a_plain_rewrite(self):
        page = self.host_file(mode=0o444)
        denied = f"[Errno 13] Permission denied: {page!r}"
        for operation, args, printed, raised in [
            ("add_code_after_line", ("X\n", "anchor"), [f"An error occurred: {denied}"], None),
            ("delete_blocks_from_html_file", (["m"],), [], f"PermissionError: {denied}"),
        ]:
            with self.subTest(operation=operation):
                outcome = self.run_child(operation, page, *args)
                self.assertEqual((outcome["printed"], outcome["raised"]), (printed, raised))
                self.assertEqual(self.content(page), self.PAGE)
                self.assertEqual(os.listdir(self.ui), ["page.html"])

    def test_writable_file_in_a_read_only_folder_is_edited_in_place(self):
        os.chmod(self.ui, 0o555)
        for operation, args in self.EDITS:
            with self.subTest(operation=operation):
                os.chmod(self.ui, 0o755)
                page = self.host_file(mode=0o640)
                os.chmod(self.ui, 0o555)
                outcome = self.run_child(operation, page, *args)
                self.assertEqual((outcome["printed"], outcome["raised"]), ([], None))
                self.assertEqual(self.content(page), self.expected(operation, args))
                self.assertEqual(stat.S_IMODE(os.stat(page).st_mode), 0o640)
                self.assertEqual(os.listdir(self.ui), ["page.html"])

    def test_import_installs_into_a_read_only_folder(self):
        module = place_module(self.ui)
        for name in ("index.html", "scripts.js"):
            shutil.copy(os.path.join(SAMPLE_WEB, name), self.ui)
        os.chmod(self.ui, 0o555)
        outcome = self.run_child("import", module)
        self.assertEqual((outcome["printed"], outcome["raised"]), ([], None))
        self.assertIn(
            '<option value="Quillon">Quillon</option>',
            self.content(os.path.join(self.ui, "index.html")),
        )
        self.assertIn(
            "function toggleQuillonOptions()", self.content(os.path.join(self.ui, "scripts.js"))
        )
        self.assertEqual(
            sorted(os.listdir(self.ui)),
            sorted(["index.html", "scripts.js", os.path.basename(module)]),
        )

    def test_in_place_edit_prepares_the_whole_text_first(self):
        # A block that is not text fails before the file is opened for
        # writing, so nothing of it is lost.
        page = self.host_file()
        os.chmod(self.ui, 0o555)
        outcome = self.run_child("add_code_after_line", page, 42, "anchor")
        lines = self.PAGE.splitlines(True)
        at = next(i for i, line in enumerate(lines) if "anchor" in line)
        try:
            "".join(lines[:at] + [lines[at].rstrip("\n"), 42] + lines[at + 1 :])
        except TypeError as e:
            message = f"An error occurred: {e}"
        self.assertEqual((outcome["printed"], outcome["raised"]), ([message], None))
        self.assertEqual(self.content(page), self.PAGE)

    def test_hard_linked_file_keeps_one_content_under_both_names(self):
        page = self.host_file()
        other = os.path.join(self.ui, "other.html")
        os.link(page, other)
        operation, args = "add_code_after_line", ("\nX\n", "anchor")
        self.assertEqual(self.run_child(operation, page, *args)["printed"], [])
        inserted = self.expected(operation, args)
        self.assertEqual((self.content(page), self.content(other)), (inserted, inserted))
        # Through the other name as well.
        self.assertIsNone(self.run_child("delete_blocks_from_js_file", other, ["X"])["raised"])
        self.assertEqual((self.content(page), self.content(other)), (self.PAGE, self.PAGE))
        self.assertEqual(os.stat(page).st_nlink, 2)
        self.assertEqual(sorted(os.listdir(self.ui)), ["other.html", "page.html"])

    def test_another_users_file_in_a_shared_folder_is_edited_in_place(self):
        # Anyone may add files to a sticky, world-writable folder, but only a
        # file's owner may replace it; this file is writable by all.
        if os.geteuid() != 0:
            self.skipTest("giving the file to another user needs root")
        page = self.host_file(mode=0o666)
        os.chown(page, OTHER_UID, OTHER_UID)
        os.chown(self.ui, OTHER_UID, OTHER_UID)
        os.chmod(self.ui, 0o1777)
        self.addCleanup(os.chown, self.ui, 0, 0)
        operation, args = self.EDITS[1]
        outcome = self.run_child(operation, page, *args)
        self.assertEqual((outcome["printed"], outcome["raised"]), ([], None))
        self.assertEqual(self.content(page), self.expected(operation, args))
        self.assertEqual(os.stat(page).st_uid, OTHER_UID)
        self.assertEqual(os.listdir(self.ui), ["page.html"])

    def test_in_place_edit_that_cannot_be_encoded_leaves_the_file_whole(self):
        # Text the file's encoding cannot hold fails on writing, after a
        # plain rewrite has emptied the file: the edit must know it can
        # write all of it first. It comes with the block to insert, or from
        # a line the file keeps, read through by the host's `open`.
        utf8, ascii_only = {}, {"PYTHONUTF8": "0", "LC_ALL": "C", "LANG": "C"}
        inputs = [
            ("a lone surrogate", "\udc80", b"\x80", utf8),
            ("€", "€", "€".encode(), ascii_only),
        ]
        places = ["a second hard link", "a read-only folder"]
        for (what, char, raw, env), place, (operation, args) in itertools.product(
            inputs, places, self.EDITS
        ):
            with self.subTest(what=what, place=place, operation=operation):
                os.chmod(self.ui, 0o755)
                for name in os.listdir(self.ui):
                    os.unlink(os.path.join(self.ui, name))
                page = self.host_file()
                options = []
                if operation.startswith("delete"):
                    options = ["lenient reads"]
                    with open(page, "wb") as f:
                        f.write(self.PAGE.replace("c\n", "c#\n").encode().replace(b"#", raw))
                else:
                    args = (args[0].replace("X", "X" + char), args[1])
                with open(page, "rb") as f:
                    before = f.read()
                names = ["page.html"]
                if place == places[0]:
                    os.link(page, os.path.join(self.ui, "other.html"))
                    names.append("other.html")
                else:
                    os.chmod(self.ui, 0o555)
                outcome = self.run_child(operation, page, *args, options=options, env=env)
                report = outcome["raised"] or " ".join(outcome["printed"])
                self.assertIn(f"codec can't encode character {ascii(char)}", report)
                self.assertEqual(sorted(os.listdir(self.ui)), sorted(names))
                for name in names:
                    with open(os.path.join(self.ui, name), "rb") as f:
                        self.assertEqual(f.read(), before, name)
