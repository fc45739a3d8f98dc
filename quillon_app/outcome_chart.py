"""The live run's four outcomes against the table maximum, both modes side
by side, as an SVG chart for `odds --outcomes-chart`."""

import concurrent.futures
from xml.sax.saxutils import escape

OUTCOMES = (
    ("Won", "#3d9970"),
    ("Lost", "#d1495b"),
    ("Table Limit", "#f0a202"),
    ("Tied", "#8c8c8c"),
)
MODES = ("Normal", "Conservative")


def table_maximums(base_unit, goal, max_loss, count=11):
    """Maximums at the stakes the run can reach (2u, 6u, 10u, ...), spread
    out up to the largest stake the loss limit lets it place."""
    top = max(2, int((goal + max_loss) / base_unit))
    stakes = list(range(2, top + 1, 4))
    if len(stakes) > count:
        # Evenly on a log scale: the outcomes change most at the low ones.
        targets = [2 * (top / 2) ** (i / (count - 1)) for i in range(count)]
        stakes = sorted({min(stakes, key=lambda s: abs(s - t)) for t in targets})
    return [s * base_unit for s in stakes]


def outcomes(money, wheel, maximums):
    """{(mode, maximum): LiveOdds}, the searches run side by side (each
    releases the GIL)."""
    import quillon_odds

    jobs = {(mode, m): (mode, m) for mode in MODES for m in maximums}
    with concurrent.futures.ThreadPoolExecutor() as pool:
        futures = {
            key: pool.submit(quillon_odds.live_odds, *money, wheel, mode=mode, table_max=m)
            for key, (mode, m) in jobs.items()
        }
        return {key: f.result() for key, f in futures.items()}


def chart_svg(figures, maximums, title):
    width, height = 780, 430
    left, top, bottom = 70, 80, 70
    plot_w, plot_h = width - left - 30, height - top - bottom
    group = plot_w / len(maximums)
    bar = group * 0.36
    out = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
        f'<rect width="{width}" height="{height}" fill="white"/>',
        f'<text x="{width / 2:.1f}" y="24" text-anchor="middle" font-size="14">'
        f"{escape(title)}</text>",
    ]
    for share in (0, 0.25, 0.5, 0.75, 1):
        y = top + (1 - share) * plot_h
        out.append(
            f'<line x1="{left}" y1="{y:.1f}" x2="{left + plot_w}" y2="{y:.1f}" '
            f'stroke="#e4e4e4"/>'
        )
        out.append(f'<text x="{left - 8}" y="{y + 4:.1f}" text-anchor="end">{share:.0%}</text>')
    for i, m in enumerate(maximums):
        x0 = left + i * group + group * 0.12
        for j, mode in enumerate(MODES):
            odds = figures[(mode, m)]
            x = x0 + j * (bar + group * 0.04)
            y = top + plot_h
            for (name, colour), p in zip(OUTCOMES, odds[:4]):
                h = p * plot_h
                y -= h
                if h > 0:
                    fade = "" if j == 0 else ' fill-opacity="0.7"'
                    out.append(
                        f'<rect x="{x:.1f}" y="{y:.1f}" width="{bar:.1f}" height="{h:.1f}" '
                        f'fill="{colour}"{fade}>'
                        f"<title>{mode}, table maximum {m:g}: {name} {p:.2%}</title></rect>"
                    )
            out.append(
                f'<text x="{x + bar / 2:.1f}" y="{top + plot_h + 13}" '
                f'text-anchor="middle" font-size="9" fill="#666">{mode[0]}</text>'
            )
        out.append(
            f'<text x="{x0 + bar + group * 0.02:.1f}" y="{top + plot_h + 30}" '
            f'text-anchor="middle">{m:g}</text>'
        )
    out.append(
        f'<text x="{left + plot_w / 2:.1f}" y="{height - 14}" text-anchor="middle">'
        f"table maximum on a dozen or column (N: Normal, C: Conservative)</text>"
    )
    out.append(
        f'<text transform="translate(18 {top + plot_h / 2:.1f}) rotate(-90)" '
        f'text-anchor="middle">chance of each outcome</text>'
    )
    for k, (name, colour) in enumerate(OUTCOMES):
        x = left + k * 130
        out.append(f'<rect x="{x}" y="{top - 34}" width="14" height="14" fill="{colour}"/>')
        out.append(f'<text x="{x + 20}" y="{top - 22}">{name}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"
