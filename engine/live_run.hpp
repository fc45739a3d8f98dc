// One live run of Quillon_Strategy: its arguments, its state and its steps,
// shared by the live_*.cpp units (set-up and loop, settings, bets, end).
// Everything here lives for one call; nothing survives it.
#pragma once

#include "common/call.hpp"
#include "engine/engine_state.hpp"
#include "engine/py_arith.hpp"
#include "rules/progression.hpp"

namespace quillon {

// The parameters of Quillon_Strategy, in their order.
struct LiveArgs {
    PyObject *casino, *table, *currency, *base_unit, *initial_balance, *goal, *max_loss, *number,
        *to_addr, *version, *liveStats;  // all borrowed from the call
};

class LiveRun {
  public:
    LiveRun(EngineState &st, const LiveArgs &args);

    // The whole run, start to end.
    void play();

  private:
    // live_settings.cpp: reads, empties and if need be waits for the
    // settings file; returns the settings record.
    qpy::Ref settings_step();

    // live_run.cpp
    void refuse_empty_stake();
    void take_settings(PyObject *record);
    void startup_wait();
    bool keep_playing();
    void bet_step();
    void result_step();
    void settle_bet_in_play();

    // live_bet.cpp
    void place_bet();
    void target_clicks();
    void settle(PyObject *result);
    void pair_change_test();

    // live_end.cpp
    void open_graph();
    void update_graph();
    void end_sequence();
    PyObject *outcome_text();

    // Host and runtime access, looked up at every use. The object is held
    // for the call, since the callee may rebind the name.
    qpy::Ref bound(qpy::NameSlot &slot) { return st_.lookup(slot); }
    template <class... Args>
    qpy::Ref host(PyObject *operation, Args... args)
    {
        return qpy::call_method(bound(st_.Rotora).get(), operation, args...);
    }
    qpy::Ref roulette_numbers()
    {
        return qpy::call(bound(st_.get_roulette_numbers).get(), option_.get(), first_choice_.get(),
                         second_choice_.get());
    }
    qpy::Ref clock_now();
    void pause(PyObject *seconds);
    qpy::Ref table_max();
    qpy::Ref rounded_stake();

    EngineState &st_;
    const LiveNames &n_;
    PyArith a_;
    LiveArgs args_;
    bool live_stats_ = false;

    // Settings, from the record by position.
    qpy::Ref option_before_, first_before_, second_before_, change_after_losses_, option_after_,
        first_after_, second_after_, mode_;
    bool conservative_ = false;

    // Run state.
    Stake<PyArith> stake_;
    long long losses_ = 0;
    long long spin_ = 1;
    qpy::Ref option_, first_choice_, second_choice_;
    qpy::Ref winning_numbers_;
    bool in_play_ = false;  // a bet was placed and its result not yet settled
    qpy::Ref spins_, balances_;
    qpy::Ref start_;
    qpy::Ref live_graph_;
};

}  // namespace quillon
