// Keys of the host's settings form and the option texts, part of the engine's
// module state (interned once by the exec step).
#pragma once

#include "pyref.hpp"

namespace quillon {

// The keys and texts of one side of the pair change, "before" or "after":
// both sides are read by the same code.
struct PairKeys {
    qpy::Ref option;                       // "option_menu_Tarv_<side>"
    qpy::Ref dozens_text, columns_text;    // "Tarv Dozens <Side>", "Tarv Columns <Side>"
    qpy::Ref first_dozen, second_dozen;    // "Tarv_<first|second>_dozen_bet_<side>"
    qpy::Ref first_column, second_column;  // "Tarv_<first|second>_column_bet_<side>"
};

struct SettingsNames {
    PairKeys before, after;
    qpy::Ref change_after_losses;  // "change_dozens_Tarv"
    qpy::Ref mode;                 // "mode"

    // Interns every name; called once by the exec step.
    void init();

    template <class F>
    void for_each_ref(F &&f)
    {
        for (PairKeys *side : {&before, &after}) {
            for (qpy::Ref *ref : {&side->option, &side->dozens_text, &side->columns_text,
                                  &side->first_dozen, &side->second_dozen, &side->first_column,
                                  &side->second_column}) {
                f(*ref);
            }
        }
        f(change_after_losses);
        f(mode);
    }
};

}  // namespace quillon
