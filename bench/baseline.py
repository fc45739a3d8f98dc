"""The simulator and the estimate in plain Python, written from the same rules
as the engine: the baseline the benchmark measures the module against, and
the model the engine's tests compare it with. Its progression step, settle(),
is also the model of the live run's stakes.

Like the engine it looks `Percentages`, `round` and `Quillon_Simulator` up
as globals at every use, so rebinding them here changes what it calls.
"""

import Percentages


def settle(balance, last_balance, bet_amount, base_unit, won, mode="Normal"):
    """The progression's answer to one result, the stake already taken off
    `balance`: the balance, the peak and the next stake. "Conservative" (the
    live run's other mode) keeps a win below the peak from overshooting it."""
    if won:
        balance = round(balance + (3 * bet_amount) / 2, 2)
        if balance >= round(last_balance, 2):
            last_balance = round(balance, 2)
            bet_amount = round(2 * base_unit, 2)
        else:
            bet_amount = bet_amount - round(2 * base_unit, 2)
            if mode == "Conservative":
                difference = round(last_balance - balance, 2)
                if (balance - round(bet_amount, 2)) + round((3 * bet_amount) / 2, 2) > last_balance:
                    bet_amount = round(2 * difference, 2)
    else:
        bet_amount = bet_amount + round(4 * base_unit, 2)
    return balance, last_balance, bet_amount


def Quillon_Simulator(base_unit, initial_balance, goal, max_loss):
    First_twelve = list(range(1, 13))
    Third_twelve = list(range(25, 37))
    balance = round(initial_balance, 2)
    last_balance = round(balance, 2)
    bet_amount = round(2 * base_unit, 2)
    # A stake that can never grow above 0 could never reach the loss limit.
    if not (bet_amount > 0 or (bet_amount == 0 and round(4 * base_unit, 2) > 0)):
        return "yes" if balance >= initial_balance + goal else "no"
    while balance >= (initial_balance - max_loss) + bet_amount and balance < initial_balance + goal:
        balance = round(balance - bet_amount, 2)
        result = Percentages.spin_wheel()
        won = result in First_twelve or result in Third_twelve
        balance, last_balance, bet_amount = settle(
            balance, last_balance, bet_amount, base_unit, won
        )
    if balance >= initial_balance + goal:
        return "yes"
    return "no"


def Quillon_Percentage(base_unit, initial_balance, goal, max_loss, username, already_checked):
    if not already_checked:
        print("Please wait while calculating the probability ...")
    result = 0
    repetition = 10000
    for _ in range(repetition):
        if Quillon_Simulator(base_unit, initial_balance, goal, max_loss) == "yes":
            result += 1
    return round(result * 100 / repetition, 2)
