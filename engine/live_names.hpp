// Interned names, fixed texts and small constants used by the live run, part
// of the engine's module state (built once by the exec step).
#pragma once

#include "common/field_table.hpp"
#include "common/pyref.hpp"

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
        t_appdata, t_settings_folder, t_settings_file, t_date_format, t_won, t_lost, t_table_limit,
        t_tied, t_sender_variable, t_default_sender, t_empty, t_blank;

    // Numbers: pauses in seconds and the small integers of the host calls.
    qpy::Ref n_zero, n_one, n_two, n_table_max_index, n_no_change, n_spoken_pause, n_pass_pause,
        n_chip_pause, n_double_pause, n_double_pause_slow;
};

// What each field holds. A host operation is one line here and its call.
inline constexpr qpy::Field<LiveNames> kLiveNames[] = {
    {&LiveNames::s_is_light, "is_light"},
    {&LiveNames::s_mute, "mute"},
    {&LiveNames::s_speak_message, "speak_message"},
    {&LiveNames::s_max_bets, "max_bets"},
    {&LiveNames::s_can_I_bet, "can_I_bet"},
    {&LiveNames::s_bet_time_closed, "bet_time_closed"},
    {&LiveNames::s_result_check, "result_check"},
    {&LiveNames::s_optimize_bet_placement, "optimize_bet_placement"},
    {&LiveNames::s_find_best_combination, "find_best_combination"},
    {&LiveNames::s_click_at_base_unit, "click_at_base_unit"},
    {&LiveNames::s_click_on_twelve, "click_on_twelve"},
    {&LiveNames::s_click_on_column, "click_on_column"},
    {&LiveNames::s_click_at_double, "click_at_double"},
    {&LiveNames::s_format_time, "format_time"},
    {&LiveNames::s_save_balance, "save_balance"},
    {&LiveNames::s_save_data, "save_data"},
    {&LiveNames::s_send_email, "send_email"},
    {&LiveNames::s_LiveGraph, "LiveGraph"},
    {&LiveNames::s_update_graph, "update_graph"},
    {&LiveNames::s_keep_alive, "keep_alive"},
    {&LiveNames::s_run, "run"},
    {&LiveNames::s_time, "time"},
    {&LiveNames::s_sleep, "sleep"},
    {&LiveNames::s_now, "now"},
    {&LiveNames::s_strftime, "strftime"},
    {&LiveNames::s_getenv, "getenv"},
    {&LiveNames::s_makedirs, "makedirs"},
    {&LiveNames::s_join, "join"},
    {&LiveNames::s_items, "items"},
    qpy::Field<LiveNames>::keyword(&LiveNames::kw_exist_ok, "exist_ok"),
    qpy::Field<LiveNames>::keyword(&LiveNames::kw_from_addr, "from_addr"),
    {&LiveNames::t_strategy, "Quillon"},
    {&LiveNames::t_graph_title, "Live Stats"},
    {&LiveNames::t_graph_icon, "assets/Rotora_logo.ico"},
    {&LiveNames::t_old_way, "Old way"},
    {&LiveNames::t_stake_us, "Stake_us"},
    {&LiveNames::t_conservative, "Conservative"},
    {&LiveNames::t_appdata, "APPDATA"},
    {&LiveNames::t_settings_folder, "Ludora_Roulette"},
    {&LiveNames::t_settings_file, "form_data.txt"},
    {&LiveNames::t_date_format, "%d/%m/%Y"},
    {&LiveNames::t_won, "Won"},
    {&LiveNames::t_lost, "Lost"},
    {&LiveNames::t_table_limit, "Table Limit"},
    {&LiveNames::t_tied, "Tied"},
    {&LiveNames::t_sender_variable, "QUILLON_SENDER_ADDRESS"},
    {&LiveNames::t_default_sender, "quillon@localhost"},
    {&LiveNames::t_empty, ""},
    {&LiveNames::t_blank, " "},
    {&LiveNames::n_zero, 0},
    {&LiveNames::n_one, 1},
    {&LiveNames::n_two, 2},
    {&LiveNames::n_table_max_index, 5},
    {&LiveNames::n_no_change, 9999999},
    {&LiveNames::n_spoken_pause, 7},
    {&LiveNames::n_pass_pause, 1},
    {&LiveNames::n_chip_pause, 0.05},
    {&LiveNames::n_double_pause, 0.2},
    {&LiveNames::n_double_pause_slow, 0.5},
};
static_assert(qpy::covers<LiveNames, qpy::Ref>(kLiveNames), "one entry per field");

}  // namespace quillon
