// The live run Quillon_Strategy: entry point, start-up and the pass loop.
// Bets and settlement are in live_bet.cpp, the settings file in
// live_settings.cpp, the graph and the end records in live_end.cpp.
#include "engine/live_run.hpp"
#include "common/args.hpp"
#include "engine/functions.hpp"

namespace quillon {

LiveRun::LiveRun(EngineState &st, const LiveArgs &args) : st_(st), n_(st.live), a_(st), args_(args)
{}

qpy::Ref LiveRun::clock_now() { return qpy::call_method(bound(st_.time).get(), n_.s_time.get()); }

void LiveRun::pause(PyObject *seconds)
{
    qpy::call_method(bound(st_.time).get(), n_.s_sleep.get(), seconds);
}

// Position 5 of the host's maximums, asked anew each time.
qpy::Ref LiveRun::table_max()
{
    qpy::Ref maximums = host(n_.s_max_bets.get(), args_.casino, args_.table);
    return qpy::Ref::require(PyObject_GetItem(maximums.get(), n_.n_table_max_index.get()));
}

qpy::Ref LiveRun::rounded_stake() { return a_.round(stake_.bet_amount); }

// A stake that rounds to nothing would never move the balance, so the run
// could only be ended by the host. Refused before anything is touched.
void LiveRun::refuse_empty_stake()
{
    qpy::Ref base_unit = qpy::Ref::borrow(args_.base_unit);
    qpy::Ref stake = a_.round(a_.mul(2, base_unit));
    if (!a_.gt(stake, n_.n_zero)) {
        PyErr_Format(PyExc_ValueError,
                     "Quillon_Strategy() needs a stake above 0: base_unit %R gives a stake "
                     "of %R on the two targets",
                     args_.base_unit, stake.get());
        qpy::throw_error();
    }
}

void LiveRun::take_settings(PyObject *record)
{
    // cppcheck-suppress constVariable ; each field is assigned through its pointer
    qpy::Ref *fields[] = {&option_before_, &first_before_, &second_before_, &change_after_losses_,
                          &option_after_,  &first_after_,  &second_after_,  &mode_};
    Py_ssize_t position = 0;
    for (qpy::Ref *field : fields) {
        *field = qpy::item(record, position++);
    }
    conservative_ = qpy::compare(mode_.get(), n_.t_conservative.get(), Py_EQ);
}

// Waits while the table's light is on: mute once, speak twice, then ask
// again at once until it answers false.
void LiveRun::startup_wait()
{
    bool mute_called = false;
    bool message_told = false;
    for (;;) {
        qpy::require(PyErr_CheckSignals());
        if (!qpy::truthy(host(n_.s_is_light.get(), args_.casino, args_.table).get())) {
            return;
        }
        if (!mute_called) {
            host(n_.s_mute.get(), args_.casino, args_.table);
            mute_called = true;
        }
        if (!message_told) {
            host(n_.s_speak_message.get());
            pause(n_.n_spoken_pause.get());
            host(n_.s_speak_message.get());
            message_told = true;
        }
    }
}

bool LiveRun::keep_playing()
{
    qpy::Ref initial_balance = qpy::Ref::borrow(args_.initial_balance);
    qpy::Ref goal = qpy::Ref::borrow(args_.goal);
    qpy::Ref max_loss = qpy::Ref::borrow(args_.max_loss);
    if (!within_limits(a_, stake_, initial_balance, goal, max_loss)) {
        return false;
    }
    // ... and round(bet_amount, 2) <= Rotora.max_bets(casino, table)[5]
    // The left operand is evaluated first: the stake is rounded before the
    // host is asked.
    qpy::Ref stake = rounded_stake();
    return a_.le(stake, table_max());
}

// The bet step of a pass: on the host's yes, the point for the graph and the
// records, then the bet, whose stake leaves the balance at once.
void LiveRun::bet_step()
{
    if (!qpy::truthy(host(n_.s_can_I_bet.get(), args_.casino, args_.table).get())) {
        return;
    }
    qpy::require(PyList_Append(spins_.get(), qpy::integer(spin_ - 1).get()));
    qpy::require(PyList_Append(balances_.get(), stake_.balance.get()));
    if (live_stats_) {
        update_graph();
    }
    winning_numbers_ = roulette_numbers();
    place_bet();
    pay_stake(a_, stake_);
    in_play_ = true;
}

// The rest of a pass: the pause, then the result if the host has one.
void LiveRun::result_step()
{
    pause(n_.n_pass_pause.get());
    if (!qpy::truthy(host(n_.s_bet_time_closed.get(), args_.casino, args_.table).get())) {
        return;
    }
    if (!qpy::truthy(host(n_.s_can_I_bet.get(), args_.casino, args_.table).get())) {
        return;
    }
    ++spin_;
    qpy::Ref result = host(n_.s_result_check.get(), args_.casino, args_.table, n_.n_one.get());
    // A result with no bet in play is counted as a spin and nothing more:
    // settling it would pay out on a bet never placed.
    if (in_play_) {
        in_play_ = false;
        settle(result.get());
    }
}

// The stop test has failed with a bet on the table. Its stake is already off
// the balance, so ending now would report a balance without its payout and
// leave a bet the estimate's runs would have settled. Passes without a bet
// step and without the test go on until that bet is settled; the test then
// decides again.
void LiveRun::settle_bet_in_play()
{
    while (in_play_) {
        qpy::require(PyErr_CheckSignals());
        result_step();
    }
}

void LiveRun::play()
{
    refuse_empty_stake();

    qpy::Ref record;
    PyObject *settings = args_.number;
    if (qpy::compare(args_.number, n_.n_zero.get(), Py_EQ)) {
        record = settings_step();
        settings = record.get();
    }
    take_settings(settings);

    start_ = clock_now();
    stake_ = open_stake(a_, qpy::Ref::borrow(args_.initial_balance),
                        qpy::Ref::borrow(args_.base_unit), false);
    losses_ = 0;
    spin_ = 1;
    option_ = option_before_;
    first_choice_ = first_before_;
    second_choice_ = second_before_;
    spins_ = qpy::Ref::require(PyList_New(0));
    balances_ = qpy::Ref::require(PyList_New(0));
    live_stats_ = qpy::truthy(args_.liveStats);

    startup_wait();
    if (live_stats_) {
        open_graph();
    }
    // Passes while the stop test holds; nothing else ends the run, and it
    // never ends with a bet on the table.
    for (;;) {
        qpy::require(PyErr_CheckSignals());
        if (keep_playing()) {
            bet_step();
            result_step();
        }
        else if (in_play_) {
            settle_bet_in_play();
        }
        else {
            break;
        }
    }
    end_sequence();
}

PyObject *quillon_strategy(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                           PyObject *kwnames)
{
    return qpy::guard(kSourceName, "Quillon.Quillon_Strategy", [&] {
        static constexpr auto sig = qpy::signature(
            "Quillon_Strategy", "casino", "table", "currency", "base_unit", "initial_balance",
            "goal", "max_loss", "number", "to_addr", "version", "liveStats");
        const auto a = qpy::parse_args(sig, args, nargs, kwnames);
        const LiveArgs live_args{a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]};
        LiveRun run(state_of(module), live_args);
        run.play();
        return qpy::Ref::borrow(Py_None);
    });
}

}  // namespace quillon
