// The figures of the exact odds of a run, summed over its states: one type
// for every search and sweep, so that a new figure is a field and a line in
// each of its operations here.
#pragma once

#include <cstddef>

namespace quillon::odds {

// What a computation of the simulator's odds answers.
struct Figures {
    double goal = 0;
    double stop = 0;
    double spins = 0;
    double final_balance = 0;
    std::size_t states = 0;  // distinct states evaluated, level entries included
    std::size_t levels = 0;  // peak levels among them
};

// The classes an end falls in: the simulator's two (the goal reached, or
// stopped below it), then the live run's other two outcomes: Won, Lost,
// Table Limit and Tied.
inline constexpr int kEndClasses = 4;
inline constexpr int kGoalClass = 0, kStopClass = 1, kLimitClass = 2, kTiedClass = 3;

// The quantities summed over a level's states, from one state on.
struct Tally {
    double outcome[kEndClasses] = {};  // chance of ending in each class
    double spins = 0;                  // expected spins
    // Expected spins squared. A level's sweep sums it over its states, each
    // met after a known number of spins since the entry; the state-by-state
    // search of exact_odds.hpp leaves it at 0.
    double spins_sq = 0;
    double balance = 0;  // expected final balance
    double leave = 0;    // chance of leaving the level before returning to its entry

    double goal() const { return outcome[kGoalClass]; }
    double stop() const { return outcome[kStopClass]; }

    // An end of the run: it leaves the level, with its balance.
    static Tally ending(bool reached, double balance)
    {
        Tally t;
        t.outcome[reached ? kGoalClass : kStopClass] = 1.0;
        t.balance = balance;
        t.leave = 1.0;
        return t;
    }
    // A state's own spin, before what follows it.
    static constexpr Tally one_spin()
    {
        Tally t;
        t.spins = 1;
        return t;
    }

    // *this += w * t
    Tally &add(double w, const Tally &t)
    {
        for (int i = 0; i < kEndClasses; ++i) {
            outcome[i] += w * t.outcome[i];
        }
        spins += w * t.spins;
        spins_sq += w * t.spins_sq;
        balance += w * t.balance;
        leave += w * t.leave;
        return *this;
    }
    // *this += w * ending in class c with end_balance, without the products
    // by 0 and 1.
    Tally &add_end(double w, int c, double end_balance)
    {
        outcome[c] += w;
        balance += w * end_balance;
        leave += w;
        return *this;
    }
    // A level's exit to a higher one whose figures from its entry are t,
    // taken with chance w after `w_spins` (the chance times the spins since
    // the entry, summed over the ways out). With N those spins and X the
    // figures' spins, E[(N + X) 1] = w_spins + w E[X] and
    // E[(N + X)^2 1] = (N^2 summed already) + 2 w_spins E[X] + w E[X^2].
    // Its chance is in the level's leave already.
    Tally &add_exit(double w, double w_spins, const Tally &t)
    {
        for (int i = 0; i < kEndClasses; ++i) {
            outcome[i] += w * t.outcome[i];
        }
        spins += w * t.spins;
        spins_sq += w * t.spins_sq + 2.0 * w_spins * t.spins;
        balance += w * t.balance;
        return *this;
    }
    // The figures from the level's entry, *this being summed over the level
    // (a return to the entry counting 0), `left` the chance of leaving it and
    // `return_spins` the chance of returning times the spins it takes: the
    // renewal x = a + (1 - left) * x, x = a / left, and for the second
    // moment m = a2 + 2 return_spins * x + (1 - left) * m. Once known,
    // nothing of it returns to the entry, so it leaves with all of its chance.
    Tally combine(double left, double return_spins = 0.0) const
    {
        Tally t;
        for (int i = 0; i < kEndClasses; ++i) {
            t.outcome[i] = outcome[i] / left;
        }
        t.spins = spins / left;
        t.spins_sq = (spins_sq + 2.0 * return_spins * t.spins) / left;
        t.balance = balance / left;
        t.leave = 1.0;
        return t;
    }

    Figures figures(std::size_t states, std::size_t levels) const
    {
        return Figures{goal(), stop(), spins, balance, states, levels};
    }
};

}  // namespace quillon::odds
