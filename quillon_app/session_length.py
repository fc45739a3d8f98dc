"""How long a run lasts: its length in spins and in time at the table, from
quillon_odds.run_length, as lines for the `odds` command and as an SVG chart.

A quantile is exact when the spin-by-spin figures reach it; otherwise only
the exact mean and standard deviation are given, and said to be so.
"""

import math
from xml.sax.saxutils import escape

QUANTILES = (
    (0.5, "Half of the runs end within"),
    (0.9, "9 runs in 10 end within"),
    (0.99, "99 runs in 100 end within"),
)


class Length:
    """The length of one game's run: `ended[t]` the chance of ending after
    exactly t spins, `running` the chance still going after the last one."""

    def __init__(self, result, round_seconds):
        self.ended = list(result.ended)
        self.running = result.running
        self.mean = result.spins
        self.sd = result.spins_sd
        self.round_seconds = round_seconds
        self.cumulative = []
        total = 0.0
        for chance in self.ended:
            total += chance
            self.cumulative.append(min(total, 1.0))

    def quantile(self, q):
        """The fewest spins within which a share q of the runs end, or None
        when the spin-by-spin figures stop before it."""
        for t, c in enumerate(self.cumulative):
            # A hair under q still counts: the sum of the chances carries
            # the rounding of thousands of additions.
            if c >= q - 1e-12:
                return t
        return None

    def more_than(self, spins):
        """(chance of more than `spins` spins, exact); not exact: an upper bound."""
        if spins < len(self.cumulative):
            return max(0.0, 1.0 - self.cumulative[spins]), True
        return self.running, False

    def minutes(self, spins):
        return spins * self.round_seconds / 60


def spins_text(spins, length):
    return f"{spins} spins ({clock_text(length.minutes(spins))})"


def clock_text(minutes):
    if minutes < 60:
        return f"{minutes:.0f} min"
    return f"{int(minutes // 60)} h {minutes % 60:02.0f} min"


def chance_text(p):
    if 0.0 < p < 5e-7:
        return "< 0.0001%"
    return f"{p:.4%}"


def length_lines(lengths, longer_than_minutes):
    """Lines comparing the games' lengths; `lengths` maps a game's name to
    its Length."""
    names = list(lengths)
    first = lengths[names[0]]
    width = 40
    col = 26
    lines = [
        f"{'How long a run lasts':<{width}}" + "".join(f"{n:<{col}}" for n in names).rstrip(),
        f"  ({first.round_seconds:g} s a round)",
    ]
    rows = [
        (
            "Spins, mean",
            [f"{x.mean:.2f} ({clock_text(x.minutes(x.mean))})" for x in lengths.values()],
        ),
        ("Spins, standard deviation", [f"{x.sd:.2f}" for x in lengths.values()]),
    ]
    for q, label in QUANTILES:
        cells = []
        for x in lengths.values():
            t = x.quantile(q)
            cells.append(spins_text(t, x) if t is not None else "beyond the budget")
        rows.append((label, cells))
    spins = math.floor(longer_than_minutes * 60 / first.round_seconds)
    cells = []
    for x in lengths.values():
        p, exact = x.more_than(spins)
        if exact:
            cells.append(chance_text(p))
        else:
            cells.append(f"under {chance_text(p)}" if p < 1.0 else "beyond the budget")
    rows.append((f"Longer than {clock_text(longer_than_minutes)} ({spins} spins)", cells))
    for label, cells in rows:
        lines.append(f"  {label:<{width - 2}}" + "".join(f"{c:<{col}}" for c in cells).rstrip())
    for name, x in lengths.items():
        if not x.ended:
            lines.append(
                f"The {name} has more states than the spin-by-spin figures may hold; "
                "its mean and standard deviation are exact."
            )
        elif x.quantile(QUANTILES[-1][0]) is None:
            lines.append(
                f"The {name}'s spin-by-spin figures stop at {len(x.ended) - 1} spins "
                "(the budget); its mean and standard deviation are exact."
            )
    return lines


# -- chart --------------------------------------------------------------------

WIDTH, HEIGHT = 760, 460
LEFT, RIGHT, TOP, BOTTOM = 70, 30, 92, 78
COLOURS = ("#4a78b5", "#d1495b", "#3d9970", "#8e6c8a")


def nice_step(span, count=6):
    raw = span / count
    power = 10 ** math.floor(math.log10(raw))
    return next(m * power for m in (1, 2, 5, 10) if m * power >= raw)


def chart_svg(lengths, title):
    """The share of runs over after t spins, one curve per game, with the
    half, 9-in-10 and 99-in-100 marks; spins below the axis, the time at
    the table under them."""
    horizon = 0
    for x in lengths.values():
        t = x.quantile(0.999)
        horizon = max(horizon, t if t is not None else len(x.ended) - 1)
    horizon = max(horizon, 1)
    plot_w, plot_h = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM

    def px(t):
        return LEFT + t / horizon * plot_w

    def py(share):
        return TOP + (1 - share) * plot_h

    first = next(iter(lengths.values()))
    out = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
        f'viewBox="0 0 {WIDTH} {HEIGHT}" font-family="sans-serif" font-size="12">',
        f'<rect width="{WIDTH}" height="{HEIGHT}" fill="white"/>',
        f'<text x="{WIDTH / 2:.1f}" y="24" text-anchor="middle" font-size="14">'
        f'{escape(title)}</text>',
    ]
    for share in (0, 0.25, 0.5, 0.75, 0.9, 1.0):
        y = py(share)
        out.append(
            f'<line x1="{LEFT}" y1="{y:.1f}" x2="{WIDTH - RIGHT}" y2="{y:.1f}" '
            f'stroke="{"#cfcfcf" if share in (0.5, 0.9) else "#ececec"}"/>'
        )
        out.append(f'<text x="{LEFT - 8}" y="{y + 4:.1f}" text-anchor="end">{share:.0%}</text>')
    step = nice_step(horizon)
    t = 0
    while t <= horizon + 1e-9:
        x = px(t)
        out.append(
            f'<line x1="{x:.1f}" y1="{TOP + plot_h}" x2="{x:.1f}" y2="{TOP + plot_h + 5}" '
            f'stroke="black"/>'
        )
        out.append(
            f'<text x="{x:.1f}" y="{TOP + plot_h + 18}" text-anchor="middle">' f'{t:g}</text>'
        )
        out.append(
            f'<text x="{x:.1f}" y="{TOP + plot_h + 33}" text-anchor="middle" '
            f'fill="#666">{clock_text(first.minutes(t))}</text>'
        )
        t += step
    out.append(
        f'<line x1="{LEFT}" y1="{TOP + plot_h}" x2="{WIDTH - RIGHT}" y2="{TOP + plot_h}" '
        f'stroke="black"/>'
    )
    out.append(f'<line x1="{LEFT}" y1="{TOP}" x2="{LEFT}" y2="{TOP + plot_h}" stroke="black"/>')
    out.append(
        f'<text x="{LEFT + plot_w / 2:.1f}" y="{HEIGHT - 14}" text-anchor="middle">'
        f'spins (time at the table, {first.round_seconds:g} s a round)</text>'
    )
    out.append(
        f'<text transform="translate(18 {TOP + plot_h / 2:.1f}) rotate(-90)" '
        f'text-anchor="middle">share of runs over</text>'
    )
    for i, (name, x) in enumerate(lengths.items()):
        colour = COLOURS[i % len(COLOURS)]
        points = " ".join(
            f"{px(t):.1f},{py(c):.1f}" for t, c in enumerate(x.cumulative) if t <= horizon
        )
        out.append(
            f'<polyline points="{points}" fill="none" stroke="{colour}" '
            f'stroke-width="2"><title>{escape(name)}</title></polyline>'
        )
        for q, label in QUANTILES:
            t = x.quantile(q)
            if t is None or t > horizon:
                continue
            out.append(
                f'<circle cx="{px(t):.1f}" cy="{py(x.cumulative[t]):.1f}" r="4" '
                f'fill="{colour}"><title>{escape(name)}: {escape(label.lower())} '
                f'{spins_text(t, x)}</title></circle>'
            )
        ly = TOP - 50 + 16 * i
        out.append(
            f'<line x1="{LEFT + 4}" y1="{ly}" x2="{LEFT + 28}" y2="{ly}" stroke="{colour}" '
            f'stroke-width="2"/>'
        )
        marks = ", ".join(
            f"{int(q * 100)}% by {x.quantile(q)}" for q, _ in QUANTILES if x.quantile(q) is not None
        )
        out.append(
            f'<text x="{LEFT + 34}" y="{ly + 4}">{escape(name)}: mean '
            f'{x.mean:.1f} spins; {marks}</text>'
        )
    out.append("</svg>")
    return "\n".join(out) + "\n"
