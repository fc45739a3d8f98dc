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

}  // namespace quillon
