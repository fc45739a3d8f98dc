"""One whole session on the stand-in table, as the host would run it: save
the form, sit down at the table, call Quillon_Strategy with number 0 and
collect what the run handed to the host."""

import datetime
import os
import time as real_time
from dataclasses import dataclass, field

import Live_Graph
import Quillon
import Rotora

from quillon_app import form as settings_form
from quillon_app.errors import Interrupted


@dataclass
class Money:
    """The money settings of a run and of its estimate."""

    base_unit: object
    initial_balance: object
    goal: object
    max_loss: object


@dataclass
class Table:
    casino: str = "Standin Casino"
    table: str = "Table 1"
    currency: str = "USD"
    table_max: object = 1000
    method: str = "mixed"
    light_asks: int = 0
    seed: int = None
    chips: list = None  # None: the stand-in's usual chips


@dataclass
class SessionResult:
    outcome: str
    final_balance: object
    spins: int
    chart: str
    records: list
    email: str
    settings_file: str
    table_errors: list = field(default_factory=list)
    elapsed: str = ""
    number: int = 0  # the session's number in the records
    bets: list = field(default_factory=list)  # the table's Bet of each round bet
    clock: str = "virtual"


def clock_datetime(clock):
    """A datetime class whose now() reads `clock`, so that a run in virtual
    time is dated on its own timeline."""

    class ClockDatetime(datetime.datetime):
        @classmethod
        def now(cls, tz=None):
            return datetime.datetime.fromtimestamp(clock.time(), tz)

    return ClockDatetime


def interruption_note(session):
    """What a Ctrl+C during the run left behind: the engine writes its
    records only in its end sequence, after the loop."""
    written = [
        name for name in ("save_balance", "save_data", "send_email") if session.calls_named(name)
    ]
    if not written:
        return "the session was stopped before its end, so no records or e-mail were written"
    return (
        "the session was stopped while writing its records; some of them "
        f"({', '.join(written)}) are in {session.out_dir}"
    )


def play_session(
    out_dir,
    table,
    money,
    form,
    to_addr="player@localhost",
    version="standin",
    live_stats=True,
    real_time_clock=False,
    mode=None,
    on_round=None,
    on_start=None,
):
    """Saves `form` as the host would, plays until the run ends, and returns
    what the run produced and where it went. on_round(result) hears of each
    round the table settles (standin.table.RoundResult); on_start(session)
    is called when the table is ready. Ctrl+C raises Interrupted with
    what was left behind."""
    out_dir = os.path.abspath(out_dir)
    appdata = os.path.join(out_dir, "appdata")
    settings_file = settings_form.write_form(appdata, form)
    os.environ["APPDATA"] = appdata

    clock = real_time if real_time_clock else Rotora.VirtualClock()
    info = {"max loss": money.max_loss}
    if mode is not None:
        info["mode"] = mode
    session = Rotora.configure(
        out_dir,
        clock=clock,
        seed=table.seed,
        chips=table.chips,
        table_max=table.table_max,
        method=table.method,
        light_asks=table.light_asks,
        run_info=info,
    )
    if on_round is not None:
        session.round_listeners.append(on_round)
    Live_Graph.configure(
        None,
        goal=money.initial_balance + money.goal,
        loss_limit=money.initial_balance - money.max_loss,
        currency=table.currency,
    )
    # The engine sleeps and reads the time on the table's clock.
    Quillon.time = clock
    Quillon.datetime = datetime.datetime if real_time_clock else clock_datetime(clock)
    outbox_before = set(_listing(session.outbox_dir))
    try:
        if on_start is not None:
            on_start(session)
        Quillon.Quillon_Strategy(
            table.casino,
            table.table,
            table.currency,
            money.base_unit,
            money.initial_balance,
            money.goal,
            money.max_loss,
            0,
            to_addr,
            version,
            live_stats,
        )
    except KeyboardInterrupt:
        raise Interrupted(interruption_note(session)) from None
    session.finish()

    (row,) = session.calls_named("save_data")[-1]
    (spins,) = session.calls_named("save_balance")[-2]
    new_mail = sorted(set(_listing(session.outbox_dir)) - outbox_before)
    return SessionResult(
        outcome=row[7],
        final_balance=row[6],
        spins=spins[-1],
        chart=session.graph_path if live_stats else None,
        records=[os.path.join(session.data_dir, name) for name in ("balances.csv", "summary.csv")],
        email=os.path.join(session.outbox_dir, new_mail[-1]) if new_mail else None,
        settings_file=settings_file,
        table_errors=list(session.errors),
        elapsed=row[8],
        number=session.number,
        bets=list(session.bets),
        clock=session.clock_kind,
    )


def _listing(folder):
    return os.listdir(folder) if os.path.isdir(folder) else []
