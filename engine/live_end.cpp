// The live graph of a run and its end: the outcome, the two balance records,
// the summary row and the e-mail report, all handed to the host.
#include "engine/live_run.hpp"
#include "rules/live_outcome.hpp"

namespace quillon {

// Seeds the graph with a single point, x 0 and the opening balance, and a stake of 0, since no bet
// has been placed yet. play() calls this only when live stats are on and after the start-up wait,
// so live_graph_ stays empty otherwise and each later use needs the same live_stats_ test.
void LiveRun::open_graph()
{
    qpy::Ref graph_module = bound(st_.Live_Graph);
    qpy::Ref graph_class = qpy::getattr(graph_module.get(), n_.s_LiveGraph.get());
    live_graph_ = qpy::call(graph_class.get(), n_.t_graph_title.get(), n_.t_strategy.get(),
                            n_.t_graph_icon.get(), args_.initial_balance);
    qpy::Ref xs = qpy::Ref::require(PyList_New(0));
    qpy::Ref ys = qpy::Ref::require(PyList_New(0));
    qpy::require(PyList_Append(xs.get(), n_.n_zero.get()));
    qpy::require(PyList_Append(ys.get(), args_.initial_balance));
    qpy::call_method(live_graph_.get(), n_.s_update_graph.get(), n_.t_strategy.get(), xs.get(),
                     ys.get(), n_.n_zero.get());
    qpy::call_method(live_graph_.get(), n_.s_keep_alive.get());
}

// The run's own lists go to the graph, so it always sees every point so far.
void LiveRun::update_graph()
{
    // bet_step() gets here before the bet is placed, so the stake shown is the one about to be
    // laid, while the last balance is the one before it is paid.
    qpy::Ref stake = rounded_stake();
    qpy::call_method(live_graph_.get(), n_.s_update_graph.get(), n_.t_strategy.get(), spins_.get(),
                     balances_.get(), stake.get());
    qpy::call_method(live_graph_.get(), n_.s_keep_alive.get());
}

// The table maximum goes in as a callable, which leaves it to classify_outcome whether and when
// the host is asked.
PyObject *LiveRun::outcome_text()
{
    const Outcome outcome = classify_outcome(
        a_, stake_, qpy::Ref::borrow(args_.initial_balance), qpy::Ref::borrow(args_.goal),
        qpy::Ref::borrow(args_.max_loss), [&] { return table_max(); });
    switch (outcome) {
    case Outcome::Won:
        return n_.t_won.get();
    case Outcome::Lost:
        return n_.t_lost.get();
    case Outcome::TableLimit:
        return n_.t_table_limit.get();
    case Outcome::Tied:
        break;
    }
    return n_.t_tied.get();
}

void LiveRun::end_sequence()
{
    // spin_ starts at 1 and grows with each result, so after three results it is 4 and this point
    // lands at x 3. bet_step() records balances only before a bet, so without this point the last
    // settlement would be missing from the graph and the records.
    qpy::require(PyList_Append(spins_.get(), qpy::integer(spin_ - 1).get()));
    qpy::require(PyList_Append(balances_.get(), stake_.balance.get()));
    if (live_stats_) {
        update_graph();
    }
    PyObject *result = outcome_text();  // borrowed: one of our interned texts

    qpy::Ref end = clock_now();
    qpy::Ref elapsed = qpy::Ref::require(PyNumber_Subtract(end.get(), start_.get()));
    // Conversion to int drops the fraction: 125.9 seconds become 125. The span includes the
    // start-up wait but not the settings step, because start_ is taken between them.
    qpy::Ref whole_seconds = qpy::Ref::require(PyNumber_Long(elapsed.get()));
    qpy::Ref total_time = host(n_.s_format_time.get(), whole_seconds.get());

    qpy::Ref current_date = qpy::call_method(bound(st_.datetime).get(), n_.s_now.get());
    qpy::Ref formatted_date =
        qpy::call_method(current_date.get(), n_.s_strftime.get(), n_.t_date_format.get());

    // Both lists go through the same operation with nothing to tell them apart but the order:
    // spins first, then balances.
    host(n_.s_save_balance.get(), spins_.get());
    host(n_.s_save_balance.get(), balances_.get());

    // The array only borrows its entries, so the Refs above must outlive the loop that fills the
    // row.
    PyObject *row_values[] = {
        formatted_date.get(),  args_.casino, n_.t_strategy.get(),  args_.base_unit,
        args_.initial_balance, args_.goal,   stake_.balance.get(), result,
        total_time.get()};
    const auto row_size = static_cast<Py_ssize_t>(sizeof row_values / sizeof row_values[0]);
    qpy::Ref row = qpy::Ref::require(PyList_New(row_size));
    for (Py_ssize_t i = 0; i < row_size; ++i) {
        PyList_SET_ITEM(row.get(), i, Py_NewRef(row_values[i]));  // steals the new reference
    }
    host(n_.s_save_data.get(), row.get());

    // The sender is the engine's one setting of its own; an empty value
    // counts as unset.
    qpy::Ref sender =
        qpy::call_method(bound(st_.os).get(), n_.s_getenv.get(), n_.t_sender_variable.get());
    if (sender.get() == Py_None || !qpy::truthy(sender.get())) {
        sender = n_.t_default_sender;
    }
    qpy::Ref send_email = qpy::getattr(bound(st_.Rotora).get(), n_.s_send_email.get());
    // The keyword tuple holds one name, so the last value, the sender, is passed as from_addr and
    // those before it go by position.
    qpy::call_kw(send_email.get(), n_.kw_from_addr.get(), args_.casino, args_.table, args_.to_addr,
                 result, args_.currency, args_.base_unit, args_.initial_balance,
                 stake_.balance.get(), args_.goal, total_time.get(), n_.t_strategy.get(),
                 sender.get());

    // The graph's run comes last, so the records and the e-mail are already handed over however
    // long it takes.
    if (live_stats_) {
        qpy::call_method(live_graph_.get(), n_.s_run.get());
    }
}

}  // namespace quillon
