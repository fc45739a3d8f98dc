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


def clock_datetime(clock):
    """A datetime class whose now() reads `clock`, so that a run in virtual
    time is dated on its own timeline."""

    class ClockDatetime(datetime.datetime):
        @classmethod
        def now(cls, tz=None):
            return datetime.datetime.fromtimestamp(clock.time(), tz)

    return ClockDatetime


def play_session(out_dir, table, money, form, to_addr="player@localhost",
                 version="standin", live_stats=True, real_time_clock=False):
    """Saves `form` as the host would, plays until the run ends, and returns
    what the run produced and where it went."""
    out_dir = os.path.abspath(out_dir)
    appdata = os.path.join(out_dir, "appdata")
    settings_file = settings_form.write_form(appdata, form)
    os.environ["APPDATA"] = appdata

    clock = real_time if real_time_clock else Rotora.VirtualClock()
    session = Rotora.configure(out_dir, clock=clock, seed=table.seed, chips=table.chips,
                               table_max=table.table_max, method=table.method,
                               light_asks=table.light_asks)
    Live_Graph.configure(None)
    # The engine sleeps and reads the time on the table's clock.
    Quillon.time = clock
    Quillon.datetime = datetime.datetime if real_time_clock else clock_datetime(clock)

    outbox_before = set(_listing(session.outbox_dir))
    Quillon.Quillon_Strategy(table.casino, table.table, table.currency, money.base_unit,
                             money.initial_balance, money.goal, money.max_loss, 0, to_addr,
                             version, live_stats)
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
    )


def _listing(folder):
    return os.listdir(folder) if os.path.isdir(folder) else []
