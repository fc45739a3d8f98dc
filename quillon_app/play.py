"""One whole session on the stand-in table, as the host would run it: save
the form, sit down at the table, call Quillon_Strategy with number 0 and
collect what the run handed to the host."""

import contextlib
import datetime
import os
import sys
import threading
import time as real_time
from dataclasses import dataclass, field

import Live_Graph
import Quillon
import Rotora

from quillon_app import form as settings_form
from quillon_app.errors import PROG, Interrupted, UserError
from quillon_app.progress import clear_line
from standin.records import RecordsError, money as record_money

# A wait of the engine on its host longer than this is said on stderr.
WAIT_NOTICE_SECONDS = 10.0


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
    audit: object = None  # standin.session.Audit: the engine's balance against the table's
    records_error: str = None  # set when the records could not be written


def clock_datetime(clock):
    """A datetime class whose now() reads `clock`, so that a run in virtual
    time is dated on its own timeline."""

    class ClockDatetime(datetime.datetime):
        @classmethod
        def now(cls, tz=None):
            return datetime.datetime.fromtimestamp(clock.time(), tz)

    return ClockDatetime


def record_interrupted(session, table, money, to_addr, started):
    """Records a run stopped by Ctrl+C as the table saw it: its rounds read,
    the balance by the table's account, the outcome "Interrupted". Returns
    what the user should know."""
    if session.mail_path is not None:
        return f"the session was stopped after its records were written (session {session.number})"
    spins, balances = session.played_points(money.initial_balance)
    balance = balances[-1]
    now = session.clock.time()
    elapsed = session.format_time(max(0, now - started))
    date = datetime.datetime.fromtimestamp(now).strftime("%d/%m/%Y")
    sender = os.environ.get("QUILLON_SENDER_ADDRESS") or "quillon@localhost"
    session.discard_records()
    session.save_balance(spins)
    session.save_balance(balances)
    row = [date, table.casino, "Quillon", money.base_unit, money.initial_balance, money.goal]
    session.save_data(row + [balance, "Interrupted", elapsed])
    try:
        session.send_email(
            table.casino,
            table.table,
            to_addr,
            "Interrupted",
            table.currency,
            money.base_unit,
            money.initial_balance,
            balance,
            money.goal,
            elapsed,
            "Quillon",
            from_addr=sender,
        )
    except RecordsError as error:
        return f"the session was stopped; {error}"
    return (
        f"the session was stopped after {spins[-1]} spin{'' if spins[-1] == 1 else 's'}; "
        f"recorded as session {session.number}, Interrupted, balance "
        f"{record_money(session.audit.table_balance)} {table.currency}, in {session.data_dir}"
    )


@contextlib.contextmanager
def watched(session, settings_file, patience=None):
    """Says on stderr, once, when the engine has waited on its host for
    `patience` seconds: for its settings file (no host call yet) or for the
    table's light (nothing but is_light asked)."""
    patience = WAIT_NOTICE_SECONDS if patience is None else patience
    stop = threading.Event()

    def notice(what):
        clear_line()  # a progress line on the terminal gives way
        print(
            f"{PROG}: the engine has waited {patience:g} s for {what}; "
            "it goes on waiting (Ctrl+C stops it)",
            file=sys.stderr,
            flush=True,
        )

    def watch():
        seen, since, told = 0, real_time.monotonic(), set()
        while not stop.wait(min(0.2, patience / 4)):
            calls = session.calls
            count = len(calls)
            if count > seen:
                moved = any(name != "is_light" for name, _ in calls[seen:count])
                seen = count
                if moved:
                    since = real_time.monotonic()
                    continue
            if real_time.monotonic() - since < patience:
                continue
            kind = "settings" if not count else "light" if calls[-1][0] == "is_light" else None
            if kind is not None and kind not in told:
                told.add(kind)
                notice(
                    f"its settings file {settings_file}"
                    if kind == "settings"
                    else "the table, which answers is_light: busy"
                )

    watcher = threading.Thread(target=watch, name="quillon-wait-notice", daemon=True)
    watcher.start()
    try:
        yield
    finally:
        stop.set()
        watcher.join()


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
    run_info=None,
):
    """Saves `form` as the host would, plays until the run ends, and returns
    what the run produced and where it went. on_round(result) hears of each
    round the table settles (standin.table.RoundResult); on_start(session)
    is called when the table is ready. Ctrl+C raises Interrupted with
    what was left behind."""
    out_dir = os.path.abspath(out_dir)
    clock = real_time if real_time_clock else Rotora.VirtualClock()
    info = {"max loss": money.max_loss, "table": table.table, "currency": table.currency}
    info.update(run_info or {})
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
        balance=money.initial_balance,
    )

    def lock_notice(folder):
        clear_line()
        print(
            f"{PROG}: waiting for another session to finish writing its records in {folder} ...",
            file=sys.stderr,
            flush=True,
        )

    session.wait_notice = lock_notice
    try:
        session.check_records()
    except RecordsError as error:
        raise UserError(str(error)) from None
    # The session's own APPDATA: no other session reads or empties its form.
    try:
        appdata = session.appdata
        settings_file = settings_form.write_form(appdata, form)
    except OSError as error:
        where = error.filename or os.path.join(out_dir, "appdata")
        raise UserError(f"cannot save the form in {where}: {error.strerror or error}") from None
    os.environ["APPDATA"] = appdata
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
    started = clock.time()
    records_error = None
    try:
        if on_start is not None:
            on_start(session)
        with watched(session, settings_file):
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
        session.finish()
    except KeyboardInterrupt:
        raise Interrupted(record_interrupted(session, table, money, to_addr, started)) from None
    except RecordsError as error:
        records_error = str(error)

    (row,) = session.calls_named("save_data")[-1]
    (spins,) = session.calls_named("save_balance")[-2]
    audit = session.audit
    return SessionResult(
        outcome=row[7] if audit is None else audit.outcome(row[7]),
        final_balance=row[6],
        spins=spins[-1],
        chart=session.graph_path if live_stats else None,
        records=[os.path.join(session.data_dir, name) for name in ("balances.csv", "summary.csv")],
        email=session.mail_path,
        settings_file=settings_file,
        table_errors=list(session.errors),
        elapsed=row[8],
        number=session.number,
        bets=list(session.bets),
        clock=session.clock_kind,
        audit=audit,
        records_error=records_error,
    )
