// quillon_odds.best_possible: the best chance any betting system has at the
// table, computed by odds/core/best_possible.hpp. Its Python equivalent:
//
//     BestPossible = namedtuple("BestPossible",
//                               "chance loss spins final_balance policy balances")
//     def best_possible(base_unit, initial_balance, goal, max_loss, wheel, *,
//                       table_max=None, chips=None, bets=None, progress=None,
//                       max_balances=20_000): ...
//
// The computation runs on a thread of its own with the GIL released, as the
// other functions of the module do; the calling thread answers signals and
// calls `progress`.
#include "odds/best_possible.hpp"

#include "common/args.hpp"
#include "common/call.hpp"
#include "common/pyref.hpp"
#include "odds/binding.hpp"
#include "odds/core/best_possible.hpp"
#include "odds/core/grid.hpp"
#include "odds/core/threads.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillon::odds {
namespace {

using qpy::Ref;

// Turns a Python call into a best::Settings in whole cents, has the search fill a best::Result,
// and turns that back into Python values. The argument readers set a Python error and throw, so
// the search starts only after every argument has been accepted. Whether all amounts were ints is
// noted while reading and carried to build_result, which picks int or float for the policy's money
// by it. The result type comes from the module's state, so add_best_type has to run before the
// first call.
constexpr const char *kFn = "best_possible";

// The keyword-only options, as given or their defaults (the table in
// best_possible_fn).
struct BestOptions {
    // Null when the keyword is absent. Null and None both leave the setting at its default; the
    // object is kept unread because its type is needed as well as its value.
    PyObject *table_max{};  // borrowed from the call's arguments
    PyObject *chips{};
    // Bit b stands for best::kBets[b].
    unsigned bets{};
    // Empty when absent or None, which run_released takes as no callback.
    Ref progress;
    std::int64_t max_balances{};
};

// Whole cents of an amount, which must be an int or float.
std::int64_t cents(PyObject *o, const char *name)
{
    // to_amount has already refused inf, nan and sizes from 2**40 up, so the cents stay near
    // 1.1e14 at most, well within 64 bits. The sign is not looked at here: zero and negative
    // amounts pass.
    const auto c = sweep::exact_cents(to_amount(o, kFn, name));
    // 2.5 gives 250, while 0.125 would be 12.5 cents and is refused.
    if (!c) {
        PyErr_Format(PyExc_ValueError, "%s() argument '%s' must be in whole cents, not %R", kFn,
                     name, o);
        // Does not return, so the dereference below is reached only with a value present.
        qpy::throw_error();
    }
    return *c;
}

// The stricter reader, for base_unit and each chip; the other amounts go through cents alone.
std::int64_t positive_cents(PyObject *o, const char *name)
{
    const std::int64_t c = cents(o, name);
    if (c <= 0) {
        PyErr_Format(PyExc_ValueError, "%s() argument '%s' must be above 0, not %R", kFn, name, o);
        qpy::throw_error();
    }
    return c;
}

// table_max and chips, read where they are used: borrowed from the call's
// arguments, which outlive it.
PyObject *read_object(PyObject *value, const char *, const char *) { return value; }

// Folds the names into a bit mask. None means every bet, whereas an empty sequence is an error.
unsigned read_bets(PyObject *value, const char *, const char *)
{
    if (value == Py_None) {
        return best::kAllBets;
    }
    // A str is itself iterable: 'dozen' would be walked letter by letter and 'd' reported as an
    // unknown bet.
    if (PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s() argument 'bets' must be a sequence of names, not str",
                     kFn);
        qpy::throw_error();
    }
    unsigned bets = 0;
    qpy::for_each_item(value, [&](PyObject *name) {
        // The table's size stands for "not found", as no valid index reaches it.
        std::size_t found = best::kBets.size();
        // The type test comes before the comparison, which requires a str. An item of another type
        // skips both loops and ends in the unknown-bet error below.
        for (std::size_t b = 0; PyUnicode_Check(name) && b < best::kBets.size(); ++b) {
            if (PyUnicode_CompareWithASCIIString(name, best::kBets[b].name) == 0) {
                found = b;
            }
        }
        // Columns are the same bets as dozens.
        for (const auto &[alias, same] :
             {std::pair{"column", "dozen"}, std::pair{"two_columns", "two_dozens"}}) {
            // Aliases are tried only when the table itself had no match, and resolve to the index
            // of the bet they equal.
            if (found == best::kBets.size() && PyUnicode_Check(name) &&
                PyUnicode_CompareWithASCIIString(name, alias) == 0) {
                found = best::bet_index(same);
            }
        }
        if (found == best::kBets.size()) {
            PyErr_Format(PyExc_ValueError,
                         "%s() unknown bet %R; use 'two_dozens' (or 'two_columns'), "
                         "'even_chance', 'dozen' (or 'column'), 'six_line', 'corner', "
                         "'street', 'split' or 'straight'",
                         kFn, name);
            qpy::throw_error();
        }
        // Repeats are harmless: 'dozen' and 'column' together set the same single bit. The index
        // is below the table's size here, since the not-found value has thrown.
        bets |= 1u << found;
    });
    // Reached with an empty sequence, as each accepted item sets a bit.
    if (bets == 0) {
        PyErr_Format(PyExc_ValueError, "%s() argument 'bets' names no bet", kFn);
        qpy::throw_error();
    }
    return bets;
}

std::int64_t read_max_balances(PyObject *value, const char *fn, const char *name)
{
    const std::uint64_t n = positive_int(value, fn, name);
    // positive_int can return up to 2**64 - 1, which would turn negative in a signed 64-bit value.
    // Capping first keeps it positive: 2**63 becomes 2**62.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(n, 1ULL << 62));
}

// The wheel's pockets; "fair" is a wheel without a zero, where every bet
// pays its true odds.
int pockets_of(PyObject *wheel)
{
    // Has its own table because the shared win_chance knows only 'single' and 'double'.
    constexpr struct {
        const char *name;
        int pockets;
    } kWheels[] = {{"single", 37}, {"double", 38}, {"fair", 36}};
    for (const auto &w : kWheels) {
        // A wheel that is not a str matches no row and gets the same ValueError as an unknown
        // name.
        if (PyUnicode_Check(wheel) && PyUnicode_CompareWithASCIIString(wheel, w.name) == 0) {
            return w.pockets;
        }
    }
    PyErr_Format(PyExc_ValueError, "unknown wheel %R; use 'single', 'double' or 'fair'", wheel);
    qpy::throw_error();
}

// Money for a whole number of cents: an int where every amount given was
// one, else the float round(x, 2) would give.
Ref money(std::int64_t c, bool ints)
{
    // Both tests are needed: with ints set, 1200 cents give the int 12, but 1250 would lose its
    // half in the division and so becomes the float 12.5.
    if (ints && c % 100 == 0) {
        return qpy::integer(c / 100);
    }
    return qpy::real(static_cast<double>(c) / 100.0);
}

// Converts the search's grid units back to money. Policy entries follow the index order, which is
// rising balance, so the list needs no sorting.
Ref build_result(OddsState &st, const best::Result &r, const best::Settings &set, bool ints)
{
    Ref policy = Ref::require(PyList_New(0));
    for (std::size_t i = 0; i < r.policy.size(); ++i) {
        const best::Choice &c = r.policy[i];
        // A negative kind marks a balance with no bet to make. It gets no entry, and it must be
        // skipped before kind is used as an index below.
        if (c.kind < 0) {
            continue;
        }
        // Index r.start is the initial balance, and each step is r.grid cents. With initial 10000,
        // start 10 and grid 500, index 8 is 10000 - 2 * 500 = 9000 cents, or 90. The index is made
        // signed first so that those below the start give a negative offset.
        const std::int64_t balance =
            set.initial + (static_cast<std::int64_t>(i) - r.start) * r.grid;
        const Ref b = money(balance, ints);
        const Ref kind = qpy::text(best::kBets[static_cast<std::size_t>(c.kind)].name);
        // The stake is counted in grid units too: 3 units on a grid of 500 are 1500 cents, or 15.
        const Ref stake = money(c.stake * r.grid, ints);
        // PyTuple_Pack takes references of its own, as PyList_Append does below, so the Refs here
        // can release theirs at the end of each round.
        const Ref entry = Ref::require(PyTuple_Pack(3, b.get(), kind.get(), stake.get()));
        qpy::require(PyList_Append(policy.get(), entry.get()));
    }
    // Owned from the start, so an exception while the slots are being filled frees the partly
    // built object.
    Ref out =
        Ref::require(PyStructSequence_New(reinterpret_cast<PyTypeObject *>(st.best_type.get())));
    const double initial = static_cast<double>(set.initial) / 100.0;
    // An expected value in cents, rarely a whole number, so it bypasses money and is a float even
    // when all amounts were ints.
    const double final_balance = r.final_balance / 100.0;
    // PyStructSequence_SET_ITEM steals the new references.
    PyStructSequence_SET_ITEM(out.get(), 0, qpy::real(r.chance).release());
    // The loss is derived from the final balance, not searched for: 100.0 at the start and 97.3
    // expected at the end give about 2.7.
    PyStructSequence_SET_ITEM(out.get(), 1, qpy::real(initial - final_balance).release());
    PyStructSequence_SET_ITEM(out.get(), 2, qpy::real(r.spins).release());
    PyStructSequence_SET_ITEM(out.get(), 3, qpy::real(final_balance).release());
    // Built as a list because the number of betting balances is not known beforehand, then handed
    // out as an immutable tuple.
    PyStructSequence_SET_ITEM(out.get(), 4, Ref::require(PyList_AsTuple(policy.get())).release());
    PyStructSequence_SET_ITEM(out.get(), 5,
                              Ref::require(PyLong_FromLongLong(r.balances)).release());
    return out;
}

}  // namespace

// Takes the fastcall form: nargs positional values in args, followed by the values of the names in
// kwnames. The whole body runs inside qpy::guard, so errors from reading, searching and building
// all leave through it.
PyObject *best_possible_fn(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                           PyObject *kwnames)
{
    return qpy::guard(kSourceName, "quillon_odds.best_possible", [&] {
        static const auto sig =
            qpy::signature(kFn, "base_unit", "initial_balance", "goal", "max_loss", "wheel");
        using qpy::keyword;
        // Each row gives a keyword, the field it fills, its reader and the value used when it is
        // absent. The readers for bets, progress and max_balances do their checks here, while
        // table_max and chips are only passed through.
        static const qpy::Keyword<BestOptions> options[] = {
            keyword("table_max", &BestOptions::table_max, read_object, nullptr),
            keyword("chips", &BestOptions::chips, read_object, nullptr),
            keyword("bets", &BestOptions::bets, read_bets, best::kAllBets),
            keyword("progress", &BestOptions::progress, callable_or_none, Ref()),
            keyword("max_balances", &BestOptions::max_balances, read_max_balances,
                    best::kDefaultMaxBalances),
        };
        BestOptions opt;
        std::vector<PyObject *> rest;
        // Takes the keyword-only options out first. The five-name signature then binds what
        // remains, so those five may be given by position or by name.
        const Ref kw = qpy::take_keywords(kFn, options, opt, args, nargs, kwnames, rest);
        const auto a = qpy::parse_args(sig, rest.data(), nargs, kw.get());
        best::Settings set;
        // Read in signature order, so when several of these are wrong the first one is reported.
        set.unit = positive_cents(a[0], "base_unit");
        set.initial = cents(a[1], "initial_balance");
        set.goal = cents(a[2], "goal");
        set.max_loss = cents(a[3], "max_loss");
        set.pockets = pockets_of(a[4]);
        set.bets = opt.bets;
        set.max_balances = opt.max_balances;
        // One float among the amounts, such as a goal of 50.0, makes all the policy's money
        // floats, even where it is whole.
        bool ints = true;
        for (PyObject *o : {a[0], a[1], a[2], a[3]}) {
            ints &= PyLong_Check(o) != 0;
        }
        if (opt.table_max != nullptr && opt.table_max != Py_None) {
            set.table_max = cents(opt.table_max, "table_max");
            // An omitted or None limit leaves the flag alone; a given one counts like the other
            // amounts.
            ints &= PyLong_Check(opt.table_max) != 0;
        }
        if (opt.chips != nullptr && opt.chips != Py_None) {
            // Chips are kept in the order given, repeats included.
            qpy::for_each_item(opt.chips, [&](PyObject *chip) {
                set.chips.push_back(positive_cents(chip, "chips"));
                ints &= PyLong_Check(chip) != 0;
            });
            // An empty list here would look to the search just like no chips given, and stakes
            // would silently become multiples of base_unit.
            if (set.chips.empty()) {
                PyErr_Format(PyExc_ValueError, "%s() argument 'chips' holds no chip", kFn);
                qpy::throw_error();
            }
        }
        // Declared outside the lambdas because the computing thread fills it and build_result
        // reads it after the work is over.
        best::Result r;
        // Covers the search alone, turning its OddsError, such as too many balances, into the
        // module's Python error. Argument errors are raised as Python errors directly.
        translating(module, [&] {
            Control ctl;
            // Written by the computing thread and read by the calling one when it reports
            // progress. Relaxed order is enough, as no other data is published through it.
            std::atomic<double> fraction{0.0};
            run_released(
                opt.progress,
                [&](auto &watch) {
                    // This work runs without the GIL, so it may touch only C++ values: the amounts
                    // were converted to cents beforehand, and Python objects wait for
                    // build_result.
                    run_on_threads(
                        1, ctl,
                        [&] {
                            r = best::best_possible(set, [&](double f) {
                                // The search calls this with its progress, and that is when a stop
                                // request is noticed; a stop therefore takes effect at the next
                                // such call. Throwing unwinds the search before r is assigned.
                                if (ctl.stop.load(std::memory_order_relaxed)) {
                                    throw Cancelled{};
                                }
                                fraction.store(f, std::memory_order_relaxed);
                            });
                        },
                        watch);
                },
                [&] { return fraction.load(std::memory_order_relaxed); });
        });
        // The GIL is held again by now, so Python objects can be made.
        return build_result(state_of(module), r, set, ints);
    });
}

void add_best_type(PyObject *module, OddsState &st)
{
    // The order fixes the slot numbers used in build_result: a field added or moved here has to be
    // matched there. The null row ends the list.
    static PyStructSequence_Field fields[] = {
        {"chance", "the best chance of reaching the goal"},
        {"loss", "expected loss per run under the policy"},
        {"spins", "expected spins of a run under the policy"},
        {"final_balance", "expected balance at the end of a run under the policy"},
        {"policy", "(balance, bet, stake) for every balance that can bet, lowest first"},
        {"balances", "balances below the goal on the stakes' grid"},
        {nullptr, nullptr},
    };
    // The closing 6 is how many fields show when the result is used as a tuple; it matches the
    // named rows above, so all of them unpack.
    static PyStructSequence_Desc desc = {
        "quillon_odds.BestPossible",
        PyDoc_STR("The best chance of reaching the goal, and a policy that attains it."), fields,
        6};
    // The state keeps its own reference besides the module attribute's, so build_result still
    // finds the type if Python code deletes or replaces BestPossible in the module.
    st.best_type = Ref::require(reinterpret_cast<PyObject *>(PyStructSequence_NewType(&desc)));
    qpy::require(PyModule_AddObjectRef(module, "BestPossible", st.best_type.get()));
}

}  // namespace quillon::odds
