// The best chance any system has: against every stationary policy of small
// settings, solved by a dense elimination of their own; on a fair wheel,
// where no system can beat the balance's share of the span; and at
// red-and-black, where bold play is optimal and its chance has a closed form.
#include "odds/core/best_possible.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using quillon::odds::OddsError;
using namespace quillon::odds::best;

const unsigned kTwoDozens = 1u << bet_index("two_dozens"), kEven = 1u << bet_index("even_chance"),
               kDozen = 1u << bet_index("dozen"), kStraight = 1u << bet_index("straight");

// Settings in whole grid units of one cent.
Settings units(std::int64_t floor_room, std::int64_t goal, int pockets, unsigned bets,
               std::optional<std::int64_t> table_max = std::nullopt,
               std::vector<std::int64_t> chips = {})
{
    Settings s;
    s.unit = 1;
    s.initial = 1000;
    s.max_loss = floor_room;
    s.goal = goal;
    s.pockets = pockets;
    s.bets = bets;
    s.table_max = table_max;
    s.chips = std::move(chips);
    return s;
}

// The chance of the goal from `start` under one policy: a dense system in
// long double, solved with partial pivoting.
long double policy_chance(const std::vector<std::pair<int, std::int64_t>> &policy, int n, int start,
                          int pockets)
{
    std::vector<std::vector<long double>> a(n, std::vector<long double>(n + 1, 0.0L));
    for (int i = 0; i < n; ++i) {
        a[i][i] = 1.0L;
        const auto [kind, stake] = policy[i];
        if (kind < 0) {
            continue;
        }
        const BetKind &b = kBets[kind];
        const long double p = static_cast<long double>(b.pockets) / pockets;
        const std::int64_t win = i + b.net * (stake / b.parts), loss = i - stake;
        if (win >= n) {
            a[i][n] += p;
        }
        else {
            a[i][win] -= p;
        }
        a[i][loss] -= 1.0L - p;
    }
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n; ++r) {
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) {
                pivot = r;
            }
        }
        std::swap(a[c], a[pivot]);
        for (int r = 0; r < n; ++r) {
            if (r != c && a[r][c] != 0.0L) {
                const long double f = a[r][c] / a[c][c];
                for (int k = c; k <= n; ++k) {
                    a[r][k] -= f * a[c][k];
                }
            }
        }
    }
    return a[start][n] / a[start][start];
}

// The best chance over every stationary policy, each balance trying every
// bet and every stake the table allows, those past the goal included.
long double brute_force(const Settings &s)
{
    const Table t(s);
    const int n = static_cast<int>(t.n());
    std::vector<std::vector<std::pair<int, std::int64_t>>> choices(n);
    for (int i = 0; i < n; ++i) {
        for (int b = 0; b < static_cast<int>(kBets.size()); ++b) {
            // k a part's stake: at most the maximum, the parts within the balance.
            const int parts = kBets[b].parts;
            for (std::int64_t k = 1;
                 (s.bets >> b & 1u) && k <= std::min<std::int64_t>(i / parts, t.max_stake()); ++k) {
                if (t.allowed(k)) {
                    choices[i].push_back({b, parts * k});
                }
            }
        }
        if (choices[i].empty()) {
            choices[i].push_back({-1, 0});
        }
    }
    std::vector<std::size_t> at(n, 0);
    std::vector<std::pair<int, std::int64_t>> policy(n);
    long double best = 0;
    for (;;) {
        for (int i = 0; i < n; ++i) {
            policy[i] = choices[i][at[i]];
        }
        best = std::max(best, policy_chance(policy, n, static_cast<int>(t.start()), s.pockets));
        int i = 0;
        while (i < n && ++at[i] == choices[i].size()) {
            at[i++] = 0;
        }
        if (i == n) {
            return best;
        }
    }
}

TEST(BestPossible, EveryPolicyOfSmallSettings)
{
    struct Case {
        const char *name;
        Settings s;
    };
    Settings cents = units(0, 0, 37, kAllBets);
    cents.unit = 100;
    cents.max_loss = 250;  // two whole units of room
    cents.goal = 150;      // reached with two
    const Case cases[] = {
        {"every bet, single zero", units(2, 3, 37, kAllBets)},
        {"every bet, double zero", units(3, 2, 38, kAllBets)},
        {"a maximum of one", units(2, 3, 37, kAllBets, 1)},
        {"two dozens only, a goal of one", units(5, 1, 37, kTwoDozens)},
        {"two dozens and straights, a maximum of two", units(4, 3, 38, kTwoDozens | kStraight, 2)},
        {"two dozens, chips of two and three", units(6, 2, 37, kTwoDozens, std::nullopt, {2, 3})},
        {"a maximum of two, three bets", units(4, 3, 37, kEven | kDozen | kStraight, 2)},
        {"chips of two and three",
         units(4, 2, 37, kEven | kDozen | kStraight, std::nullopt, {2, 3})},
        {"even chances and straights", units(3, 4, 37, kEven | kStraight)},
        {"straights only", units(4, 3, 38, kStraight)},
        {"amounts off the grid", cents},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = best_possible(c.s);
        const long double want = brute_force(c.s);
        EXPECT_NEAR(r.chance, static_cast<double>(want), 1e-15);
        EXPECT_GT(r.chance, 0.0);
    }
}

TEST(BestPossible, FairWheelGivesTheShareOfTheSpan)
{
    // With an even chance on the menu no system gains or loses: the chance is
    // M / (G + M) at every maximum. Without one a win must at times pass the
    // goal, and the overshoot costs chance.
    const std::optional<std::int64_t> maxima[] = {std::nullopt, 1, 2, 3, 7};
    const std::pair<std::int64_t, std::int64_t> spans[] = {{7, 3}, {20, 13}, {200, 50}};
    for (unsigned bets = 1; bets <= kAllBets; ++bets) {
        for (const auto &max : maxima) {
            for (const auto &[room, goal] : spans) {
                SCOPED_TRACE("bets " + std::to_string(bets) + ", max " +
                             (max ? std::to_string(*max) : "none") + ", span " +
                             std::to_string(room) + "+" + std::to_string(goal));
                const Result r = best_possible(units(room, goal, 36, bets, max));
                const double share = static_cast<double>(room) / static_cast<double>(room + goal);
                if ((bets & kEven) != 0) {
                    EXPECT_NEAR(r.chance, share,
                                1e-14);  // 10000 spins of rounding at a maximum of 1
                    EXPECT_NEAR(r.final_balance, 1000.0, 1e-9);  // no edge either way
                }
                else {
                    EXPECT_LE(r.chance, share + 2e-15);
                }
            }
        }
    }
}

// Bold play at red-and-black from a share x of the span: a win is needed at
// every binary digit 0 of x and a loss at every 1 before the last win.
double bold_play(std::int64_t room, std::int64_t n, double p)
{
    double chance = 0, path = 1;
    std::int64_t x = room;
    for (int digit = 0; digit < 4000 && path > 1e-300; ++digit) {
        x *= 2;
        if (x >= n) {
            x -= n;
            chance += path * p;
            path *= 1 - p;
        }
        else {
            path *= p;
        }
    }
    return chance;
}

TEST(BestPossible, BoldPlayAtRedAndBlack)
{
    const std::pair<std::int64_t, std::int64_t> spans[] = {{200, 50}, {2000, 500}, {50, 10}, {1, 3},
                                                           {99, 1},   {37, 100},   {5, 2000}};
    for (const int pockets : {37, 38}) {
        for (const auto &[room, goal] : spans) {
            SCOPED_TRACE(std::to_string(pockets) + " pockets, span " + std::to_string(room) + "+" +
                         std::to_string(goal));
            const Result r = best_possible(units(room, goal, pockets, kEven));
            const double want = bold_play(room, room + goal, 18.0 / pockets);
            EXPECT_NEAR(r.chance, want, 1e-14 * want);
            // From the start, bold play's stake: all that is needed or all there is.
            EXPECT_EQ(r.policy[room].stake, std::min(room, goal));
        }
    }
}

TEST(BestPossible, RunsWithoutABet)
{
    struct Case {
        const char *name;
        Settings s;
        double chance;
    };
    Settings no_room = units(0, 5, 37, kAllBets);
    Settings goal_met = units(10, 0, 37, kAllBets);
    Settings below_max = units(10, 5, 37, kAllBets, 0);
    Settings chips_too_big = units(3, 5, 37, kAllBets, std::nullopt, {4, 6});
    Settings one_part_of_room = units(1, 5, 37, kTwoDozens);
    const Case cases[] = {{"no room to lose", no_room, 0.0},
                          {"room for one of the two dozens' stakes", one_part_of_room, 0.0},
                          {"the goal already met", goal_met, 1.0},
                          {"a maximum below every stake", below_max, 0.0},
                          {"every chip above the room", chips_too_big, 0.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = best_possible(c.s);
        EXPECT_EQ(r.chance, c.chance);
        EXPECT_EQ(r.spins, 0.0);
        EXPECT_EQ(r.final_balance, 1000.0);
    }
}

TEST(BestPossible, TooManyBalancesAreRefusedBeforeAnyWork)
{
    Settings s = units(300, 200, 37, kAllBets);
    s.max_balances = 499;
    int calls = 0;
    EXPECT_THROW(best_possible(s, [&](double) { ++calls; }), OddsError);
    EXPECT_EQ(calls, 0);
    s.max_balances = 500;
    EXPECT_GT(best_possible(s).chance, 0.0);
}

}  // namespace
