// The insertion and removal operations: the runtime's lines go to the line
// editing core as UTF-8 views, and its answer is mapped back onto the same
// line objects, so the text is written back exactly as it was read.
#include "installer/operations.hpp"

#include "common/args.hpp"
#include "installer/text_files.hpp"

#include <string_view>
#include <vector>

namespace quillon::installer {
namespace {

using qpy::Ref;

// A UTF-8 view of a runtime text. A text holding lone surrogates has none of
// its own; its "surrogatepass" encoding, kept alive in `keep`, serves instead
// and keeps substring tests exact all the same.
std::string_view utf8_view(PyObject *text, const char *what, std::vector<Ref> &keep)
{
    if (!PyUnicode_Check(text)) {
        PyErr_Format(PyExc_TypeError, "%s must be str, not %.200s", what, Py_TYPE(text)->tp_name);
        qpy::throw_error();
    }
    Py_ssize_t size = 0;
    if (const char *utf8 = PyUnicode_AsUTF8AndSize(text, &size)) {
        return {utf8, static_cast<std::size_t>(size)};
    }
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
        qpy::throw_error();
    }
    PyErr_Clear();
    Ref bytes = Ref::require(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
    const std::string_view view(PyBytes_AS_STRING(bytes.get()),
                                static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
    keep.push_back(std::move(bytes));
    return view;
}

// The items of a sequence, held in a tuple of our own: a list the caller
// keeps may change under any Python code that runs later (an `open`, a
// `print`, a collection), and its old items go with the change.
Ref held_items(PyObject *sequence, const char *message)
{
    Ref fast = Ref::require(PySequence_Fast(sequence, message));
    // A list or a tuple; a tuple (of any kind) cannot change.
    return PyList_Check(fast.get()) ? Ref::require(PyList_AsTuple(fast.get())) : fast;
}

// The texts of a sequence with their UTF-8 views, valid while this lives.
class Utf8Texts {
  public:
    // `what` names one text in the TypeError for anything else.
    Utf8Texts(PyObject *sequence, const char *what)
        : items_(held_items(sequence, "expected a sequence of texts"))
    {
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(items_.get());
        views_.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            views_.push_back(utf8_view(PySequence_Fast_GET_ITEM(items_.get(), i), what, keep_));
        }
    }

    const std::vector<std::string_view> &views() const { return views_; }

    // The text itself (borrowed from the held items).
    PyObject *item(std::size_t i) const
    {
        return PySequence_Fast_GET_ITEM(items_.get(), static_cast<Py_ssize_t>(i));
    }

  private:
    Ref items_;
    std::vector<std::string_view> views_;
    std::vector<Ref> keep_;
};

Ref list_of(const std::vector<Ref> &items)
{
    Ref list = Ref::require(PyList_New(static_cast<Py_ssize_t>(items.size())));
    for (std::size_t i = 0; i < items.size(); ++i) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), Ref(items[i]).release());
    }
    return list;
}

// Ordinary errors become the printed line; interrupts and exits pass.
Ref error_line()
{
    qpy::translate_current_exception();
    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
        qpy::throw_error();
    }
    Ref raised = Ref::steal(PyErr_GetRaisedException());
    return Ref::require(PyUnicode_FromFormat("An error occurred: %S", raised.get()));
}

bool already_holds(const std::vector<std::string_view> &lines, const Presence &p)
{
    return p.whole_line ? lines::holds_line(lines, p.text) : lines::holds_text(lines, p.text);
}

void insert_lines(InstallerState &st, PyObject *path, PyObject *code, PyObject *target,
                  lines::Insertion how, const Presence *already)
{
    Ref read = read_lines(st, path);
    const Utf8Texts lines(read.get(), "a line");
    if (already != nullptr && already_holds(lines.views(), *already)) {
        return;
    }
    std::optional<lines::InsertionPlan> plan;
    if (!lines.views().empty()) {
        if (!PyUnicode_Check(target)) {
            PyErr_Format(PyExc_TypeError,
                         "'in <string>' requires string as left operand, not %.200s",
                         Py_TYPE(target)->tp_name);
            qpy::throw_error();
        }
        std::vector<Ref> keep;
        plan = lines::plan_insertion(lines.views(), utf8_view(target, "target_line", keep), how);
    }
    if (!plan) {
        Ref message = Ref::require(
            PyUnicode_FromFormat("Target line '%S' not found in file. Code not added.", target));
        qpy::print_line(st.builtin(st.s_print.get()), message.get());
        return;
    }
    std::vector<Ref> originals;
    originals.reserve(lines.views().size());
    for (std::size_t i = 0; i < lines.views().size(); ++i) {
        originals.push_back(Ref::borrow(lines.item(i)));
    }
    const auto written = lines::apply_insertion(
        originals, Ref::borrow(code), *plan, [](const Ref &line, std::size_t n) {
            const Py_ssize_t length = PyUnicode_GET_LENGTH(line.get());
            return Ref::require(
                PyUnicode_Substring(line.get(), 0, length - static_cast<Py_ssize_t>(n)));
        });
    Ref out = list_of(written);
    rewrite_lines(st, path, out.get());
}

PyObject *insertion_entry(const char *name, const char *qualname, lines::Insertion how,
                          PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                          PyObject *kwnames)
{
    return qpy::guard(kSourceName, qualname, [&] {
        const auto [path, code, target] = qpy::parse_args(
            qpy::signature(name, "file_path", "code_to_add", "target_line"), args, nargs, kwnames);
        insert_block(state_of(module), path, code, target, how, nullptr);
        return Ref::borrow(Py_None);
    });
}

// The markers, checked before the file is touched: a single text would act
// as one marker per character and an empty marker matches every line, and
// either would take nearly the whole file with it.
Ref checked_markers(PyObject *start_markers)
{
    if (PyUnicode_Check(start_markers)) {
        qpy::raise(PyExc_TypeError, "start_markers must be a sequence of texts, not a single text");
    }
    Ref markers = held_items(start_markers, "start_markers must be a sequence of texts");
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(markers.get()); ++i) {
        PyObject *marker = PySequence_Fast_GET_ITEM(markers.get(), i);
        if (!PyUnicode_Check(marker)) {
            PyErr_Format(PyExc_TypeError, "start_markers must hold texts, not %.200s",
                         Py_TYPE(marker)->tp_name);
            qpy::throw_error();
        }
        if (PyUnicode_GET_LENGTH(marker) == 0) {
            qpy::raise(PyExc_ValueError, "start_markers must not hold an empty marker");
        }
    }
    return markers;
}

PyObject *removal_entry(const char *name, const char *qualname, lines::BlockTokens tokens,
                        PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                        PyObject *kwnames)
{
    return qpy::guard(kSourceName, qualname, [&] {
        const auto [path, start_markers] = qpy::parse_args(
            qpy::signature(name, "file_path", "start_markers"), args, nargs, kwnames);
        InstallerState &st = state_of(module);
        Ref marker_list = checked_markers(start_markers);
        const Utf8Texts markers(marker_list.get(), "a marker");
        Ref read = read_lines(st, path);
        const Utf8Texts lines(read.get(), "a line");
        const auto kept = lines::kept_lines(lines.views(), markers.views(), tokens);
        Ref out = Ref::require(PyList_New(static_cast<Py_ssize_t>(kept.size())));
        for (std::size_t k = 0; k < kept.size(); ++k) {
            PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(k), Py_NewRef(lines.item(kept[k])));
        }
        rewrite_lines(st, path, out.get());
        return Ref::borrow(Py_None);
    });
}

}  // namespace

void insert_block(InstallerState &st, PyObject *path, PyObject *code, PyObject *target,
                  lines::Insertion how, const Presence *already)
{
    Ref message;
    try {
        insert_lines(st, path, code, target, how, already);
    }
    catch (const qpy::ThreadExit &) {
        throw;
    }
    catch (...) {
        message = error_line();
    }
    if (message) {
        qpy::print_line(st.builtin(st.s_print.get()), message.get());
    }
}

PyObject *add_code_after_line(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames)
{
    return insertion_entry("add_code_after_line", "Add_strategy_Quillon.add_code_after_line",
                           lines::kAfterLine, module, args, nargs, kwnames);
}

PyObject *add_code_after_two_lines(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                                   PyObject *kwnames)
{
    return insertion_entry("add_code_after_two_lines",
                           "Add_strategy_Quillon.add_code_after_two_lines", lines::kAfterTwoLines,
                           module, args, nargs, kwnames);
}

PyObject *add_code_after_three_lines(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                                     PyObject *kwnames)
{
    return insertion_entry("add_code_after_three_lines",
                           "Add_strategy_Quillon.add_code_after_three_lines",
                           lines::kAfterThreeLines, module, args, nargs, kwnames);
}

PyObject *delete_blocks_from_html_file(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                                       PyObject *kwnames)
{
    return removal_entry("delete_blocks_from_html_file",
                         "Add_strategy_Quillon.delete_blocks_from_html_file", lines::kHtmlBlocks,
                         module, args, nargs, kwnames);
}

PyObject *delete_blocks_from_js_file(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                                     PyObject *kwnames)
{
    return removal_entry("delete_blocks_from_js_file",
                         "Add_strategy_Quillon.delete_blocks_from_js_file", lines::kScriptBlocks,
                         module, args, nargs, kwnames);
}

}  // namespace quillon::installer
