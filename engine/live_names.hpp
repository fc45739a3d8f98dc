// Interned names, fixed texts and small constants used by the live run, part
// of the engine's module state (built once by the exec step).
#pragma once

#include "pyref.hpp"

namespace quillon {

struct LiveNames {
    // Host operations, looked up on the Rotora module at every call.
    qpy::Ref s_is_light, s_mute, s_speak_message, s_max_bets, s_can_I_bet, s_bet_time_closed,
        s_result_check, s_optimize_bet_placement, s_find_best_combination, s_click_at_base_unit,
        s_click_on_twelve, s_click_on_column, s_click_at_double, s_format_time, s_save_balance,
        s_save_data, s_send_email;

    // The live graph class and its methods.
    qpy::Ref s_LiveGraph, s_update_graph, s_keep_alive, s_run;

    // Runtime facilities: clock, sleep, date, environment, paths, folders.
    qpy::Ref s_time, s_sleep, s_now, s_strftime, s_getenv, s_makedirs, s_join, s_items;

    // Keyword names, as the one-element tuples a vectorcall takes.
    qpy::Ref kw_exist_ok, kw_from_addr;

    // Fixed texts.
    qpy::Ref t_strategy, t_graph_title, t_graph_icon, t_old_way, t_stake_us, t_conservative,
        t_dozens_before, t_dozens_after, t_appdata, t_settings_folder, t_settings_file,
        t_date_format, t_won, t_lost, t_table_limit, t_tied, t_sender_variable,
        t_default_sender, t_empty, t_blank;

    // Numbers: pauses in seconds and the small integers of the host calls.
    qpy::Ref n_zero, n_one, n_two, n_table_max_index, n_no_change, n_spoken_pause,
        n_pass_pause, n_chip_pause, n_double_pause, n_double_pause_slow;

    // Interns every name; called once by the exec step.
    void init();

    template <class F>
    void for_each_ref(F &&f)
    {
        for (qpy::Ref *ref :
             {&s_is_light,          &s_mute,
              &s_speak_message,     &s_max_bets,
              &s_can_I_bet,         &s_bet_time_closed,
              &s_result_check,      &s_optimize_bet_placement,
              &s_find_best_combination, &s_click_at_base_unit,
              &s_click_on_twelve,   &s_click_on_column,
              &s_click_at_double,   &s_format_time,
              &s_save_balance,      &s_save_data,
              &s_send_email,        &s_LiveGraph,
              &s_update_graph,      &s_keep_alive,
              &s_run,               &s_time,
              &s_sleep,             &s_now,
              &s_strftime,          &s_getenv,
              &s_makedirs,          &s_join,
              &s_items,             &kw_exist_ok,
              &kw_from_addr,        &t_strategy,
              &t_graph_title,       &t_graph_icon,
              &t_old_way,           &t_stake_us,
              &t_conservative,      &t_dozens_before,
              &t_dozens_after,      &t_appdata,
              &t_settings_folder,   &t_settings_file,
              &t_date_format,       &t_won,
              &t_lost,              &t_table_limit,
              &t_tied,              &t_sender_variable,
              &t_default_sender,    &t_empty,
              &t_blank,             &n_zero,
              &n_one,               &n_two,
              &n_table_max_index,   &n_no_change,
              &n_spoken_pause,      &n_pass_pause,
              &n_chip_pause,        &n_double_pause,
              &n_double_pause_slow}) {
            f(*ref);
        }
    }
};

}  // namespace quillon
