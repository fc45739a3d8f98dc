// quillon_odds.best_possible, defined in best_possible.cpp: what the
// module's method table and exec slot need of it.
#pragma once

#include "odds/binding.hpp"

namespace quillon::odds {

// Connects the search to the module: the method table takes the function and its doc text, and the
// exec slot calls add_best_type. That call has to come first, because the function builds its
// result from the type stored in OddsState. The function takes the fastcall form with keywords, so
// its table entry needs the matching flags. The doc text opens with a signature closed by "--",
// which CPython splits off as the text signature for help and inspect; its names and defaults have
// to agree by hand with those the function parses.
PyObject *best_possible_fn(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                           PyObject *kwnames);

// Constant, so that the module's method table can be built from it before
// any code runs.
inline constexpr char kBestPossibleDoc[] =
    ("best_possible($module, /, base_unit, initial_balance, goal, max_loss, wheel, *,\n"
     "              table_max=None, chips=None, bets=None, progress=None,\n"
     "              max_balances=20000)\n"
     "--\n\n"
     "Return the BestPossible chance of reaching initial_balance + goal before the\n"
     "balance falls to initial_balance - max_loss, over every betting system that\n"
     "puts one bet a spin, or Quillon's two dozens at once, on the 'single',\n"
     "'double' or 'fair' wheel ('fair': 36 pockets and no zero, where every bet\n"
     "pays its true odds), with a policy that attains it and that policy's\n"
     "expected loss, final balance and spins.\n\n"
     "A stake is a multiple of base_unit, or, where chips are given, any sum of\n"
     "them (base_unit then sets nothing); at most table_max on each bet; never\n"
     "more in all than can be lost within the loss limit, as Quillon never\n"
     "stakes more. A win that reaches or passes the goal ends the run won: this\n"
     "is the best chance of ending with at least the goal. Amounts are in whole\n"
     "cents.\n\n"
     "bets: the names of the bets offered (default all): 'two_dozens' or\n"
     "'two_columns' (equal stakes on two dozens, 24 pockets: a win nets one of\n"
     "them, a loss costs both), 'even_chance' (1 to 1, 18 pockets), 'dozen' or\n"
     "'column' (2 to 1), 'six_line' (5 to 1), 'corner' (8 to 1), 'street'\n"
     "(11 to 1), 'split' (17 to 1), 'straight' (35 to 1).\n"
     "policy: (balance, bet, stake) for every balance that can bet, lowest first;\n"
     "the stake is the whole stake (on two dozens, half on each); among equal\n"
     "choices the bet more likely to win, then the larger stake.\n"
     "progress: called now and then (at most four times a second, and once at\n"
     "the end) with a rough fraction of the work done, from 0 to 1.\n"
     "max_balances: OddsError, before any work, when the balances below the goal\n"
     "on the stakes' grid are more than this.\n\n"
     "Why it is exact: the balances are whole grid units between the loss limit\n"
     "and the goal, and the best chance V is the one solution of\n"
     "V(i) = max over bets and stakes of p V(i + w) + (1 - p) V(i - k), with w\n"
     "what a win nets and k the whole stake, V = 1 at the goal and 0 where no\n"
     "stake is allowed: every bet loses its stake with a chance of at least a\n"
     "third (two dozens: 12 of 36 pockets without a zero), so under any system a\n"
     "run ends for certain, and such an equation has one solution. Value\n"
     "iteration from 0 gives a first policy; policy iteration solves the\n"
     "policy's equations by elimination without subtraction (accurate to about\n"
     "1e-14), lets each balance take a better bet against them, and repeats\n"
     "until no balance's choice improves by more than 64 units in the last\n"
     "place. Each round is at least as good everywhere, so it ends, and the\n"
     "policy it ends with satisfies the equation: no system, however it\n"
     "remembers the past, does better. Quillon's progression at the same base\n"
     "unit is one such system, so its chance is never above this one.");

// Makes the result type BestPossible; in the module's exec slot.
void add_best_type(PyObject *module, OddsState &st);

}  // namespace quillon::odds
