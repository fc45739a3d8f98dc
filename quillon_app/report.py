"""What the program prints about a session: a line per round on the real
clock, and the report at the end."""

from decimal import Decimal

from standin.records import money

# What the two outcomes that are neither a win nor a loss mean, in a line.
OUTCOME_NOTES = {
    "Tied": "the session stopped between the goal and the loss limit: the next stake "
    "was above the table maximum or could not be lost within the loss limit",
    "Table Limit": "the session stopped because the stake on one target passed the "
    "table maximum",
}


def targets_text(on):
    """("dozen", 1), ("dozen", 3) -> "dozens 1 and 3"."""
    keys = sorted(on)
    kinds = sorted({kind for kind, _ in keys})
    if not keys:
        return "nothing"
    if len(kinds) == 1:
        indexes = " and ".join(str(i) for _, i in keys)
        return f"{kinds[0]}{'s' if len(keys) > 1 else ''} {indexes}"
    return ", ".join(f"{kind} {i}" for kind, i in keys)


class RoundPrinter:
    """One line per round read on the table: stake, pocket and the balance
    by the table's own account (what it took and paid back), so the line
    does not have to wait for the engine's records."""

    def __init__(self, initial_balance, currency, out=print):
        self.balance = Decimal(str(initial_balance))
        self.currency = currency
        self.out = out

    def __call__(self, result):
        staked, paid = result.staked, result.paid
        self.balance += paid - staked
        if result.bet is None:
            what = "no bet"
        else:
            what = (
                f"stake {money(staked)} {self.currency} on {targets_text(result.bet.on)}"
                f" ({result.bet.chips()} chips, {result.bet.doublings()} doublings)"
            )
        outcome = "won" if paid > 0 else "lost" if staked > 0 else "-"
        self.out(
            f"Round {result.round + 1}: {what}; pocket {result.pocket}: {outcome}; "
            f"balance {money(self.balance)} {self.currency}",
            flush=True,
        )


def placement_text(method, bets):
    """How the placement method showed: chips placed and doubling clicks
    per round bet."""
    rounds = len(bets)
    if not rounds:
        return f"{method}: no round was bet"
    chips = sum(b.chips() for b in bets) / rounds
    doublings = sum(b.doublings() for b in bets) / rounds
    return (
        f"{method}: {chips:.2f} chips placed and {doublings:.2f} doubling clicks per round, "
        f"over {rounds} round{'' if rounds == 1 else 's'}"
    )


def print_session(result, table, money_settings, mode, seed=None):
    m = money_settings
    currency = table.currency
    print(
        f"Session {result.number} at {table.casino}, {table.table}: base unit {m.base_unit}, "
        f"balance {m.initial_balance}, goal {m.goal}, max loss {m.max_loss}, {mode} mode"
    )
    print(f"Outcome:        {result.outcome}")
    audit = result.audit
    if audit is not None and not audit.agrees:
        print(f"                not the table's: {audit.explanation(currency)}")
    plain = result.outcome.split(" (")[0]
    if plain in OUTCOME_NOTES:
        print(f"                {plain}: {OUTCOME_NOTES[plain]}")
    print(
        f"Final balance:  {money(result.final_balance)} {currency}"
        f" (started at {money(m.initial_balance)})"
    )
    print(f"Spins:          {result.spins}")
    if seed is not None:
        print(f"Seed:           {seed}")
    clock = " on the table's virtual clock" if result.clock == "virtual" else ""
    print(f"Time at table:  {result.elapsed}{clock}")
    print(f"Placement:      {placement_text(table.method, result.bets)}")
    if result.chart:
        print(f"Chart:          {result.chart}")
    if result.records_error:
        print(f"Records:        not written: {result.records_error}")
    else:
        print(f"Records:        {result.records[0]}")
        print(f"                {result.records[1]}")
        print(f"                (rows of session {result.number}; each session adds its own rows)")
        print(f"E-mail:         {result.email}")
    print(f"Saved form:     {result.settings_file} (emptied once the run has read it)")
    if result.table_errors:
        print(f"Table faults:   {len(result.table_errors)}, first: {result.table_errors[0]}")
