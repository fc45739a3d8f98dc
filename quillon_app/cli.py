"""Command line of the Quillon program (run it with scripts/run).

    scripts/run [session] [options]   play a whole session (the default)
    scripts/run estimate [options]    estimate and best base unit
    scripts/run odds | best           exact odds (when the odds module is built)
    scripts/run help [COMMAND]        the help of the program or of a command

Every mistake in what was asked ends the program before any work with one
line on stderr, ``scripts/run: error: ...``, and exit status 2. Ctrl+C ends
it with one line and status 130; a closed output pipe ends it quietly.
"""

import argparse
import contextlib
import math
import os
import random
import re
import shlex
import signal
import sys
import tempfile

from quillon_app import map_cli, odds_cli

PROG = "scripts/run"
DEFAULT_CHIPS = [0.5, 1, 2, 5, 10, 25]
MODES = ("Normal", "Conservative")

EXIT_FAILURE = 1
EXIT_USAGE = 2
EXIT_INTERRUPTED = 130  # 128 + SIGINT, as a shell reports it
EXIT_BROKEN_PIPE = 128 + signal.SIGPIPE


class UserError(Exception):
    """A mistake in what the user asked for: reported as one line, status 2."""


class Interrupted(Exception):
    """Ctrl+C, with what the user should know about the work it stopped."""


class RecordsNotWritten(Exception):
    """Work done whose records could not be written: one line, status 1."""


class Parser(argparse.ArgumentParser):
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


def targets(text):
    from quillon_app.form import parse_targets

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
    from standin.chips import to_cents

    values = amount_list(text)
    for value in values:
        # The stand-in table has chips of whole cents only.
        if to_cents(value) is None:
            raise argparse.ArgumentTypeError(f"{value} is not a whole number of cents")
    return values


def writable_folder(path, option="--out"):
    """Creates `path` if need be and proves that files can be made in it."""
    if os.path.exists(path) and not os.path.isdir(path):
        raise UserError(f"argument {option}: {path!r} is a file, not a folder")
    try:
        os.makedirs(path, exist_ok=True)
        with tempfile.TemporaryFile(dir=path):
            pass
    except OSError as error:
        raise UserError(
            f"argument {option}: cannot write into {path!r}: " f"{error.strerror or error}"
        ) from None
    return path


def writable_file(path, option):
    """Refuses, before any work, a file that could not be written."""
    if os.path.isdir(path):
        raise UserError(f"argument {option}: {path!r} is a folder, give a file name")
    writable_folder(os.path.dirname(os.path.abspath(path)), option)
    return path


# -- the parser -----------------------------------------------------------------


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
        help="seed of the table's wheel and of the estimate's spins " "(default: random)",
    )


TOP_EPILOG = f"""\
Without a command, {PROG} plays a session, so these two are the same:
  {PROG} --goal 20 --seed 7
  {PROG} session --goal 20 --seed 7

Each command has its own options: {PROG} COMMAND --help.
{{session_options}}

examples:
  {PROG}                             play a session with the defaults
  {PROG} --base-unit 2 --mode conservative --change 3 --after columns:1,2
  {PROG} --real-time --goal 5        play on the real clock, one line a round
  {PROG} estimate --chips 1,2,5      success estimate and best base unit
  {PROG} odds --base-unit 1          exact chance beside the 10000-run estimate
  {PROG} best --chart out/best.svg   exact chance of every candidate unit

A session writes into ./out (or --out DIR): the chart live_graph.svg, the
records data/balances.csv and data/summary.csv, the e-mail report in
outbox/ and the saved form in appdata/. Records and e-mails accumulate from
session to session; each session's rows carry its number.
"""


def build_parser():
    parser = Parser(
        prog=PROG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Play the Quillon betting strategy on a simulated roulette table (the\n"
        "stand-in host), or work out its chances.",
        epilog=TOP_EPILOG,
    )
    commands = parser.add_subparsers(
        dest="command", metavar="COMMAND", title="commands", parser_class=Parser
    )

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

    odds_cli.register(commands)
    map_cli.register(commands)

    parser.epilog = TOP_EPILOG.replace("{session_options}", session_summary(session))
    helper = commands.add_parser(
        "help",
        help="this help, or a command's: help COMMAND",
        description="Print the help of the program or of a command.",
    )
    helper.add_argument("topic", nargs="?", metavar="COMMAND", help="a command")
    helper.set_defaults(run=lambda args: run_help(parser, commands, args.topic))
    return parser, commands


def session_summary(session):
    """The session's options, one short line each, for the top-level help:
    the command a newcomer runs first is the one without a name."""
    lines = [f"The session's options ({PROG} session --help tells more):"]
    for action in session._actions:
        if (
            not action.option_strings
            or action.help == argparse.SUPPRESS
            or "-h" in action.option_strings
        ):
            continue
        name = action.option_strings[-1]
        if action.nargs != 0:
            name += f" {action.metavar or action.dest.upper()}"
        text = re.split(r"; |: | \(|, e\.g\.", action.help)[0]
        if action.default not in (None, False):
            default = action.default
            if isinstance(default, list):
                default = ",".join(map(str, default))
            elif isinstance(default, tuple):
                default = f"{default[0]}:{default[1]},{default[2]}"
            text += f" [{default}]"
        lines.append(f"  {name:<19} {text}")
    return "\n".join(lines)


def run_help(parser, commands, topic):
    if topic is None:
        parser.print_help()
    elif topic in commands.choices:
        commands.choices[topic].print_help()
    else:
        raise UserError(f"no command {topic!r}; the commands are " + ", ".join(commands.choices))
    return 0


# -- commands -------------------------------------------------------------------


def table_settings(args, **extra):
    from quillon_app.play import Table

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
    from quillon_app.play import Money

    return Money(args.base_unit, args.balance, args.goal, args.max_loss)


def run_session(args):
    from quillon_app.form import build_form
    from quillon_app.play import play_session
    from quillon_app.report import RoundPrinter, print_session

    if (args.after is None) != (args.change is None):
        raise UserError("--after and --change go together: give both or neither")
    writable_folder(args.out)
    drawn = args.seed is None
    if drawn:
        # Drawn here rather than left to chance, so the session can be replayed.
        args.seed = random.SystemRandom().randrange(1, 2**31)
    table = table_settings(args, method=args.method, light_asks=args.light_asks)
    money = money_settings(args)
    form = build_form(args.before, args.after, args.change, args.mode)
    on_round = on_start = None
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
                print(f"Seed: {args.seed} (drawn; {replay_text(args)})", flush=True)
            if not args.no_graph:
                print(
                    f"Live chart: {session.graph_path} (open it in a browser and reload "
                    "it to follow)",
                    flush=True,
                )

    with engine_errors():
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
    print_session(result, table, money, args.mode, seed_text(args, drawn))
    if result.records_error:
        raise RecordsNotWritten(result.records_error)
    if not args.no_estimate:
        print()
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


def replay_text(args):
    argv = [a for a in args.argv]
    return "replay: " + shlex.join([PROG, *argv, "--seed", str(args.seed)])


def seed_text(args, drawn):
    return f"{args.seed} (drawn; {replay_text(args)})" if drawn else str(args.seed)


def run_estimate(args):
    import Rotora

    writable_folder(args.out)
    table = table_settings(args)
    money = money_settings(args)
    with engine_errors():
        Rotora.configure(os.path.abspath(args.out), chips=table.chips, table_max=table.table_max)
    print_estimate(table, money, args.seed)
    return 0


def print_estimate(table, money, seed):
    import Percentages
    from quillon_app.estimate import estimate_lines

    if seed is not None:
        Percentages.seed(seed)
    with engine_errors():
        for line in estimate_lines(table, money):
            print(line, flush=True)


@contextlib.contextmanager
def engine_errors():
    """An error the engine or the stand-in raises for what the user gave
    (a stake that rounds to 0, a chip that is not whole cents) becomes the
    program's one-line error, its message kept."""
    try:
        yield
    except UnicodeError:
        raise
    except (ValueError, OverflowError) as error:
        raise UserError(str(error)) from error


# -- running --------------------------------------------------------------------


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    parser, commands = build_parser()
    # Without a command the program plays a session.
    if argv and not argv[0].startswith("-") and argv[0] not in commands.choices:
        raise UserError(
            f"no command {argv[0]!r}; the commands are "
            + ", ".join(commands.choices)
            + f" (see {PROG} --help)"
        )
    given = list(argv)
    if not argv or argv[0] not in commands.choices and argv[0] not in ("-h", "--help"):
        argv.insert(0, "session")
    args = parser.parse_args(argv)
    args.argv = given
    return args.run(args)


def run_program(argv=None):
    """main() as the user meets it: mistakes, Ctrl+C and a closed pipe end
    with one line (or none) instead of a traceback. Returns the exit status."""
    try:
        try:
            return main(argv)
        finally:
            sys.stdout.flush()
    except UserError as error:
        from quillon_app.progress import clear_line

        clear_line()
        print(f"{PROG}: error: {error}", file=sys.stderr)
        return EXIT_USAGE
    except RecordsNotWritten as error:
        print(f"{PROG}: error: {error}", file=sys.stderr)
        return EXIT_FAILURE
    except (KeyboardInterrupt, Interrupted) as stop:
        from quillon_app.progress import clear_line

        clear_line()
        note = str(stop) if isinstance(stop, Interrupted) else ""
        print(f"{PROG}: interrupted{': ' + note if note else ''}", file=sys.stderr)
        _quiet_stdout()
        return EXIT_INTERRUPTED
    except BrokenPipeError:
        # The reader went away (scripts/run ... | head): nothing to say to it.
        _quiet_stdout()
        return EXIT_BROKEN_PIPE


def _quiet_stdout():
    # Whatever is still buffered for a closed pipe would fail again at exit
    # and print "Exception ignored ...".
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
    except (OSError, ValueError):
        pass
