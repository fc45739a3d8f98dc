// The figures of one stationary betting policy over whole balances, solved
// exactly: the chance of reaching the goal, the expected final balance and
// the expected spins from every balance.
//
// Under a policy each live balance i moves to one higher balance (the win)
// and one lower (the loss), or ends: at the goal, or at a balance from which
// no stake is allowed. The figures are the solution of x = A x + b, with A
// the moves between live balances. Gaussian elimination in the order of the
// balances, in the form of Grassmann, Taksar and Heyman: each pivot 1 - a_ii
// is taken as the sum of the chances of leaving i (to another balance or to
// an end), never as a difference, so every step adds and multiplies chances
// and the error of each figure grows with the balances, not with the length
// of the runs (about 1e-14 for a few hundred balances). The matrix is sparse (two moves a balance)
// and its fill stays near the moves' span; past `max_entries` entries the
// solve gives up with an OddsError rather than take the memory.
#pragma once

#include "odds/core/exact_odds.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillon::odds::best {

// One balance's bet under a policy: where a win and a loss lead, or none.
struct Move {
    bool live = false;
    double win_chance = 0;
    std::int64_t win_to = 0;   // balance after a win; at or above the goal it ends
    std::int64_t loss_to = 0;  // balance after a loss
};

// Figures by balance; at the goal and at dead balances they are the ends'.
struct PolicyFigures {
    std::vector<double> goal;     // chance of reaching the goal
    std::vector<double> balance;  // expected final balance, in grid units
    std::vector<double> spins;    // expected spins
};

// Entries the elimination may hold by default: 20 bytes each with their
// place among the predecessors, up to twice that while the rows grow, so
// under 700 MB.
inline constexpr std::size_t kMaxSolveEntries = 16'000'000;

// `moves[i]` for balances 0 .. n-1 (n the goal); `check()` is called now and
// then and may throw to give up.
template <class Check>
PolicyFigures solve_policy(const std::vector<Move> &moves, Check &&check,
                           std::size_t max_entries = kMaxSolveEntries)
{
    const std::int64_t n = static_cast<std::int64_t>(moves.size());
    struct Entry {
        std::int32_t col;
        double a;
    };
    // Row i: x_i = sum a x_col + b_i, with `leave` the chance of ending.
    std::vector<std::vector<Entry>> rows(moves.size());
    std::vector<std::vector<std::int32_t>> preds(moves.size());
    std::vector<double> leave(moves.size(), 0.0), b_goal(moves.size(), 0.0),
        b_balance(moves.size(), 0.0), b_spins(moves.size(), 0.0);
    std::size_t entries = 0;
    auto add_entry = [&](std::int64_t row, std::int64_t col, double a) {
        rows[row].push_back({static_cast<std::int32_t>(col), a});
        preds[col].push_back(static_cast<std::int32_t>(row));
        if (++entries > max_entries) {
            throw OddsError("the best policy's equations need more than " +
                            std::to_string(max_entries) +
                            " entries; use fewer balances (a larger unit)");
        }
    };
    for (std::int64_t i = 0; i < n; ++i) {
        const Move &m = moves[i];
        if (!m.live) {
            continue;
        }
        const double p = m.win_chance, q = 1.0 - m.win_chance;
        b_spins[i] = 1.0;
        if (m.win_to >= n) {
            leave[i] += p;
            b_goal[i] += p;
            b_balance[i] += p * static_cast<double>(m.win_to);
        }
        else {
            add_entry(i, m.win_to, p);  // a higher balance can bet as well
        }
        if (moves[m.loss_to].live) {
            add_entry(i, m.loss_to, q);
        }
        else {
            leave[i] += q;
            b_balance[i] += q * static_cast<double>(m.loss_to);
        }
    }

    // Forward: fold each balance into the rows that still refer to it.
    std::vector<std::int32_t> where(moves.size(), -1);
    std::vector<double> pivot(moves.size(), 1.0);
    for (std::int64_t i = 0; i < n; ++i) {
        if (!moves[i].live) {
            continue;
        }
        if ((i & 255) == 0) {
            check();
        }
        // Take out the self-loop; the pivot is what leaves i.
        auto &row = rows[i];
        double d = leave[i];
        for (std::size_t k = 0; k < row.size();) {
            if (row[k].col == i) {
                row[k] = row.back();
                row.pop_back();
            }
            else {
                d += row[k].a;
                ++k;
            }
        }
        if (!(d > 0.0)) {
            throw OddsError("a run from balance " + std::to_string(i) + " never ends");
        }
        pivot[i] = d;
        for (const std::int32_t j : preds[i]) {
            if (j <= i) {
                continue;  // an eliminated row keeps i for the back substitution
            }
            auto &rj = rows[j];
            double aji = 0;
            for (std::size_t k = 0; k < rj.size(); ++k) {
                where[rj[k].col] = static_cast<std::int32_t>(k);
            }
            const std::int32_t at = where[i];
            if (at >= 0) {
                aji = rj[at].a;
                rj[at].a = 0;  // gone once the row's marks are cleared below
            }
            if (aji != 0.0) {
                const double f = aji / d;
                for (const Entry &e : row) {
                    const std::int32_t k = where[e.col];
                    if (k >= 0) {
                        rj[k].a += f * e.a;
                    }
                    else {
                        where[e.col] = static_cast<std::int32_t>(rj.size());
                        add_entry(j, e.col, f * e.a);
                    }
                }
                leave[j] += f * leave[i];
                b_goal[j] += f * b_goal[i];
                b_balance[j] += f * b_balance[i];
                b_spins[j] += f * b_spins[i];
            }
            for (const Entry &e : rj) {
                where[e.col] = -1;
            }
            if (at >= 0) {
                rj[at] = rj.back();
                rj.pop_back();
            }
        }
    }

    // Back: every remaining entry of row i refers to a higher balance.
    PolicyFigures f;
    f.goal.assign(moves.size() + 1, 0.0);
    f.balance.assign(moves.size() + 1, 0.0);
    f.spins.assign(moves.size() + 1, 0.0);
    f.goal[n] = 1.0;
    f.balance[n] = static_cast<double>(n);
    for (std::int64_t i = n - 1; i >= 0; --i) {
        if (!moves[i].live) {
            f.balance[i] = static_cast<double>(i);
            continue;
        }
        double g = b_goal[i], bal = b_balance[i], s = b_spins[i];
        for (const Entry &e : rows[i]) {
            g += e.a * f.goal[e.col];
            bal += e.a * f.balance[e.col];
            s += e.a * f.spins[e.col];
        }
        f.goal[i] = g / pivot[i];
        f.balance[i] = bal / pivot[i];
        f.spins[i] = s / pivot[i];
    }
    return f;
}

}  // namespace quillon::odds::best
