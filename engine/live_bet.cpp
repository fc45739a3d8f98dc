// Putting the stake on the table through the host, and what each result
// does to the stake and the targets.
//
// The host's planner chooses between two ways of laying the chips: "Old way"
// (a count of each chip value per target) or a plan of chips and doubling
// clicks. The engine never checks what the clicks add up to; the planner
// answers for that, and the balance is charged exactly the stake.
#include "engine/live_run.hpp"

namespace quillon {
namespace {

// The runtime's unpacking of `bets, doubles = answer`, with its messages.
std::pair<qpy::Ref, qpy::Ref> unpack_pair(PyObject *answer)
{
    qpy::Ref it = qpy::Ref::require(PyObject_GetIter(answer));
    qpy::Ref parts[2];
    for (Py_ssize_t i = 0; i < 2; ++i) {
        parts[i] = qpy::Ref::steal(PyIter_Next(it.get()));
        if (!parts[i]) {
            if (!PyErr_Occurred()) {
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)",
                             i);
            }
            qpy::throw_error();
        }
    }
    qpy::Ref extra = qpy::Ref::steal(PyIter_Next(it.get()));
    if (extra) {
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        qpy::throw_error();
    }
    if (PyErr_Occurred()) {
        qpy::throw_error();
    }
    return {std::move(parts[0]), std::move(parts[1])};
}

// A repeat count as range() takes it: an integer, and nothing below zero.
Py_ssize_t repeat_count(PyObject *count)
{
    const Py_ssize_t n = PyNumber_AsSsize_t(count, PyExc_OverflowError);
    if (n == -1 && PyErr_Occurred()) {
        qpy::throw_error();
    }
    return n;
}

}  // namespace

// One chip of the selected value on each target, the first target first.
void LiveRun::target_clicks()
{
    const bool dozens = qpy::compare(option_.get(), st_.settings.before.dozens_text.get(), Py_EQ) ||
                        qpy::compare(option_.get(), st_.settings.after.dozens_text.get(), Py_EQ);
    PyObject *click = dozens ? n_.s_click_on_twelve.get() : n_.s_click_on_column.get();
    for (PyObject *target : {first_choice_.get(), second_choice_.get()}) {
        host(click, args_.casino, args_.table, target);
        pause(n_.n_chip_pause.get());
    }
}

void LiveRun::place_bet()
{
    // Each ask rounds the stake anew, through the round bound at that moment.
    auto plan = [&] {
        qpy::Ref stake = rounded_stake();
        return host(n_.s_optimize_bet_placement.get(), args_.casino, args_.table, args_.currency,
                    n_.n_two.get(), stake.get(), args_.version);
    };
    auto select_chip = [&](PyObject *chip) {
        host(n_.s_click_at_base_unit.get(), args_.casino, args_.table, args_.currency, chip,
             stake_.balance.get(), args_.initial_balance, args_.version);
    };

    if (qpy::compare(plan().get(), n_.t_old_way.get(), Py_EQ)) {
        qpy::Ref target_stake = a_.round(a_.half(stake_.bet_amount));
        qpy::Ref counts = host(n_.s_find_best_combination.get(), args_.casino, args_.table,
                               args_.currency, target_stake.get(), args_.version);
        qpy::Ref items = qpy::call_method(counts.get(), n_.s_items.get());
        qpy::for_each_item(items.get(), [&](PyObject *entry) {
            auto [chip, count] = unpack_pair(entry);
            select_chip(chip.get());
            for (Py_ssize_t k = repeat_count(count.get()); k > 0; --k) {
                target_clicks();
            }
        });
        return;
    }

    // The answer was a plan, but it is asked for again and that answer is
    // the one laid out.
    auto [bets, doubles] = unpack_pair(plan().get());
    const bool slow_table = qpy::compare(args_.casino, n_.t_stake_us.get(), Py_EQ);
    const Py_ssize_t n = PyObject_Length(bets.get());
    if (n < 0) {
        qpy::throw_error();
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        qpy::Ref chip = qpy::item(bets.get(), i);
        if (qpy::compare(chip.get(), n_.n_zero.get(), Py_NE)) {
            select_chip(chip.get());
            target_clicks();
        }
        qpy::Ref doubling = qpy::item(doubles.get(), i);
        if (qpy::compare(doubling.get(), n_.n_zero.get(), Py_NE)) {
            for (Py_ssize_t k = repeat_count(doubling.get()); k > 0; --k) {
                host(n_.s_click_at_double.get(), args_.casino, args_.table, args_.initial_balance,
                     args_.version);
                pause(slow_table ? n_.n_double_pause_slow.get() : n_.n_double_pause.get());
            }
        }
    }
}

void LiveRun::settle(PyObject *result)
{
    qpy::Ref base_unit = qpy::Ref::borrow(args_.base_unit);
    if (qpy::require(PySequence_Contains(winning_numbers_.get(), result)) != 0) {
        losses_ = 0;
        settle_win(a_, stake_, base_unit, conservative_);
    }
    else {
        ++losses_;
        settle_loss(a_, stake_, base_unit);
    }
    pair_change_test();
}

// After change_after_losses losses in a row the run switches between the
// before and the after pair, and back again after as many more.
void LiveRun::pair_change_test()
{
    if (!qpy::compare(qpy::integer(losses_).get(), change_after_losses_.get(), Py_EQ)) {
        return;
    }
    losses_ = 0;
    if (qpy::compare(option_.get(), option_before_.get(), Py_EQ)) {
        option_ = option_after_;
        first_choice_ = first_after_;
        second_choice_ = second_after_;
    }
    else if (qpy::compare(option_.get(), option_after_.get(), Py_EQ)) {
        option_ = option_before_;
        first_choice_ = first_before_;
        second_choice_ = second_before_;
    }
    winning_numbers_ = roulette_numbers();

    qpy::Ref choices = qpy::Ref::require(PyUnicode_FromFormat(
        "The new choices are %S and %S", first_choice_.get(), second_choice_.get()));
    qpy::call(bound(st_.print).get(), choices.get());
    qpy::Ref numbers = qpy::Ref::require(
        PyUnicode_FromFormat("The new winning numbers are %S", winning_numbers_.get()));
    qpy::call(bound(st_.print).get(), numbers.get());
}

}  // namespace quillon
