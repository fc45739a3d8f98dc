"""The commands on the stand-in table: `session` plays a whole live run and
reports it, `estimate` gives the success estimate of every chip as a base
unit and the best one."""

import os
import random
import shlex

import Percentages
import Rotora

from quillon_app import stakes
from quillon_app.errors import PROG, Interrupted, RecordsNotWritten, UserError, engine_errors
from quillon_app.estimate import estimate_lines
from quillon_app.form import build_form
from quillon_app.options import (
    add_money_options,
    add_table_options,
    mode,
    targets,
    whole_number,
)
from quillon_app.output import writable_folder
from quillon_app.play import Money, Table, play_session
from quillon_app.progress import Line
from quillon_app.report import RoundPrinter, print_session
from quillon_app.session_screen import SessionProgress, live_odds_lines, printing_above


def register(commands):
    """Adds both commands; answers the session's parser, whose options the
    program's own help sums up."""
    session = commands.add_parser(
        "session",
        help="play a whole session on the stand-in table (the default)",
        description="Save the strategy form as the host would, play one live run on the "
        "stand-in table, report it, then estimate the same money settings.",
        epilog=f"example: {PROG} session --base-unit 0.5 --goal 20 --seed 3 --no-estimate",
    )
    add_table_options(session)
    add_money_options(session)
    strategy = session.add_argument_group("strategy")
    strategy.add_argument(
        "--mode",
        type=mode,
        default="Normal",
        help='Normal or Conservative (any letter case); "Conservative" '
        "keeps a win from overshooting the peak (default: Normal)",
    )
    strategy.add_argument(
        "--before",
        type=targets,
        default=("dozens", 1, 3),
        metavar="KIND:I,J",
        help="first pair of targets: two different dozens or columns, "
        "e.g. dozens:1,3 or columns:2,3 (default: dozens:1,3)",
    )
    strategy.add_argument(
        "--after",
        type=targets,
        default=None,
        metavar="KIND:I,J",
        help="pair switched to after --change losses in a row " "(give both or neither)",
    )
    strategy.add_argument(
        "--change",
        type=whole_number(1),
        default=None,
        metavar="N",
        help="losses in a row (at least 1) after which the pair " "changes (default: never)",
    )
    play = session.add_argument_group("play")
    play.add_argument(
        "--out",
        default="out",
        metavar="DIR",
        help="folder for everything the session writes (default: ./out)",
    )
    play.add_argument(
        "--real-time",
        action="store_true",
        help="play on the real clock: a round takes 25 seconds and the "
        "session prints one line per round",
    )
    play.add_argument("--no-graph", action="store_true", help="play without the live graph")
    play.add_argument(
        "--light-asks",
        type=whole_number(0),
        default=0,
        metavar="N",
        help="the table is busy (is_light) for the first N asks (default: 0)",
    )
    play.add_argument(
        "--method",
        choices=("old", "planned", "mixed"),
        default="mixed",
        help="how the table plans the chips of a stake: one by one (old), "
        "with doubling clicks (planned) or whichever takes fewer "
        "clicks (mixed); the report shows chips and clicks per round "
        "(default: mixed)",
    )
    play.add_argument(
        "--to",
        default="player@localhost",
        metavar="ADDR",
        help="recipient of the e-mail report (default: player@localhost)",
    )
    play.add_argument(
        "--no-estimate", action="store_true", help="skip the estimate after the session"
    )
    session.set_defaults(run=run_session)

    estimate = commands.add_parser(
        "estimate",
        help="success estimate and best base unit for money settings",
        description="Estimate the chance of reaching the goal from 10000 simulated runs, "
        "and find the table's base unit (one of --chips) with the best "
        "estimate.",
        epilog=f"example: {PROG} estimate --chips 1,2,5 --goal 30 --seed 4",
    )
    add_table_options(estimate)
    add_money_options(estimate)
    estimate.add_argument(
        "--out",
        default="out",
        metavar="DIR",
        help="folder for the stand-in table's files (default: ./out)",
    )
    estimate.set_defaults(run=run_estimate)
    return session


def table_settings(args, **extra):
    return Table(
        casino=args.casino,
        table=args.table,
        currency=args.currency,
        table_max=args.table_max,
        seed=args.seed,
        chips=args.chips,
        **extra,
    )


def money_settings(args):
    return Money(args.base_unit, args.balance, args.goal, args.max_loss)


def run_session(args):
    if (args.after is None) != (args.change is None):
        raise UserError("--after and --change go together: give both or neither")
    # What the table could not take is refused before the form is saved.
    unplayable = stakes.why_not_bettable(args.base_unit, args.chips, args.table_max)
    if unplayable:
        raise UserError(f"argument --base-unit: {args.base_unit} {unplayable}")
    too_much = stakes.loss_limit_above_balance(args.max_loss, args.balance)
    if too_much:
        raise UserError(f"argument --max-loss: {too_much}")
    writable_folder(args.out)
    drawn = args.seed is None
    if drawn:
        # Drawn here rather than left to chance, so the session can be replayed.
        args.seed = random.SystemRandom().randrange(1, 2**31)
    table = table_settings(args, method=args.method, light_asks=args.light_asks)
    money = money_settings(args)
    form = build_form(args.before, args.after, args.change, args.mode)
    line = Line()
    on_round = SessionProgress(line, money.initial_balance, table.currency)
    on_start = None
    if args.real_time:
        # A round takes 25 s: say what is going on as it goes on.
        on_round = RoundPrinter(money.initial_balance, table.currency)

        def on_start(session):
            print(
                f"Playing on the real clock: a round takes "
                f"{session.table.period:g} s; Ctrl+C stops the session.",
                flush=True,
            )
            if drawn:
                print(f"Seed: {seed_text(args, drawn)}", flush=True)
            if not args.no_graph:
                print(
                    f"Live chart: {session.graph_path} (open it in a browser and reload "
                    "it to follow)",
                    flush=True,
                )

    try:
        with engine_errors(), line, printing_above(line):
            result = play_session(
                args.out,
                table,
                money,
                form,
                to_addr=args.to,
                live_stats=not args.no_graph,
                real_time_clock=args.real_time,
                mode=args.mode,
                on_round=on_round,
                on_start=on_start,
                run_info=session_info(args),
            )
    except Interrupted as stop:
        if not drawn:
            raise
        # No report will show the drawn seed of the session it stopped.
        raise Interrupted(f"{stop}; seed {seed_text(args, drawn)}") from None
    print_session(result, table, money, args.mode, seed_text(args, drawn))
    if result.records_error:
        raise RecordsNotWritten(result.records_error)
    if not args.no_estimate:
        print()
        for text in live_odds_lines(table, money, args.mode):
            print(text, flush=True)
        print_estimate(table, money, args.seed)
    return 0


def session_info(args):
    """What the summary row records of the session beyond the engine's row."""

    def pair(targets):
        return "" if targets is None else f"{targets[0]}:{targets[1]},{targets[2]}"

    return {
        "targets": pair(args.before),
        "change after": "" if args.change is None else args.change,
        "after targets": pair(args.after),
    }


def seed_text(args, drawn):
    """The seed, and for a drawn one the command that plays the session again."""
    if not drawn:
        return str(args.seed)
    replay = shlex.join([PROG, *getattr(args, "argv", []), "--seed", str(args.seed)])
    return f"{args.seed} (drawn; replay: {replay})"


def run_estimate(args):
    writable_folder(args.out)
    table = table_settings(args)
    money = money_settings(args)
    with engine_errors():
        Rotora.configure(os.path.abspath(args.out), chips=table.chips, table_max=table.table_max)
    print_estimate(table, money, args.seed)
    return 0


def print_estimate(table, money, seed):
    if seed is not None:
        Percentages.seed(seed)
    with engine_errors():
        for line in estimate_lines(table, money):
            print(line, flush=True)
