"""Chip planning for a stake, in integer cents.

Amounts arrive as runtime floats (0.1, 2.675, ...).  Summing such floats
drifts, so every amount is turned into an exact count of cents first and
chip values are handed back as the table's own objects.

Two ways to put an amount on one target:
- combination: a count of each chip, placed one by one ("Old way");
- plan: chips placed in order with doubling clicks in between.  A chip
  placed before ``d`` later doublings ends up worth ``chip * 2**d``, so a
  plan is the amount written in Horner form over the chip values.
"""

from decimal import Decimal

# Past this many cent-states the exact fallback search gives up; a table
# whose chips defeat greedy on such stakes gets a best-effort answer and
# the round check reports the shortfall.
_EXACT_SEARCH_LIMIT = 200_000
_MAX_DOUBLINGS = 30


def exact(value):
    """The value as an exact decimal (0.1 -> Decimal('0.1'), not the binary
    expansion)."""
    if isinstance(value, Decimal):
        return value
    return Decimal(str(value))


# Float noise left by arithmetic (0.1 + 0.2) is far below this; a real
# fraction of a cent (0.125) is far above it.
TOLERANCE = Decimal("1e-8")


def same_amount(a, b):
    return abs(exact(a) - exact(b)) <= TOLERANCE


def to_cents(value):
    """Whole cents of ``value``, or None when it has a fraction of a cent."""
    c = exact(value) * 100
    whole = c.to_integral_value()
    if abs(c - whole) > TOLERANCE * 100:
        return None
    return int(whole)


def floor_cents(value):
    return int((exact(value) * 100 + TOLERANCE * 100).to_integral_value(rounding="ROUND_FLOOR"))


def chip_cents(chips):
    """Map cents -> chip object, refusing chips that are not whole cents."""
    by_cents = {}
    for chip in chips:
        c = to_cents(chip)
        if c is None or c <= 0:
            raise ValueError(f"chip value {chip!r} is not a positive whole number of cents")
        by_cents.setdefault(c, chip)
    return by_cents


def _greedy(amount, denominations):
    """Largest-first counts over ``denominations`` (descending); returns
    (counts, remainder)."""
    counts = []
    for d in denominations:
        k, amount = divmod(amount, d)
        if k:
            counts.append((d, k))
    return counts, amount


def _exact_fewest(amount, denominations):
    """Fewest-chip exact counts when greedy misses, or None."""
    if amount > _EXACT_SEARCH_LIMIT:
        return None
    inf = amount + 1
    best = [0] + [inf] * amount
    last = [0] * (amount + 1)
    for a in range(1, amount + 1):
        for d in denominations:
            if d <= a and best[a - d] + 1 < best[a]:
                best[a] = best[a - d] + 1
                last[a] = d
    if best[amount] >= inf:
        return None
    counts = {}
    a = amount
    while a:
        counts[last[a]] = counts.get(last[a], 0) + 1
        a -= last[a]
    return sorted(counts.items(), reverse=True)


def combination_cents(amount, chip_values):
    """(counts, exact?) for ``amount`` cents over chip cents, largest first."""
    denominations = sorted(chip_values, reverse=True)
    counts, rest = _greedy(amount, denominations)
    if rest == 0:
        return counts, True
    fallback = _exact_fewest(amount, denominations)
    if fallback is not None:
        return fallback, True
    return counts, False


def best_combination(amount, chips):
    """Chip -> count for ``amount`` on one target, largest chip first.

    Exact whenever the chips can make the amount; otherwise the greedy
    counts that stay below it (the table then records the shortfall).
    """
    by_cents = chip_cents(chips)
    cents = to_cents(amount)
    if cents is None:
        cents = floor_cents(amount)
    if cents <= 0:
        return {}
    counts, _ = combination_cents(cents, by_cents)
    return {by_cents[c]: k for c, k in counts}


def plan_cents(amount, chip_values):
    """Cheapest doubling plan found for ``amount`` cents, as a list of
    (chip cents, doublings) terms, or None.

    For each ceiling E on the doublings, greedy runs over every chip scaled
    by 2**e (e <= E); E = 0 is the plain combination.  The cost counted is
    the engine's clicks: chip select plus one click on each of two targets
    per chip, one click per doubling.
    """
    if amount <= 0:
        return None
    smallest = min(chip_values)
    best = None
    ceiling = 0
    while ceiling <= _MAX_DOUBLINGS and smallest << ceiling <= amount:
        # Equal scaled values: prefer the bigger chip, it needs fewer doublings.
        scaled = sorted(
            ((c << e, -e) for c in chip_values for e in range(ceiling + 1)), reverse=True
        )
        terms = []
        rest = amount
        for value, neg_e in scaled:
            k, rest = divmod(rest, value)
            terms.extend([(value >> -neg_e, -neg_e)] * k)
        if rest == 0:
            cost = plan_cost(terms)
            if best is None or cost < best[0]:
                best = (cost, terms)
        ceiling += 1
    if best is None:
        counts, ok = combination_cents(amount, chip_values)
        if not ok:
            return None
        return [(c, 0) for c, k in counts for _ in range(k)]
    return best[1]


def plan_cost(terms):
    return 3 * len(terms) + max((e for _, e in terms), default=0)


def combination_cost(counts):
    return sum(1 + 2 * k for _, k in counts)


def plan_to_steps(terms, by_cents):
    """Turn (chip, doublings) terms into the engine's (bets, doubles) lists.

    Chips that end up doubled most go first; after each group, the doubling
    clicks that separate it from the next group are a step of their own,
    with chip 0 ("place nothing").
    """
    levels = sorted({e for _, e in terms}, reverse=True)
    bets, doubles = [], []
    for i, level in enumerate(levels):
        for c, e in sorted(terms, key=lambda t: -t[0]):
            if e == level:
                bets.append(by_cents[c])
                doubles.append(0)
        below = levels[i + 1] if i + 1 < len(levels) else 0
        if level > below:
            bets.append(0)
            doubles.append(level - below)
    return bets, doubles


def plan_value(bets, doubles):
    """What one target carries after following (bets, doubles)."""
    total = Decimal(0)
    for chip, d in zip(bets, doubles):
        if chip:
            total += exact(chip)
        total *= 2**d
    return total


OLD_WAY = "Old way"
METHODS = ("old", "planned", "mixed")


def optimize(stake, targets, chips, method):
    """The planner's answer for ``stake`` split over ``targets``: the text
    "Old way" or a pair (bets, doubles)."""
    if method not in METHODS:
        raise ValueError(f"unknown method {method!r}; use one of {METHODS}")
    if method == "old":
        return OLD_WAY
    by_cents = chip_cents(chips)
    per_target = to_cents(exact(stake) / targets)
    if per_target is None:
        return OLD_WAY
    terms = plan_cents(per_target, by_cents)
    if terms is None:
        return OLD_WAY
    if method == "mixed":
        counts, _ = combination_cents(per_target, by_cents)
        if plan_cost(terms) >= combination_cost(counts):
            return OLD_WAY
    return plan_to_steps(terms, by_cents)
