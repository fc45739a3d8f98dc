// quillon_odds.best_possible, defined in best_possible.cpp: what the
// module's method table and exec slot need of it.
#pragma once

#include "odds/binding.hpp"

namespace quillon::odds {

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
     "puts one bet a spin on the 'single', 'double' or 'fair' wheel ('fair': 36\n"
     "pockets and no zero, where every bet pays its true odds), with a policy that\n"
     "attains it and that policy's expected loss, final balance and spins.\n\n"
     "A stake is a multiple of base_unit, or, where chips are given, any sum of\n"
     "them (base_unit then sets nothing); at most table_max on the bet; never more\n"
     "than can be lost within the loss limit, as Quillon never stakes more. A win\n"
     "that reaches or passes the goal ends the run won: this is the best chance of\n"
     "ending with at least the goal. Amounts are in whole cents.\n\n"
     "bets: the names of the bets offered (default all): 'even_chance' (1 to 1,\n"
     "18 pockets), 'dozen' or 'column' (2 to 1), 'six_line' (5 to 1), 'corner'\n"
     "(8 to 1), 'street' (11 to 1), 'split' (17 to 1), 'straight' (35 to 1).\n"
     "policy: (balance, bet, stake) for every balance that can bet, lowest first;\n"
     "among equal choices the bet more likely to win, then the larger stake.\n"
     "progress: called now and then (at most four times a second, and once at\n"
     "the end) with a rough fraction of the work done, from 0 to 1.\n"
     "max_balances: OddsError, before any work, when the balances below the goal\n"
     "on the stakes' grid are more than this.\n\n"
     "Why it is exact: the balances are whole grid units between the loss limit\n"
     "and the goal, and the best chance V is the one solution of\n"
     "V(i) = max over bets and stakes of p V(i + r k) + (1 - p) V(i - k), with\n"
     "V = 1 at the goal and 0 where no stake is allowed: every bet loses its stake\n"
     "with a chance of at least one half, so under any system a run ends for\n"
     "certain, and such an equation has one solution. Value iteration from 0 gives\n"
     "a first policy; policy iteration solves the policy's equations by\n"
     "elimination without subtraction (accurate to about 1e-14), lets each\n"
     "balance take a better bet against them, and repeats until no balance's\n"
     "choice improves by more than 64 units in the last place. Each round is at\n"
     "least as good everywhere, so it ends, and the policy it ends with satisfies\n"
     "the equation: no system, however it remembers the past, does better.");

// Makes the result type BestPossible; in the module's exec slot.
void add_best_type(PyObject *module, OddsState &st);

}  // namespace quillon::odds
