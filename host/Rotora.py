"""Stand-in for the Rotora host's main module.

Each operation is answered by the session installed with configure()
(or a default one on first use: real clock, folder $ROTORA_OUT or a fresh
temporary one).  See README.md beside this file.
"""

from standin import session as _session
from standin.clock import VirtualClock  # noqa: F401  (offered to callers)
from standin.session import DEFAULT_FROM, Session


def configure(
    out_dir,
    clock=None,
    seed=None,
    chips=None,
    table_max=None,
    method="mixed",
    light_asks=0,
    wheel="single",
    open_seconds=15.0,
    spin_seconds=10.0,
    last_call=3.0,
    start_offset=0.0,
    run_info=None,
    balance=None,
):
    """Sit down at a fresh virtual table and make it the current one.

    ``clock`` is anything with time() and sleep(); give the engine the same
    object.  Defaults: the real time module, the table's usual chips, a
    dozen/column maximum of 1000.  ``run_info`` holds what the host knows of
    the run beyond the engine's records ({"mode": ..., "max loss": ...}),
    shown in the summary record and the e-mail.  ``balance`` is the
    player's money at the table: a bet beyond it is refused, as a real
    table does (None: not known, nothing refused).
    """
    return _session.install(
        Session(
            out_dir,
            clock=clock,
            seed=seed,
            chips=chips,
            table_max=table_max,
            method=method,
            light_asks=light_asks,
            wheel=wheel,
            open_seconds=open_seconds,
            spin_seconds=spin_seconds,
            last_call=last_call,
            start_offset=start_offset,
            run_info=run_info,
            balance=balance,
        )
    )


def install(session):
    """Make an existing session the current one."""
    return _session.install(session)


def current():
    return _session.current()


def is_light(casino, table):
    return _session.current().is_light(casino, table)


def mute(casino, table):
    return _session.current().mute(casino, table)


def speak_message():
    return _session.current().speak_message()


def max_bets(casino, table):
    return _session.current().max_bets(casino, table)


def can_I_bet(casino, table):
    return _session.current().can_I_bet(casino, table)


def bet_time_closed(casino, table):
    return _session.current().bet_time_closed(casino, table)


def result_check(casino, table, count):
    return _session.current().result_check(casino, table, count)


def optimize_bet_placement(casino, table, currency, targets, stake, version):
    return _session.current().optimize_bet_placement(
        casino, table, currency, targets, stake, version
    )


def find_best_combination(casino, table, currency, target_stake, version):
    return _session.current().find_best_combination(casino, table, currency, target_stake, version)


def click_at_base_unit(casino, table, currency, chip, balance, initial_balance, version):
    return _session.current().click_at_base_unit(
        casino, table, currency, chip, balance, initial_balance, version
    )


def click_on_twelve(casino, table, index):
    return _session.current().click_on_twelve(casino, table, index)


def click_on_column(casino, table, index):
    return _session.current().click_on_column(casino, table, index)


def click_at_double(casino, table, initial_balance, version):
    return _session.current().click_at_double(casino, table, initial_balance, version)


def format_time(seconds):
    return _session.current().format_time(seconds)


def save_balance(values):
    return _session.current().save_balance(values)


def save_data(row):
    return _session.current().save_data(row)


def send_email(
    casino,
    table,
    to_addr,
    result,
    currency,
    base_unit,
    initial_balance,
    balance,
    goal,
    total_time,
    strategy_name,
    from_addr=DEFAULT_FROM,
):
    return _session.current().send_email(
        casino,
        table,
        to_addr,
        result,
        currency,
        base_unit,
        initial_balance,
        balance,
        goal,
        total_time,
        strategy_name,
        from_addr=from_addr,
    )


def get_base_units(casino, table, currency):
    return _session.current().get_base_units(casino, table, currency)
