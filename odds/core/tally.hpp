// The figures of the exact odds of a simulated run, summed over its states:
// one type for every search and sweep, so that a new figure is a field and a
// line in each of its operations here.
#pragma once

#include <cstddef>

namespace quillon::odds {

// What a computation answers.
struct Figures {
    double goal = 0;
    double stop = 0;
    double spins = 0;
    double final_balance = 0;
    std::size_t states = 0;  // distinct states evaluated, level entries included
    std::size_t levels = 0;  // peak levels among them
};

// The quantities summed over a level's states, from one state on.
struct Tally {
    double goal = 0;     // chance of ending with the goal reached
    double stop = 0;     // chance of ending below it (at the loss limit)
    double spins = 0;    // expected spins
    double balance = 0;  // expected final balance
    double leave = 0;    // chance of leaving the level before returning to its entry

    // An end of the run: it leaves the level, with its balance.
    static Tally ending(bool reached, double balance)
    {
        return Tally{reached ? 1.0 : 0.0, reached ? 0.0 : 1.0, 0.0, balance, 1.0};
    }
    // A state's own spin, before what follows it.
    static constexpr Tally one_spin() { return Tally{0, 0, 1, 0, 0}; }

    // *this += w * t
    Tally &add(double w, const Tally &t)
    {
        goal += w * t.goal;
        stop += w * t.stop;
        spins += w * t.spins;
        balance += w * t.balance;
        leave += w * t.leave;
        return *this;
    }
    // *this += w * ending(reached, balance), without the products by 0 and 1.
    Tally &add_end(double w, bool reached, double end_balance)
    {
        (reached ? goal : stop) += w;
        balance += w * end_balance;
        leave += w;
        return *this;
    }
    // The figures from the level's entry, *this being summed over the level
    // (a return to the entry counting 0) and `left` the chance of leaving it:
    // the renewal x = a + (1 - left) * x, x = a / left. Once known, nothing
    // of it returns to the entry, so it leaves with all of its chance.
    Tally combine(double left) const
    {
        return Tally{goal / left, stop / left, spins / left, balance / left, 1.0};
    }

    Figures figures(std::size_t states, std::size_t levels) const
    {
        return Figures{goal, stop, spins, balance, states, levels};
    }
};

}  // namespace quillon::odds
