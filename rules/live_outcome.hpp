// How a live run ended, decided from its final stake. Python-free, on the
// same arithmetic policies as the stake progression.
//
// These rules deliberately compare differently from the loop test: the loss
// rule uses the rounded stake, and the table rule compares half the stake
// (what lies on one target) with the table maximum, so a run stopped by its
// whole stake alone counts as tied. A balance that never moved is never lost.
#pragma once

#include "rules/progression.hpp"

namespace quillon {

enum class Outcome { Won, Lost, TableLimit, Tied };

// `table_max` is asked only when the first two rules do not decide, because
// it is a call to the host.
template <class A, class TableMax>
Outcome classify_outcome(A &a, const Stake<A> &s, const typename A::Value &initial_balance,
                         const typename A::Value &goal, const typename A::Value &max_loss,
                         TableMax &&table_max)
{
    if (goal_reached(a, s, initial_balance, goal)) {
        return Outcome::Won;
    }
    // elif (balance < (initial_balance - max_loss) + round(bet_amount, 2)
    //         and balance != initial_balance): "Lost"
    // The subtraction comes first, as the runtime evaluates the line. "Not
    // equal" is made of the orderings the policies offer; a NaN differs
    // from everything, as != says.
    auto loss_limit = a.sub(initial_balance, max_loss);
    if (a.lt(s.balance, a.add(loss_limit, a.round(s.bet_amount))) &&
        !(a.ge(s.balance, initial_balance) && a.le(s.balance, initial_balance))) {
        return Outcome::Lost;
    }
    const auto half_stake = a.half(s.bet_amount);
    if (a.gt(half_stake, table_max())) {
        return Outcome::TableLimit;
    }
    return Outcome::Tied;
}

}  // namespace quillon
