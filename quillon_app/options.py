"""The options the commands share: the parser that reports a mistake as the
program's one line, the readers of option values, and the groups of money
and table options."""

import argparse
import math

from standin.chips import to_cents

from quillon_app.errors import UserError
from quillon_app.form import parse_targets

DEFAULT_CHIPS = [0.5, 1, 2, 5, 10, 25]
MODES = ("Normal", "Conservative")


class Parser(argparse.ArgumentParser):
    def __init__(self, *args, **kwargs):
        # "--max 300" must not be taken for --max-loss 300: an option is
        # named in full or refused.
        kwargs.setdefault("allow_abbrev", False)
        super().__init__(*args, **kwargs)

    # argparse prints the whole usage before its error line; the usage of a
    # command with twenty options buries the one line that matters.
    def error(self, message):
        raise UserError(message)


# -- option values --------------------------------------------------------------


def amount(text):
    """A money amount as the host would pass it: an integer stays one."""
    try:
        return int(text)
    except ValueError:
        pass
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not an amount: {text!r}") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"not a finite amount: {text!r}")
    return value


def positive_amount(text):
    value = amount(text)
    if value <= 0:
        raise argparse.ArgumentTypeError(f"must be above 0, got {text!r}")
    return value


def number_above(minimum, inclusive=False):
    """A finite number above `minimum` (or from it, when `inclusive`)."""

    def parse(text):
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
        if not math.isfinite(value):
            raise argparse.ArgumentTypeError(f"not a finite number: {text!r}")
        if value < minimum or (value == minimum and not inclusive):
            bound = "at least" if inclusive else "above"
            raise argparse.ArgumentTypeError(f"must be {bound} {minimum:g}, got {text!r}")
        return value

    parse.__name__ = "number"
    return parse


def whole_number(minimum):
    def parse(text):
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
        if value < minimum:
            raise argparse.ArgumentTypeError(f"must be at least {minimum}, got {text!r}")
        return value

    parse.__name__ = "whole number"
    return parse


def mode(text):
    """Normal or Conservative, in any letter case, as the engine spells it."""
    for name in MODES:
        if text.strip().lower() == name.lower():
            return name
    raise argparse.ArgumentTypeError(f"use Normal or Conservative, not {text!r}")


def mode_name(text):
    """The live run's mode, in any letter case."""
    for name in MODES:
        if text.lower() == name.lower():
            return name
    raise argparse.ArgumentTypeError(f"mode must be Normal or Conservative, not {text!r}")


def targets(text):
    try:
        return parse_targets(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def amount_list(text):
    values = [positive_amount(part.strip()) for part in text.split(",") if part.strip()]
    if not values:
        raise argparse.ArgumentTypeError(f"give at least one amount, as in 1,2,5: {text!r}")
    return values


def chip_list(text):
    values = amount_list(text)
    for value in values:
        # The stand-in table has chips of whole cents only.
        if to_cents(value) is None:
            raise argparse.ArgumentTypeError(f"{value} is not a whole number of cents")
    return values


def amount_range(text):
    low, sep, high = text.partition(":")
    if not sep:
        raise argparse.ArgumentTypeError(f"want LOW:HIGH, got {text!r}")
    try:
        low, high = amount(low), amount(high)
    except argparse.ArgumentTypeError:
        raise argparse.ArgumentTypeError(f"want two amounts LOW:HIGH, got {text!r}") from None
    if not 0 < low < high:
        raise argparse.ArgumentTypeError(f"want 0 < LOW < HIGH, got {text!r}")
    return low, high


def count(text):
    try:
        n = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if not 2 <= n <= 100:
        raise argparse.ArgumentTypeError(f"must be from 2 to 100, got {text!r}")
    return n


# -- groups of options ----------------------------------------------------------


def add_money_options(parser, with_base_unit=True):
    group = parser.add_argument_group("money (amounts above 0)")
    if with_base_unit:
        group.add_argument(
            "--base-unit",
            type=positive_amount,
            default=1,
            metavar="U",
            help="stake unit on each of the two targets (default: 1)",
        )
    group.add_argument(
        "--balance",
        type=positive_amount,
        default=200,
        metavar="B",
        help="initial balance (default: 200)",
    )
    group.add_argument(
        "--goal",
        type=positive_amount,
        default=50,
        metavar="G",
        help="profit at which the run stops, won (default: 50)",
    )
    group.add_argument(
        "--max-loss",
        type=positive_amount,
        default=200,
        metavar="M",
        help="loss limit: no bet is made that could lose more (default: 200)",
    )


def add_table_options(parser):
    group = parser.add_argument_group("table")
    group.add_argument(
        "--casino",
        default="Standin Casino",
        help='the casino site; "Stake_us" slows the doubling clicks ' "(default: Standin Casino)",
    )
    group.add_argument("--table", default="Table 1", help="the table (default: Table 1)")
    group.add_argument("--currency", default="USD", help="the table's currency (default: USD)")
    # Without the 0.1 and 0.2 chips the base unit search, which estimates
    # every chip as a unit, takes seconds instead of half a minute.
    group.add_argument(
        "--chips",
        type=chip_list,
        default=DEFAULT_CHIPS,
        metavar="LIST",
        help="the table's chip values, comma-separated; also the base units "
        "the search considers (default: 0.5,1,2,5,10,25)",
    )
    group.add_argument(
        "--table-max",
        type=positive_amount,
        default=1000,
        metavar="X",
        help="the table's maximum on a dozen or column (default: 1000)",
    )
    group.add_argument(
        "--seed",
        type=int,
        default=None,
        metavar="N",
        help="seed of the table's wheel and of the estimate's spins (default: random; "
        "a session draws one and prints it with the command that replays it)",
    )
