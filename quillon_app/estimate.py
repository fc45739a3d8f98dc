"""The success estimate for a base unit and the search for the best one
among the units the table offers (the current stand-in session's chips)."""

import Quillon


def success_percentage(money, username="player"):
    return Quillon.Quillon_Percentage(money.base_unit, money.initial_balance, money.goal,
                                      money.max_loss, username, True)


def best_base_unit(table, money, username="player"):
    """(unit, percentage) of the table's base unit with the best estimate."""
    unit, percentage = Quillon.Quillon_Optimal_Base_Unit(
        table.casino, table.table, table.currency, money.initial_balance, money.goal,
        money.max_loss, username)
    return unit, percentage
