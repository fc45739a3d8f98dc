"""What a table can take of a base unit's stakes: whether its chips make
them and whether the first one is within its maximum.

The live run stakes round(2u, 2) first, then adds round(4u, 2) after a
loss and takes round(2u, 2) off after a win below the peak; the
Conservative mode stakes twice the distance to the peak. When half the
first stake is c whole cents and round(4u, 2) is exactly twice the first
stake, every stake is then a multiple of 2c (the balance moves in steps
of c, and so does the distance to the peak), so each target carries a
multiple of c: the chips make every stake once they make c.
"""

from standin.chips import chip_cents, combination_cents, to_cents


def money(value):
    return f"{value:.2f}"


def first_stake(unit):
    """The live run's first stake, over both targets."""
    return round(2 * unit, 2)


def unmade_stakes(unit, chips):
    """Why the chips cannot make the unit's stakes on each target, or ""."""
    stake = first_stake(unit)
    if not stake > 0:
        return f"gives a first stake of {money(stake)}; the live run needs a stake above 0"
    half = to_cents(stake / 2)
    if half is None or to_cents(round(4 * unit, 2)) != 2 * to_cents(stake):
        return (
            f"gives stakes ({money(stake)}, then {money(round(4 * unit, 2) + stake)}) whose "
            "halves, one on each target, are not whole cents"
        )
    _, exact = combination_cents(half, chip_cents(chips))
    if not exact:
        return (
            f"puts {money(stake / 2)} on each target, which the chips "
            f"({', '.join(str(c) for c in chips)}) cannot make"
        )
    return ""


def above_table_max(unit, table_max):
    """Why the unit's first stake cannot be bet under the table maximum, or ""."""
    stake = first_stake(unit)
    if stake <= table_max:
        return ""
    return f"stakes {stake:g} first (both targets), above the table maximum {table_max:g}"


def why_not_bettable(unit, chips, table_max):
    """Why a unit cannot be played at this table, or ""."""
    return unmade_stakes(unit, chips) or above_table_max(unit, table_max)


def loss_limit_above_balance(max_loss, balance):
    """Why the loss limit is refused, or "": the money at the table is the
    balance, so no run may lose more."""
    if max_loss <= balance:
        return ""
    return f"{max_loss} is above the balance {balance}; the money at the table is the balance"
