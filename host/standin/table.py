"""The virtual roulette table: its rhythm and what lands on its cloth.

Time is cut into rounds of ``open_seconds + spin_seconds``.  A round opens
with a betting window; when the window shuts the ball spins, and when it
drops the round's pocket is posted and the next round's window opens.

The table answers the engine's three questions so that one bet goes into
every round and every round's pocket is read once:

- can_bet: the window is open, at least ``last_call`` seconds of it are
  left (so the clicks still land before it shuts) and no bet has been
  started in this round yet.
- bet_time_closed: the round of the latest bet has had its pocket posted
  and that pocket has not been read yet.
- result: the pocket of the last round completed.

The engine asks can_bet at least once a second, so an open window of more
than ``last_call + 1`` seconds cannot slip past it, and the pocket of a bet
is read within a second of the next window opening, leaving that window
for the next bet.

What goes on the cloth is checked per round: when the window shuts, each
target must carry exactly the share of the stake that was asked of the
planner.  Faults are reported to ``on_error`` and never raised: a real
table does not stop the game because a bettor misclicked.
"""

from dataclasses import dataclass, field
from decimal import Decimal

from .chips import exact, same_amount
from .wheel import column_of, dozen_of


@dataclass(frozen=True)
class TableError:
    round: int
    kind: str
    message: str

    def __str__(self):
        return f"round {self.round}: {self.kind}: {self.message}"


@dataclass
class Bet:
    """Everything put on the cloth in one round."""

    round: int
    expected: Decimal = None  # per target; None when clicks came unasked
    targets: int = 2  # how many targets the stake was split over
    on: dict = field(default_factory=dict)  # ("dozen"|"column", i) -> Decimal
    clicks: list = field(default_factory=list)
    closed: bool = False

    def placed(self):
        return bool(self.clicks)

    def staked(self):
        return sum(self.on.values(), Decimal(0))

    def paid(self, pocket):
        """What the table pays back for `pocket`: stake and winnings of each
        dozen or column holding it (2 to 1)."""
        where = {"dozen": dozen_of(pocket), "column": column_of(pocket)}
        return sum(
            (3 * amount for (kind, index), amount in self.on.items() if where.get(kind) == index),
            Decimal(0),
        )

    def carried(self):
        """The cloth holds what was asked: the asked share on each target."""
        return (
            self.expected is not None
            and len(self.on) == self.targets
            and all(same_amount(amount, self.expected) for amount in self.on.values())
        )

    def chips(self):
        return sum(1 for click in self.clicks if click[0] != "double")

    def doublings(self):
        return sum(1 for click in self.clicks if click[0] == "double")


@dataclass(frozen=True)
class RoundResult:
    """A round whose pocket was read: its bet (None when nothing was on
    the cloth) and the pocket."""

    round: int
    pocket: int
    bet: Bet = None

    @property
    def staked(self):
        return self.bet.staked() if self.bet else Decimal(0)

    @property
    def paid(self):
        return self.bet.paid(self.pocket) if self.bet else Decimal(0)


class Table:
    def __init__(
        self,
        clock,
        wheel,
        open_seconds=15.0,
        spin_seconds=10.0,
        last_call=3.0,
        start_offset=0.0,
        on_error=None,
        on_result=None,
        money=None,
    ):
        if spin_seconds <= 0:
            raise ValueError("spin_seconds must be positive")
        if last_call < 0 or open_seconds < last_call + 1:
            # Shorter windows can fall between two of the engine's asks.
            raise ValueError("open_seconds must be at least last_call + 1")
        period = open_seconds + spin_seconds
        if not 0 <= start_offset < period:
            raise ValueError(f"start_offset must be in [0, {period})")
        self.clock = clock
        self.wheel = wheel
        self.open_seconds = open_seconds
        self.spin_seconds = spin_seconds
        self.last_call = last_call
        self.period = period
        self._origin = clock.time() - start_offset
        self._on_error = on_error or (lambda error: None)
        self._on_result = on_result or (lambda result: None)
        self.bets = []  # every Bet, in order
        self.reads = []  # (round, pocket) per result read
        self._bet_of_round = {}
        self._open_bet = None
        self._selected = None
        self._read_rounds = set()
        # _pockets[k + 1] is the pocket of round k; round -1 is the spin the
        # table was finishing when we sat down.
        self._pockets = []
        # The player's account at the table: `money` at the start (None: not
        # known, nothing refused), chips taken when placed and winnings paid
        # when the pocket is posted, read or not.
        self.money = None if money is None else exact(money)
        self.net = Decimal(0)
        self._unpaid = []

    # -- time -------------------------------------------------------------

    def position(self):
        """(round, seconds into that round) now."""
        t = self.clock.time() - self._origin
        round_ = int(t // self.period)
        return round_, t - round_ * self.period

    def phase(self):
        _, pos = self.position()
        return "open" if pos < self.open_seconds else "spinning"

    def tick(self):
        """Close the bet whose window has shut; returns (round, position).
        Bets are checked lazily, at the first call after the window shuts."""
        round_, pos = self.position()
        bet = self._open_bet
        if bet is not None and (round_ > bet.round or pos >= self.open_seconds):
            self._close(bet)
        while self._unpaid and self._unpaid[0].round < round_:
            paid = self._unpaid.pop(0)
            self.net += paid.paid(self.pocket(paid.round))
        return round_, pos

    def account(self, start=None):
        """The player's money by the table's own account: `start` (or the
        money the table was given) less every chip placed, plus what the
        posted pockets paid."""
        self.tick()
        start = self.money if start is None else exact(start)
        return (start or Decimal(0)) + self.net

    # -- questions --------------------------------------------------------

    def can_bet(self):
        round_, pos = self.tick()
        return pos < self.open_seconds - self.last_call and round_ not in self._bet_of_round

    def bet_time_closed(self):
        round_, _ = self.tick()
        last = self.bets[-1].round if self.bets else None
        return last is not None and round_ > last and last not in self._read_rounds

    def pocket(self, round_):
        while len(self._pockets) <= round_ + 1:
            self._pockets.append(self.wheel.spin())
        return self._pockets[round_ + 1]

    def result(self):
        round_, _ = self.tick()
        latest = round_ - 1
        value = self.pocket(latest)
        if latest not in self._bet_of_round:
            self._error(
                latest, "unbet-read", f"pocket {value} read, but nothing was bet on this round"
            )
        if latest in self._read_rounds:
            self._error(latest, "reread", f"pocket {value} read more than once")
        self._read_rounds.add(latest)
        self.reads.append((latest, value))
        self._on_result(RoundResult(latest, value, self._bet_of_round.get(latest)))
        return value

    # -- placing ----------------------------------------------------------

    def ask(self, per_target, targets=2, replace=True):
        """A stake was asked of the planner.  Starts this round's bet, or
        restates it while nothing has been clicked yet.  With ``replace``
        false an existing ask of this round is kept (the combination call
        that follows the planner's "Old way")."""
        round_, pos = self.tick()
        if pos >= self.open_seconds:
            return
        bet = self._open_bet
        if bet is None:
            self._start(round_, per_target, targets)
        elif not bet.placed():
            if replace or bet.expected is None:
                bet.expected, bet.targets = per_target, targets
        else:
            self._error(
                round_, "second-bet", "a new stake was asked after chips were placed in this round"
            )
            bet.expected = (bet.expected or 0) + per_target

    def select(self, chip):
        self.tick()
        self._selected = chip

    def place(self, kind, index):
        round_, pos = self.tick()
        what = f"{kind} {index}"
        if index not in (1, 2, 3):
            self._error(round_, "bad-target", f"there is no {what}")
            return
        if pos >= self.open_seconds:
            self._error(round_, "late-click", f"click on {what} after betting closed; rejected")
            return
        if self._selected is None:
            self._error(round_, "no-chip", f"click on {what} with no chip selected; rejected")
            return
        chip = exact(self._selected)
        if self._refused(round_, chip, f"a chip of {chip} on {what}"):
            return
        bet = self._open_bet or self._start(round_, None, 2)
        key = (kind, index)
        bet.on[key] = bet.on.get(key, Decimal(0)) + chip
        self.net -= chip
        bet.clicks.append((kind, index, self._selected))

    def double(self):
        round_, pos = self.tick()
        if pos >= self.open_seconds:
            self._error(round_, "late-click", "doubling after betting closed; rejected")
            return
        bet = self._open_bet
        if bet is None or not bet.on:
            self._error(round_, "empty-double", "doubling with nothing on the table")
            return
        if self._refused(round_, bet.staked(), "doubling the bet"):
            return
        self.net -= bet.staked()
        for key in bet.on:
            bet.on[key] *= 2
        bet.clicks.append(("double",))

    def report(self, kind, message):
        """A fault noticed outside the table (an unknown chip, say)."""
        self._error(self.position()[0], kind, message)

    def finish(self):
        """Check a bet whose window has not shut yet (end of a session)."""
        if self._open_bet is not None:
            self._close(self._open_bet)

    # -- bookkeeping --------------------------------------------------------

    def _refused(self, round_, amount, what):
        """A real table takes no bet beyond the player's money."""
        if self.money is None or amount <= self.money + self.net:
            return False
        self._error(
            round_,
            "over-balance",
            f"{what} refused: it needs {amount}, the player has {self.money + self.net}",
        )
        return True

    def _start(self, round_, per_target, targets):
        bet = Bet(round_, per_target, targets)
        self.bets.append(bet)
        self._unpaid.append(bet)
        self._bet_of_round[round_] = bet
        self._open_bet = bet
        return bet

    def _close(self, bet):
        bet.closed = True
        self._open_bet = None
        if bet.expected is None:
            self._error(
                bet.round, "unasked", f"chips placed without a stake asked: {_show(bet.on)}"
            )
            return
        for key, amount in sorted(bet.on.items()):
            if not same_amount(amount, bet.expected):
                self._error(
                    bet.round,
                    "mismatch",
                    f"{key[0]} {key[1]} carries {amount}, expected {bet.expected}",
                )
        if bet.expected and len(bet.on) != bet.targets:
            self._error(
                bet.round,
                "targets",
                f"chips on {len(bet.on)} target(s), expected {bet.targets}: " f"{_show(bet.on)}",
            )

    def _error(self, round_, kind, message):
        self._on_error(TableError(round_, kind, message))


def _show(on):
    return ", ".join(f"{k} {i}: {v}" for (k, i), v in sorted(on.items())) or "nothing"
