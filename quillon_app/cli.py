"""Command line of the Quillon program.

    python -m quillon_app [session] [options]   play a whole session
    python -m quillon_app estimate [options]    estimate and best base unit
"""

import argparse
import importlib
import importlib.util
import os
import sys

PLUGINS = ("quillon_app.odds_cli", "quillon_app.map_cli")
DEFAULT_CHIPS = [0.5, 1, 2, 5, 10, 25]


def amount(text):
    """A money amount as the host would pass it: an integer stays one."""
    try:
        return int(text)
    except ValueError:
        pass
    try:
        return float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not an amount: {text!r}") from None


def targets(text):
    from quillon_app.form import parse_targets
    try:
        return parse_targets(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def chip_list(text):
    return [amount(part) for part in text.split(",") if part.strip()]


def add_money_options(parser, with_base_unit=True):
    group = parser.add_argument_group("money")
    if with_base_unit:
        group.add_argument("--base-unit", type=amount, default=1,
                           help="stake unit on each of the two targets (default: 1)")
    group.add_argument("--balance", type=amount, default=200,
                       help="initial balance (default: 200)")
    group.add_argument("--goal", type=amount, default=50,
                       help="profit at which the run stops (default: 50)")
    group.add_argument("--max-loss", type=amount, default=200,
                       help="loss limit (default: 200)")


def add_table_options(parser):
    group = parser.add_argument_group("table")
    group.add_argument("--casino", default="Standin Casino",
                       help='the casino site; "Stake_us" slows the doubling clicks '
                            "(default: Standin Casino)")
    group.add_argument("--table", default="Table 1", help="the table (default: Table 1)")
    group.add_argument("--currency", default="USD", help="the table's currency (default: USD)")
    # Without the 0.1 and 0.2 chips the base unit search, which estimates
    # every chip as a unit, takes seconds instead of half a minute.
    group.add_argument("--chips", type=chip_list, default=DEFAULT_CHIPS,
                       help="the table's chip values, comma-separated; also the base units "
                            "the search considers (default: 0.5,1,2,5,10,25)")
    group.add_argument("--table-max", type=amount, default=1000,
                       help="the table's maximum on a dozen or column (default: 1000)")
    group.add_argument("--seed", type=int, default=None,
                       help="seed of the table's wheel and of the estimate's spins")


def build_parser():
    parser = argparse.ArgumentParser(
        prog="python -m quillon_app",
        description="Play the Quillon strategy on the stand-in Rotora table, or estimate "
                    "its chances. Without a command, plays a session.")
    commands = parser.add_subparsers(dest="command", metavar="command")

    session = commands.add_parser(
        "session", help="play a whole session on the stand-in table (the default)",
        description="Save the strategy form as the host would, play one live run on the "
                    "stand-in table, report it, then estimate the same money settings.")
    add_table_options(session)
    add_money_options(session)
    strategy = session.add_argument_group("strategy")
    strategy.add_argument("--mode", default="Normal",
                          help='"Conservative" keeps a win from overshooting the peak '
                               "(default: Normal)")
    strategy.add_argument("--before", type=targets, default=("dozens", 1, 3),
                          metavar="KIND:I,J",
                          help="first pair of targets, e.g. dozens:1,3 or columns:2,3 "
                               "(default: dozens:1,3)")
    strategy.add_argument("--after", type=targets, default=None, metavar="KIND:I,J",
                          help="pair switched to after --change losses in a row")
    strategy.add_argument("--change", type=int, default=None, metavar="N",
                          help="consecutive losses after which the pair changes "
                               "(default: never)")
    play = session.add_argument_group("play")
    play.add_argument("--out", default="out",
                      help="folder for everything the session writes (default: ./out)")
    play.add_argument("--real-time", action="store_true",
                      help="play on the real clock: the table's rounds take 25 seconds")
    play.add_argument("--no-graph", action="store_true", help="play without the live graph")
    play.add_argument("--light-asks", type=int, default=0, metavar="N",
                      help="the table is busy (is_light) for the first N asks")
    play.add_argument("--method", choices=("old", "planned", "mixed"), default="mixed",
                      help="how the table plans chips (default: mixed)")
    play.add_argument("--to", default="player@localhost", help="recipient of the report")
    play.add_argument("--no-estimate", action="store_true",
                      help="skip the estimate after the session")
    session.set_defaults(run=run_session)

    estimate = commands.add_parser(
        "estimate", help="success estimate and best base unit for money settings",
        description="Estimate the chance of reaching the goal from 10000 simulated runs, "
                    "and find the table's base unit with the best estimate.")
    add_table_options(estimate)
    add_money_options(estimate)
    estimate.add_argument("--out", default="out",
                          help="folder for the stand-in table's files (default: ./out)")
    estimate.set_defaults(run=run_estimate)

    for name in PLUGINS:
        if importlib.util.find_spec(name) is not None:
            importlib.import_module(name).register(commands)
    return parser, commands


def table_settings(args, **extra):
    from quillon_app.play import Table
    return Table(casino=args.casino, table=args.table, currency=args.currency,
                 table_max=args.table_max, seed=args.seed, chips=args.chips, **extra)


def money_settings(args):
    from quillon_app.play import Money
    return Money(args.base_unit, args.balance, args.goal, args.max_loss)


def run_session(args):
    from quillon_app.form import build_form
    from quillon_app.play import play_session

    if (args.after is None) != (args.change is None):
        raise SystemExit("error: --after and --change go together")
    table = table_settings(args, method=args.method, light_asks=args.light_asks)
    money = money_settings(args)
    form = build_form(args.before, args.after, args.change, args.mode)
    result = play_session(args.out, table, money, form, to_addr=args.to,
                          live_stats=not args.no_graph, real_time_clock=args.real_time)
    print(f"Outcome:        {result.outcome}")
    print(f"Final balance:  {result.final_balance} {table.currency}"
          f" (started at {money.initial_balance})")
    print(f"Spins:          {result.spins}")
    print(f"Time at table:  {result.elapsed}")
    if result.chart:
        print(f"Chart:          {result.chart}")
    print(f"Records:        {result.records[0]}")
    print(f"                {result.records[1]}")
    print(f"E-mail:         {result.email}")
    if result.table_errors:
        print(f"Table faults:   {len(result.table_errors)}, first: {result.table_errors[0]}")
    if not args.no_estimate:
        print_estimate(table, money, args.seed)
    return 0


def run_estimate(args):
    import Rotora

    table = table_settings(args)
    money = money_settings(args)
    Rotora.configure(os.path.abspath(args.out), chips=table.chips, table_max=table.table_max)
    print_estimate(table, money, args.seed)
    return 0


def print_estimate(table, money, seed):
    import Percentages
    from quillon_app.estimate import best_base_unit, success_percentage

    if seed is not None:
        Percentages.seed(seed)
    percentage = success_percentage(money)
    print(f"Estimate:       {percentage}% of runs reach the goal with base unit "
          f"{money.base_unit}")
    sys.stdout.flush()
    unit, best = best_base_unit(table, money)
    print(f"Best base unit: {unit} ({best}% of runs reach the goal)")


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    parser, commands = build_parser()
    # Without a command the program plays a session.
    if not argv or (argv[0] not in commands.choices and argv[0] not in ("-h", "--help")):
        argv.insert(0, "session")
    args = parser.parse_args(argv)
    return args.run(args)
