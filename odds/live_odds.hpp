// The functions of `quillon_odds` for the live run's rules and for the
// length of a run (live_odds.cpp), as the module registers them.
#pragma once

#include "odds/binding.hpp"

namespace quillon::odds {

// The functions, registered by the module.
PyObject *live_odds_fn(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                       PyObject *kwnames);
// Takes CPython's vectorcall-style arguments, as the METH_FASTCALL | METH_KEYWORDS entry in the
// method table requires: `nargs` counts the positional values only, the keyword values follow them
// in `args`, and `kwnames` is the tuple of their names, or null when there are none. By its
// docstring a cell without exact odds holds an OddsError object instead of raising it, so a caller
// has to test each cell: 3 goals and 2 loss limits give 3 rows of 2 results, some of which may be
// exceptions.
PyObject *live_odds_grid_fn(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                            PyObject *kwnames);
// The same calling convention holds here. For example, run_length(1, 100, 10, 50, 'single',
// tail=0.001) arrives with `nargs` 5, the tail at args[5] and `kwnames` holding the one name
// 'tail'. Reading `args` up to `nargs` alone would miss every option given by keyword.
PyObject *run_length_fn(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                        PyObject *kwnames);
// Their docstrings, constant so that the method table can be built from
// them before any code runs.
inline constexpr char kLiveOddsDoc[] =
    ("live_odds($module, /, base_unit, initial_balance, goal, max_loss, wheel, *,\n"
     "          mode='Normal', table_max=None, progress=None, max_states=40000000000,\n"
     "          threads=None, reference=False)\n"
     "--\n\n"
     "Return the exact LiveOdds of one live run (Quillon_Strategy) on a fair\n"
     "'single' or 'double' wheel, every pass placing its bet and reading its\n"
     "result: the chances of the outcomes 'Won', 'Lost', 'Table Limit' and\n"
     "'Tied', the expected final balance and loss, the expected spins and their\n"
     "standard deviation, and the number of states evaluated.\n\n"
     "The figures are those of the live run's own arithmetic: its peak starts as\n"
     "the rounded balance, every bet is settled before the run ends, and the stop\n"
     "test and the outcome rules compare with table_max (position 5 of max_bets)\n"
     "as the run does, the whole rounded stake in the one and half the stake in\n"
     "the other. Pair changes change nothing: any two dozens or columns cover 24\n"
     "pockets and the zeros lose for all of them.\n\n"
     "mode: 'Normal' or 'Conservative' (a win below the peak capped so that the\n"
     "next win lands on it).\n"
     "table_max: the maximum on a dozen or column; None for none.\n"
     "progress: called now and then (at most four times a second, and once at\n"
     "the end) with the fraction of the work done, from 0 to 1.\n"
     "max_states: OddsError once more states than this would be reached or held;\n"
     "a search also holds at most 300 MB. Settings whose peaks on the way to the\n"
     "goal alone pass either are refused before the search, and on the level\n"
     "sweep, as by exact_odds, those whose states projected first pass it.\n"
     "threads: computing threads of the level sweep (default: every core).\n"
     "reference: use the slower search with renewal points, one thread, which\n"
     "settings off the sweep's grid always use: in the 'Conservative' mode, every\n"
     "amount not a multiple of 1/4 (the sweep there holds one state a cell).");

// CPython splits a docstring of this form at the "--" line: the part before it becomes
// `__text_signature__`, which inspect.signature reads, and the rest becomes `__doc__`. The split
// needs the text to open with the function's name as the method table has it, followed by the
// parenthesis. The defaults are plain text here, so a change to one in the argument parsing must
// be repeated by hand. Note that max_states is 8000000000, a fifth of the default of live_odds.
inline constexpr char kLiveOddsGridDoc[] =
    ("live_odds_grid($module, /, base_unit, initial_balance, goals, max_losses, wheel, *,\n"
     "               mode='Normal', table_max=None, progress=None,\n"
     "               max_states=8000000000, threads=None)\n"
     "--\n\n"
     "Return live_odds for every goal and loss limit: a list with a row per goal,\n"
     "each a list with a LiveOdds per loss limit or, for a cell without exact\n"
     "odds (beyond max_states or the memory of a search, or a unit whose stake\n"
     "steps cycle), the OddsError that live_odds would raise for it. The cells are\n"
     "computed on `threads` threads (default: every core), sharing the memory of\n"
     "one search, in an order that spreads them over the grid, so that the\n"
     "fraction of cells done, which progress is called with, tells the share of\n"
     "the work done.");

// The chances in `ended` and `running` add up to 1, apart from rounding. If `ended` is 0, 0.5,
// 0.25, 0.125 for 0 to 3 spins, `running` is 0.125; a tail of 0.2 stops there and not one spin
// sooner, when 0.25 were still going. Cutting the list short leaves the mean and deviation exact,
// as they cover the whole run. By the levels, twice the spins cost about four times the work;
// state by state, about twice, which matters when choosing max_spins or max_steps.
inline constexpr char kRunLengthDoc[] =
    ("run_length($module, /, base_unit, initial_balance, goal, max_loss, wheel, *,\n"
     "           game='simulator', mode='Normal', table_max=None, tail=1e-09,\n"
     "           max_spins=1000000, max_steps=None, progress=None,\n"
     "           max_states=40000000000, threads=None, reference=False)\n"
     "--\n\n"
     "Return the RunLength of one run of the simulator (Quillon_Simulator) or,\n"
     "with game='live', of the live run as live_odds plays it: `ended[t]`, the\n"
     "exact chance that the run ends after exactly t spins, until at most `tail`\n"
     "of the runs are still going (a tail below the smallest normal double, about\n"
     "2.2e-308, counts as that) or `max_spins` spins (4000000 at most); `running`,\n"
     "the chance still going after the last of them; the exact mean and standard\n"
     "deviation of the spins; the states of the run; and whether the spin-by-spin\n"
     "figures went down to `tail`.\n\n"
     "The simulator's run and the live run's in the 'Normal' mode are taken by\n"
     "their peak levels: one level sweep gives each level's chances by the spins\n"
     "since its entry, and the levels are combined from the start up; the work\n"
     "is about the levels times the spins squared, on `threads` threads (default:\n"
     "every core), within 600 MB. Otherwise (the 'Conservative' mode, settings\n"
     "off the sweep's grid, or reference=True) the states are found one by one\n"
     "and carried forward spin by spin, the work the states times the spins.\n"
     "max_steps: the work at most (default: none by the levels, 2000000000 state\n"
     "by state); the figures stop before passing it, and what they have by then\n"
     "is exact. When the states are more than the search may hold, `ended` is\n"
     "empty and only the mean and the deviation are given.");

// Makes the result types of the functions of live_odds.cpp and adds them to
// the module; in the module's exec slot.
void add_live_types(PyObject *module, OddsState &st);

}  // namespace quillon::odds
