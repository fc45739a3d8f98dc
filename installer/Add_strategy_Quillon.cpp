// The UI installer module `Add_strategy_Quillon`: importing it installs the
// strategy into the host's web UI.
//
// Its Python equivalent, as the host sees it:
//
//     import os, sys
//     def add_code_after_line(file_path, code_to_add, target_line): ...
//     def add_code_after_two_lines(file_path, code_to_add, target_line): ...
//     def add_code_after_three_lines(file_path, code_to_add, target_line): ...
//     def delete_blocks_from_html_file(file_path, start_markers): ...
//     def delete_blocks_from_js_file(file_path, start_markers): ...
//     code1 = ...; code2 = ...; code3 = ...; code4 = ...
//     default_path = os.path.dirname(os.path.abspath(__file__))
//     base_path = getattr(sys, "_MEIPASS", default_path)
//     file_path_html = os.path.join(base_path, "index.html")
//     file_path_js = os.path.join(base_path, "scripts.js")
//     add_code_after_line(file_path_html, code1, '<option value="Meridane">...')
//     add_code_after_two_lines(file_path_html, code2, '   <input ... pelloran ...>')
//     add_code_after_line(file_path_js, code3, "toggleTessellOptions();")
//     add_code_after_three_lines(file_path_js, code4, 'pelloranInput.value = "";')
//
// except that the run at import leaves a block out where the file already
// holds it: a host that is not packaged edits the same files at every start.
//
// Multi-phase initialisation: the exec step is that whole run.
#include "installer/installer_state.hpp"
#include "installer/operations.hpp"
#include "installer/ui_texts.hpp"

#include <new>

namespace quillon::installer {
namespace {

using qpy::as_cfunction;
using qpy::bind_import;
using qpy::Ref;

// Unlike a table handed over through m_methods, this one needs no closing null entry: exec_module
// walks it with a range-for and binds each function itself. A CPython function object keeps a
// pointer to its PyMethodDef, so the entries need static storage.
PyMethodDef kFunctions[] = {
    {"add_code_after_line", as_cfunction(add_code_after_line), METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("add_code_after_line($module, /, file_path, code_to_add, target_line)\n--\n\n"
               "Insert code_to_add right after the first line of the text file file_path\n"
               "that contains target_line, joined to that line (its line end is dropped;\n"
               "code_to_add brings its own). Inserts on every call. A missing anchor or any\n"
               "error is printed as one line and the file is left as it was; returns None.")},
    {"add_code_after_two_lines", as_cfunction(add_code_after_two_lines),
     METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("add_code_after_two_lines($module, /, file_path, code_to_add, target_line)\n"
               "--\n\n"
               "Insert code_to_add into the file file_path after the first line that\n"
               "contains target_line and the line following it, which then appears once\n"
               "more after the block. Otherwise as add_code_after_line.")},
    {"add_code_after_three_lines", as_cfunction(add_code_after_three_lines),
     METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("add_code_after_three_lines($module, /, file_path, code_to_add, target_line)\n"
               "--\n\n"
               "Insert code_to_add into the file file_path after the first line that\n"
               "contains target_line and the three lines following it, which then appear\n"
               "once more after the block. Otherwise as add_code_after_line.")},
    {"delete_blocks_from_html_file", as_cfunction(delete_blocks_from_html_file),
     METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("delete_blocks_from_html_file($module, /, file_path, start_markers)\n--\n\n"
               "Removes all blocks of code in an HTML file starting with any marker in "
               "start_markers until the corresponding closing tag.\n\n"
               ":param file_path: Path to the HTML file.\n"
               ":param start_markers: List of start markers that signify the beginning of a "
               "block to remove.")},
    {"delete_blocks_from_js_file", as_cfunction(delete_blocks_from_js_file),
     METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("delete_blocks_from_js_file($module, /, file_path, start_markers)\n--\n\n"
               "Removes all blocks of code in a file starting with any marker in start_markers "
               "until the next closing brace.\n\n"
               ":param file_path: Path to the JavaScript file.\n"
               ":param start_markers: List of start markers that signify the beginning of a "
               "block to remove.")},
};

// Where the run puts each text (code1 to code4, in order), and how it
// recognises one put there before.
enum class HostFile { page, script };

// One insertion of the import run. A row doesn't name its text: row i takes blocks[i] in
// exec_module, so row 0 goes with code1 and row 3 with code4.
struct RunStep {
    HostFile file;
    std::string_view anchor;
    lines::Insertion how;
    Presence already;
};

// Spaces at either end of an anchor are part of the text searched for, so trimming one changes
// which lines match. The two script rows need different presence texts: "toggleQuillonOptions();"
// ends in a semicolon, so it marks a call, and the header "function toggleQuillonOptions()"
// doesn't contain it. With one shared text, either block could pass for the other.
const RunStep kRun[] = {
    {HostFile::page,
     "<option value=\"Meridane\">Meridane</option> ",
     lines::kAfterLine,
     {"<option value=\"Quillon\">Quillon</option>", false}},
    {HostFile::page,
     "                                        <input type=\"number\" id=\"pelloran_center_input\" "
     "name=\"pelloran_center\" placeholder=\"pelloran\" min=\"1\" max=\"36\">",
     lines::kAfterTwoLines,
     {"Tarv_container_before", false}},
    {HostFile::script,
     "toggleTessellOptions();",
     lines::kAfterLine,
     {"toggleQuillonOptions();", true}},
    {HostFile::script,
     "pelloranInput.value = \"\";",
     lines::kAfterThreeLines,
     {"function toggleQuillonOptions()", false}},
};

// PyModule_AddObjectRef takes its own reference and leaves this one with the caller, so the run
// keeps its text even if the module attribute is later rebound or deleted.
Ref add_text(PyObject *module, const char *name, std::string_view text)
{
    Ref value = qpy::text(text);
    qpy::require(PyModule_AddObjectRef(module, name, value.get()));
    return value;
}

// Calls the host's own os.path.join, so separators follow the platform: on POSIX, "/srv/ui" and
// "index.html" give "/srv/ui/index.html". Needs os_path and s_join already set in the state.
Ref path_join(InstallerState &st, PyObject *folder, const char *name)
{
    Ref join = qpy::getattr(st.os_path.get(), st.s_join.get());
    Ref leaf = qpy::text(name);
    return qpy::call(join.get(), folder, leaf.get());
}

// The folder a packaged host unpacks its files to, else the module's own.
Ref ui_folder(InstallerState &st, PyObject *module, PyObject *sys)
{
    // Read before _MEIPASS is tried, as the Python equivalent works out its default first. A
    // module without __file__ therefore fails to import even on a packaged host.
    Ref file = Ref::require(PyObject_GetAttrString(module, "__file__"));
    Ref abspath = qpy::getattr(st.os_path.get(), st.s_abspath.get());
    Ref dirname = qpy::getattr(st.os_path.get(), st.s_dirname.get());
    // abspath has to come before dirname: the dirname of a bare file name is an empty string,
    // while the dirname of its absolute form is the real folder.
    Ref absolute = qpy::call(abspath.get(), file.get());
    Ref default_folder = qpy::call(dirname.get(), absolute.get());

    // Works like getattr with a default: only an AttributeError selects the module's own folder,
    // and any other error ends the import.
    Ref packaged = Ref::steal(PyObject_GetAttrString(sys, "_MEIPASS"));
    if (!packaged) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            qpy::throw_error();
        }
        // The error must be cleared before returning normally, or the Python calls that follow
        // would run with an exception still set.
        PyErr_Clear();
        return default_folder;
    }
    return packaged;
}

// The insertions come last, after the names, texts and paths are in place, so an error in an
// earlier step fails the import with both UI files untouched.
int exec_module(PyObject *module)
{
    // CPython supplies the state as raw memory, so the object has to be constructed in place
    // before anything assigns to its Ref members. kModule's m_size reserves the room for it.
    InstallerState &st = *new (PyModule_GetState(module)) InstallerState();
    return qpy::guard_status([&] {
        // Comes first because path_join and ui_folder use the attribute names held in the state.
        qpy::build_fields(st, kInstallerFields);
        // PyEval_GetBuiltins returns a borrowed reference, so the state takes one of its own.
        st.builtins = Ref::borrow(qpy::require(PyEval_GetBuiltins()));

        Ref os = bind_import(module, "os");
        Ref sys = bind_import(module, "sys");
        st.os = os;
        st.os_path = qpy::getattr(os.get(), qpy::interned("path").get());
        // Kept in the state only: a plain import call binds no name, so `tempfile` doesn't appear
        // in the module's namespace.
        st.tempfile = Ref::require(PyImport_ImportModule("tempfile"));

        for (PyMethodDef &def : kFunctions) {
            qpy::bind_function(module, def);
        }

        // Braced initialisers are evaluated left to right, so the attributes are added in the
        // order code1 to code4. That order must also match the rows of kRun.
        const Ref blocks[] = {
            add_text(module, "code1", ui::kStrategyOption),
            add_text(module, "code2", ui::kControls),
            add_text(module, "code3", ui::kToggleCall),
            add_text(module, "code4", ui::kToggleFunction),
        };
        // Checks only that the counts agree. Swapping two rows or two texts still compiles and
        // would put a block at the wrong anchor.
        static_assert(sizeof blocks / sizeof blocks[0] == sizeof kRun / sizeof kRun[0]);

        Ref base_path = ui_folder(st, module, sys.get());
        qpy::require(PyModule_AddObjectRef(module, "base_path", base_path.get()));
        Ref page = path_join(st, base_path.get(), "index.html");
        qpy::require(PyModule_AddObjectRef(module, "file_path_html", page.get()));
        Ref script = path_join(st, base_path.get(), "scripts.js");
        qpy::require(PyModule_AddObjectRef(module, "file_path_js", script.get()));

        // Steps run in table order, and a later step on the same file works on what the earlier
        // one left. For i = 2 the file is scripts.js, the text is code3, and it goes after the
        // first line containing "toggleTessellOptions();".
        for (std::size_t i = 0; i < sizeof kRun / sizeof kRun[0]; ++i) {
            const RunStep &step = kRun[i];
            Ref anchor = qpy::text(step.anchor);
            // Passing the row's presence test is what lets a repeated import leave out a block
            // that is already there.
            insert_block(st, step.file == HostFile::page ? page.get() : script.get(),
                         blocks[i].get(), anchor.get(), step.how, &step.already);
        }
    });
}

// CPython reads the slots until it meets the zero entry, so new slots must go before it.
PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(exec_module)},
    // All state lives in the module; nothing is shared between interpreters.
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

// Must be static and writable: the interpreter keeps a pointer to it and PyModuleDef_Init fills in
// its object header. The three state hooks are instantiated for InstallerState, the type
// exec_module constructs, and must change along with it.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "Add_strategy_Quillon",  // m_name
    PyDoc_STR("Installs the Quillon strategy into the host's web UI.\n\n"
              "Importing the module does the work: it edits index.html and scripts.js in\n"
              "sys._MEIPASS when the host is packaged, else in the folder of this module.\n"
              "Put the module beside those two files: imported anywhere else, each of its\n"
              "four insertions prints one 'An error occurred: ... No such file ...' line\n"
              "and nothing is installed. A block already present is not added again."),  // m_doc
    static_cast<Py_ssize_t>(sizeof(InstallerState)),                                     // m_size
    nullptr,                              // m_methods: added by exec
    kSlots,                               // m_slots
    qpy::traverse_state<InstallerState>,  // m_traverse
    qpy::clear_state<InstallerState>,     // m_clear
    qpy::free_state<InstallerState>,      // m_free
};

}  // namespace

}  // namespace quillon::installer

// Returns the definition, not a module, so no file is edited here: the interpreter creates the
// module from it and then runs the exec slot. The part of the name after PyInit_ must equal the
// module's import name.
PyMODINIT_FUNC PyInit_Add_strategy_Quillon(void)
{
    return PyModuleDef_Init(&quillon::installer::kModule);
}
