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
import os
import re
import sys

from quillon_app import map_cli, odds_cli, session
from quillon_app.errors import (
    EXIT_BROKEN_PIPE,
    EXIT_FAILURE,
    EXIT_INTERRUPTED,
    EXIT_USAGE,
    PROG,
    Interrupted,
    RecordsNotWritten,
    UserError,
)
from quillon_app.options import Parser
from quillon_app.output import enter_callers_folder
from quillon_app.progress import clear_line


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

    session_parser = session.register(commands)
    odds_cli.register(commands)
    map_cli.register(commands)

    parser.epilog = TOP_EPILOG.replace("{session_options}", session_summary(session_parser))
    helper = commands.add_parser(
        "help",
        help="this help, or a command's: help COMMAND",
        description="Print the help of the program or of a command.",
    )
    helper.add_argument("topic", nargs="?", metavar="COMMAND", help="a command")
    helper.set_defaults(run=lambda args: run_help(parser, commands, args.topic))
    return parser, commands


def session_summary(session_parser):
    """The session's options, one short line each, for the top-level help:
    the command a newcomer runs first is the one without a name."""
    lines = [f"The session's options ({PROG} session --help tells more):"]
    for action in session_parser._actions:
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


# -- running --------------------------------------------------------------------


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    enter_callers_folder()
    parser, commands = build_parser()
    # Without a command the program plays a session.
    if argv and not argv[0].startswith("-") and argv[0] not in commands.choices:
        raise UserError(
            f"no command {argv[0]!r}; the commands are "
            + ", ".join(commands.choices)
            + f" (see {PROG} --help)"
        )
    given = list(argv)  # as the user typed it, for the command that replays a session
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
        clear_line()
        print(f"{PROG}: error: {error}", file=sys.stderr)
        return EXIT_USAGE
    except RecordsNotWritten as error:
        print(f"{PROG}: error: {error}", file=sys.stderr)
        return EXIT_FAILURE
    except (KeyboardInterrupt, Interrupted) as stop:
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
