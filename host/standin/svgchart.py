"""A self-contained SVG line chart of balance over spins.

Plain SVG 1.1 with no scripts or external fonts, so any browser or image
viewer opens it as it is.
"""

import math
from xml.sax.saxutils import escape

WIDTH, HEIGHT = 800, 450
LEFT, RIGHT, TOP, BOTTOM = 80, 30, 74, 60


def nice_ticks(low, high, count=5):
    """Round tick values covering [low, high], and the decimals to show."""
    span = high - low
    raw = span / count
    power = 10 ** math.floor(math.log10(raw))
    step = next(m * power for m in (1, 2, 5, 10) if m * power >= raw)
    decimals = max(0, -math.floor(math.log10(step)))
    first = math.floor(low / step) * step
    ticks = []
    k = 0
    while first + k * step <= high + step * 1e-9:
        value = round(first + k * step, decimals)
        if value >= low - step * 1e-9:
            ticks.append(value)
        k += 1
    return ticks, decimals


def _range(values):
    low, high = min(values), max(values)
    if low == high:
        pad = abs(low) * 0.05 or 1
        return low - pad, high + pad
    pad = (high - low) * 0.05
    return low - pad, high + pad


def _amount(value):
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return f"{value:,.2f}"
    return str(value)


def _spins(n):
    return f"{n} spin" if n == 1 else f"{n} spins"


# Colours of the lines, shared by the legend.
BALANCE, START, GOAL, LOSS = "#1f6fb2", "#888888", "#2e7d32", "#c62828"


def render(
    title, strategy, xs, ys, stake, baseline=None, goal=None, loss_limit=None, currency=None
):
    """The chart; `baseline` is the starting balance, `goal` and
    `loss_limit` the balances at which the run is won or can bet no more,
    `currency` the unit of the balance axis."""
    n = min(len(xs), len(ys))
    xs, ys = list(xs[:n]), list(ys[:n])
    x_low, x_high = 0, max([1] + xs)
    levels = [v for v in (baseline, goal, loss_limit) if v is not None]
    y_low, y_high = _range((ys + levels) or [0])
    plot_w = WIDTH - LEFT - RIGHT
    plot_h = HEIGHT - TOP - BOTTOM
    unit = f" {currency}" if currency else ""

    def px(x):
        return LEFT + (x - x_low) / (x_high - x_low) * plot_w

    def py(y):
        return TOP + (y_high - y) / (y_high - y_low) * plot_h

    out = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
        f'viewBox="0 0 {WIDTH} {HEIGHT}" font-family="sans-serif">',
        f'<rect width="{WIDTH}" height="{HEIGHT}" fill="white"/>',
        f'<text class="title" x="{WIDTH / 2}" y="24" text-anchor="middle" font-size="20">'
        f'{escape(str(title))}: {escape(str(strategy))}</text>',
    ]
    if n:
        state = (
            f"After {_spins(xs[-1])}: balance {_amount(ys[-1])}{unit}, "
            f"next stake {_amount(stake)}{unit}"
        )
    else:
        state = f"Next stake {_amount(stake)}{unit}"
    out.append(
        f'<text class="stake" x="{WIDTH / 2}" y="46" text-anchor="middle" '
        f'font-size="14">{escape(state)}</text>'
    )

    y_ticks, y_dec = nice_ticks(y_low, y_high)
    for v in y_ticks:
        y = py(v)
        out.append(
            f'<line x1="{LEFT}" y1="{y:.1f}" x2="{WIDTH - RIGHT}" y2="{y:.1f}" '
            f'stroke="#e4e4e4"/>'
        )
        out.append(
            f'<text class="ytick" x="{LEFT - 8}" y="{y + 4:.1f}" text-anchor="end" '
            f'font-size="12">{v:.{y_dec}f}</text>'
        )
    x_ticks, _ = nice_ticks(x_low, x_high)
    for v in x_ticks:
        if v != int(v):
            continue  # spins are whole numbers
        x = px(v)
        out.append(
            f'<line x1="{x:.1f}" y1="{HEIGHT - BOTTOM}" x2="{x:.1f}" '
            f'y2="{HEIGHT - BOTTOM + 5}" stroke="black"/>'
        )
        out.append(
            f'<text class="xtick" x="{x:.1f}" y="{HEIGHT - BOTTOM + 20}" '
            f'text-anchor="middle" font-size="12">{int(v)}</text>'
        )

    out.append(
        f'<line x1="{LEFT}" y1="{HEIGHT - BOTTOM}" x2="{WIDTH - RIGHT}" '
        f'y2="{HEIGHT - BOTTOM}" stroke="black"/>'
    )
    out.append(
        f'<line x1="{LEFT}" y1="{TOP}" x2="{LEFT}" y2="{HEIGHT - BOTTOM}" ' f'stroke="black"/>'
    )
    out.append(
        f'<text class="xlabel" x="{LEFT + plot_w / 2}" y="{HEIGHT - 15}" '
        f'text-anchor="middle" font-size="14">Spins</text>'
    )
    out.append(
        f'<text class="ylabel" x="20" y="{TOP + plot_h / 2}" text-anchor="middle" '
        f'font-size="14" transform="rotate(-90 20 {TOP + plot_h / 2})">'
        f'Balance{escape(f" ({currency})" if currency else "")}</text>'
    )

    legend = [("balance", "Balance", BALANCE, "")]
    for cls, name, value, colour, dash in (
        ("baseline", "start", baseline, START, "6 4"),
        ("goal", "goal", goal, GOAL, ""),
        ("loss-limit", "loss limit", loss_limit, LOSS, ""),
    ):
        if value is None:
            continue
        y = py(value)
        dashes = f' stroke-dasharray="{dash}"' if dash else ""
        out.append(
            f'<line class="{cls}" x1="{LEFT}" y1="{y:.1f}" x2="{WIDTH - RIGHT}" '
            f'y2="{y:.1f}" stroke="{colour}" stroke-width="1.5"{dashes}/>'
        )
        label = f"{name} {_amount(value)}"
        if cls != "baseline":
            # At the left end, where the balance line starts from the start
            # line and so stays clear of these two; above the line, or below
            # it when the line runs along the top.
            ty = y - 5 if y - 5 > TOP + 10 else y + 14
            out.append(
                f'<text class="{cls}-label" x="{LEFT + 6}" y="{ty:.1f}" '
                f'font-size="12" fill="{colour}">{escape(label)}</text>'
            )
        legend.append((cls, label, colour, dash))
    if n:
        points = " ".join(f"{px(x):.1f},{py(y):.1f}" for x, y in zip(xs, ys))
        out.append(
            f'<polyline class="balance" points="{points}" fill="none" '
            f'stroke="{BALANCE}" stroke-width="2"/>'
        )
        out.append(
            f'<circle cx="{px(xs[-1]):.1f}" cy="{py(ys[-1]):.1f}" r="4" ' f'fill="{BALANCE}"/>'
        )

    # The legend: a short line of each colour and its name, in one row.
    x = LEFT
    for cls, label, colour, dash in legend:
        dashes = f' stroke-dasharray="{dash}"' if dash else ""
        out.append(
            f'<line x1="{x}" y1="59" x2="{x + 22}" y2="59" stroke="{colour}" '
            f'stroke-width="2"{dashes}/>'
        )
        out.append(
            f'<text class="legend" x="{x + 28}" y="63" font-size="12">'
            f'{escape(label + (unit if cls != "balance" else ""))}</text>'
        )
        x += 40 + 7 * len(label + unit)
    out.append("</svg>")
    return "\n".join(out) + "\n"
