// Keys of the host's settings form and the option texts, part of the engine's
// module state (interned once by the exec step).
#pragma once

#include "common/field_table.hpp"
#include "common/pyref.hpp"

#include <iterator>

namespace quillon {

// The keys and texts of one side of the pair change, "before" or "after":
// both sides are read by the same code.
struct PairKeys {
    qpy::Ref option, dozens_text, columns_text, first_dozen, second_dozen, first_column,
        second_column;
};

struct SettingsNames {
    PairKeys before, after;
    qpy::Ref change_after_losses, mode;
};

inline constexpr qpy::Field<PairKeys> kBeforeKeys[] = {
    {&PairKeys::option, "option_menu_Tarv_before"},
    {&PairKeys::dozens_text, "Tarv Dozens Before"},
    {&PairKeys::columns_text, "Tarv Columns Before"},
    {&PairKeys::first_dozen, "Tarv_first_dozen_bet_before"},
    {&PairKeys::second_dozen, "Tarv_second_dozen_bet_before"},
    {&PairKeys::first_column, "Tarv_first_column_bet_before"},
    {&PairKeys::second_column, "Tarv_second_column_bet_before"},
};
inline constexpr qpy::Field<PairKeys> kAfterKeys[] = {
    {&PairKeys::option, "option_menu_Tarv_after"},
    {&PairKeys::dozens_text, "Tarv Dozens After"},
    {&PairKeys::columns_text, "Tarv Columns After"},
    {&PairKeys::first_dozen, "Tarv_first_dozen_bet_after"},
    {&PairKeys::second_dozen, "Tarv_second_dozen_bet_after"},
    {&PairKeys::first_column, "Tarv_first_column_bet_after"},
    {&PairKeys::second_column, "Tarv_second_column_bet_after"},
};
inline constexpr qpy::Field<SettingsNames> kFormKeys[] = {
    {&SettingsNames::change_after_losses, "change_dozens_Tarv"},
    {&SettingsNames::mode, "mode"},
};
static_assert(qpy::covers<PairKeys, qpy::Ref>(kBeforeKeys), "one entry per field");
static_assert(qpy::covers<PairKeys, qpy::Ref>(kAfterKeys), "one entry per field");
static_assert(qpy::distinct_members(kFormKeys) &&
                  sizeof(SettingsNames) ==
                      2 * sizeof(PairKeys) + std::size(kFormKeys) * sizeof(qpy::Ref),
              "one entry per field");

inline void build(SettingsNames &names)
{
    qpy::build_fields(names.before, kBeforeKeys);
    qpy::build_fields(names.after, kAfterKeys);
    qpy::build_fields(names, kFormKeys);
}

template <class F>
void for_each_ref(SettingsNames &names, F &&f)
{
    qpy::for_each_field(names.before, kBeforeKeys, f);
    qpy::for_each_field(names.after, kAfterKeys, f);
    qpy::for_each_field(names, kFormKeys, f);
}

}  // namespace quillon
