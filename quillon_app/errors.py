"""How the program ends other than well: its name on the error line, its
exit statuses, and the two errors every command may raise.

A UserError is a mistake in what was asked (one line, status 2); an
Interrupted is Ctrl+C with what the user should know about the work it
stopped (status 130); RecordsNotWritten is work done whose records the disk
refused (status 1). cli.run_program turns each into its line.
"""

import contextlib
import signal

PROG = "scripts/run"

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


def odds_answer(call, budget=True):
    """The odds module's answer, or its refusal of the user's input as one
    line; with `budget` false, a search beyond its budget is left to the
    caller."""
    # The odds module is optional: only the commands that use it load it.
    import quillon_odds

    try:
        return call()
    except quillon_odds.OddsError as error:
        if not budget:
            raise
        raise UserError(f"no exact odds for these settings: {error}")
    except (ValueError, TypeError, OverflowError) as error:
        raise UserError(str(error))
    except MemoryError:
        raise UserError(
            "no exact odds for these settings: they need more memory than this machine has"
        ) from None
