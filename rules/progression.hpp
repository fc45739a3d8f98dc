// The stake progression shared by the live run and the simulator.
//
// One stake is two equal halves on two targets that each pay 2 to 1. With u
// the base unit and all stakes totals over both targets:
//   start                    stake 2u, peak = balance
//   loss                     stake += 4u            (the stake was already paid)
//   win reaching the peak    balance += 3*stake/2, peak = balance, stake = 2u
//   win below the peak       balance += 3*stake/2, stake -= 2u, then in the
//                            "Conservative" mode capped so that one more win
//                            lands exactly on the peak
// Every amount is cent-rounded where the strategy rounds it; the order of the
// operations is the order in which the runtime would evaluate the formulas,
// so the arithmetic policy `A` can be native amounts or runtime objects and
// give the same results.
//
// `A` provides Value, zero, add, sub, mul(int, v), half, round, ge, gt, lt, le, eq.
//
// The exact odds (odds/core/) rely on these rules: with u the base unit,
// every loss raises 2*balance + stake^2/(4u) by 4u and every win below the
// peak raises it by u, so within one peak the run can never come back to an
// earlier state except through a win that lands exactly on the peak. A
// change of any rule here must keep that true, or change the exact odds'
// search with it.
#pragma once

#include <cstdint>

namespace quillon {

template <class A>
struct Stake {
    typename A::Value balance;
    typename A::Value last_balance;  // the peak
    typename A::Value bet_amount;    // total over both targets
};

// The simulator rounds the peak once more from the rounded balance; the
// live run starts its peak as that same balance.
template <class A>
Stake<A> open_stake(A &a, const typename A::Value &initial_balance,
                    const typename A::Value &base_unit, bool round_peak)
{
    auto balance = a.round(initial_balance);
    auto last_balance = round_peak ? a.round(balance) : balance;
    auto bet_amount = a.round(a.mul(2, base_unit));
    return Stake<A>{balance, last_balance, bet_amount};
}

// The common part of every loop test: the next stake can be lost without
// passing the loss limit, and the goal is not reached yet.
template <class A>
bool within_limits(A &a, const Stake<A> &s, const typename A::Value &initial_balance,
                   const typename A::Value &goal, const typename A::Value &max_loss)
{
    return a.ge(s.balance, a.add(a.sub(initial_balance, max_loss), s.bet_amount)) &&
           a.lt(s.balance, a.add(initial_balance, goal));
}

template <class A>
bool goal_reached(A &a, const Stake<A> &s, const typename A::Value &initial_balance,
                  const typename A::Value &goal)
{
    return a.ge(s.balance, a.add(initial_balance, goal));
}

// Takes the stake off the balance when the bet is placed.
template <class A>
void pay_stake(A &a, Stake<A> &s)
{
    s.balance = a.round(a.sub(s.balance, s.bet_amount));
}

template <class A>
void settle_win(A &a, Stake<A> &s, const typename A::Value &base_unit, bool conservative)
{
    s.balance = a.round(a.add(s.balance, a.half(a.mul(3, s.bet_amount))));
    if (a.ge(s.balance, a.round(s.last_balance))) {
        s.last_balance = a.round(s.balance);
        s.bet_amount = a.round(a.mul(2, base_unit));
        return;
    }
    s.bet_amount = a.sub(s.bet_amount, a.round(a.mul(2, base_unit)));
    if (conservative) {
        auto difference = a.round(a.sub(s.last_balance, s.balance));
        // Left operand first, as the runtime evaluates it: function
        // arguments would leave the order of the two roundings open.
        auto after_stake = a.sub(s.balance, a.round(s.bet_amount));
        auto next_win = a.add(after_stake, a.round(a.half(a.mul(3, s.bet_amount))));
        if (a.gt(next_win, s.last_balance)) {
            s.bet_amount = a.round(a.mul(2, difference));
        }
    }
}

template <class A>
void settle_loss(A &a, Stake<A> &s, const typename A::Value &base_unit)
{
    s.bet_amount = a.add(s.bet_amount, a.round(a.mul(4, base_unit)));
}

// The same rules in whole cents, without the "Conservative" cap, for a run
// whose every amount is a multiple of 1/4 (as a double it is exact, and cent
// rounding leaves it as it is): there pay_stake, settle_win and settle_loss
// are whole-cent sums. With d = round(2 * base_unit, 2) in cents, even so
// that 3/2 of a stake is whole cents, and round(4 * base_unit, 2) = 2d:
//     balance = round(balance - bet_amount, 2)            b - s
//     loss: bet_amount += round(4 * base_unit, 2)         s + 2d
//     win:  balance = round(balance + 3 * bet_amount / 2, 2)
//           if balance >= round(last_balance, 2): peak, stake d
//           else: bet_amount -= round(2 * base_unit, 2)   s - d
//     within_limits: balance >= (initial_balance - max_loss) + bet_amount
//                    and balance < initial_balance + goal
struct CentsStake {
    std::int64_t balance, last_balance, bet_amount;
};

struct CentsRules {
    std::int64_t d = 0;                   // round(2 * base_unit, 2)
    std::int64_t floor = 0, goal_at = 0;  // initial_balance - max_loss, initial_balance + goal

    // The stake after `losses` losses and `wins` wins below the peak since
    // the stake was d (at the start or at a peak).
    std::int64_t stake_after(std::int64_t losses, std::int64_t wins) const
    {
        return d * (1 + 2 * losses - wins);
    }
    bool within_limits(std::int64_t balance, std::int64_t bet_amount) const
    {
        return balance >= floor + bet_amount && balance < goal_at;
    }
    bool goal_reached(std::int64_t balance) const { return balance >= goal_at; }
    // pay_stake, then settle_loss.
    CentsStake lose(const CentsStake &s) const
    {
        return CentsStake{s.balance - s.bet_amount, s.last_balance, s.bet_amount + 2 * d};
    }
    // pay_stake, then settle_win: b - s + 3s/2 as b + s/2, exact for even s.
    CentsStake win(const CentsStake &s) const
    {
        const std::int64_t balance = s.balance + s.bet_amount / 2;
        if (balance >= s.last_balance) {
            return CentsStake{balance, balance, d};
        }
        return CentsStake{balance, s.last_balance, s.bet_amount - d};
    }
};

}  // namespace quillon
