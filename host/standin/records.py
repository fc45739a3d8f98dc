"""Records the host keeps: CSV files, e-mail files, elapsed-time text.

The files are for people: each CSV starts with a header row, its first
column is the number of the session that wrote the row (files accumulate
from session to session), and amounts are written with two decimals, so
200 and 197.0 read as 200.00 and 197.00. What the engine handed over, with
its number kinds, stays in the session's call log.
"""

import csv
import os
import re
from email.message import EmailMessage
from email.utils import formatdate, make_msgid


def format_time(seconds):
    """Whole seconds as HH:MM:SS; hours go past 99 rather than wrap."""
    seconds = int(seconds)
    if seconds < 0:
        raise ValueError(f"elapsed time cannot be negative: {seconds}")
    minutes, s = divmod(seconds, 60)
    hours, m = divmod(minutes, 60)
    return f"{hours:02d}:{m:02d}:{s:02d}"


def money(value):
    """An amount as the records show it: two decimals; other values as they are."""
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return f"{value:.2f}"
    return "" if value is None else str(value)


def _first_line(path):
    try:
        with open(path, newline="", encoding="utf-8") as f:
            return next(csv.reader(f), None)
    except (OSError, UnicodeDecodeError, csv.Error):
        return None


def append_rows(path, header, rows):
    """Appends `rows` to the CSV at `path`, starting it with `header`. A
    file kept from an older layout is moved aside to <name>.old.csv rather
    than mixed with rows it has no header for."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path) and os.path.getsize(path) > 0:
        if _first_line(path) != list(header):
            os.replace(
                path, path[: -len(".csv")] + ".old.csv" if path.endswith(".csv") else path + ".old"
            )
    new = not os.path.exists(path) or os.path.getsize(path) == 0
    with open(path, "a", newline="", encoding="utf-8") as f:
        writer = csv.writer(f)
        if new:
            writer.writerow(header)
        writer.writerows(rows)


def last_session(paths):
    """The greatest session number in the first column of these CSV files."""
    last = 0
    for path in paths:
        try:
            with open(path, newline="", encoding="utf-8") as f:
                for row in csv.reader(f):
                    if row and row[0].isdigit():
                        last = max(last, int(row[0]))
        except (OSError, UnicodeDecodeError, csv.Error):
            continue
    return last


_REPORT_FIELDS = (
    "casino",
    "table",
    "to",
    "result",
    "currency",
    "base unit",
    "initial balance",
    "balance",
    "goal",
    "total time",
    "strategy",
)


def _safe(text):
    return re.sub(r"[^A-Za-z0-9_-]+", "_", str(text)).strip("_") or "x"


def _next_path(folder, stem):
    os.makedirs(folder, exist_ok=True)
    taken = [n for n in os.listdir(folder) if n.endswith(".eml")]
    number = len(taken) + 1
    while True:
        path = os.path.join(folder, f"{number:04d}-{stem}.eml")
        if not os.path.exists(path):
            return path
        number += 1


def build_email(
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
    from_addr,
    when,
    extra=(),
):
    """The report; `extra` adds (name, value) lines the host knows about the
    run (its session number, loss limit, mode, spins, clock)."""
    values = (
        casino,
        table,
        to_addr,
        result,
        currency,
        money(base_unit),
        money(initial_balance),
        money(balance),
        money(goal),
        total_time,
        strategy_name,
    )
    msg = EmailMessage()
    msg["From"] = str(from_addr)
    msg["To"] = str(to_addr)
    msg["Subject"] = f"{strategy_name} at {casino}: {result}"
    msg["Date"] = formatdate(when, localtime=True)
    msg["Message-ID"] = make_msgid(domain="rotora.invalid")
    fields = list(zip(_REPORT_FIELDS, values)) + list(extra)
    width = max(len(name) for name, _ in fields)
    body = "\n".join(f"{name + ':':<{width + 1}} {value}" for name, value in fields)
    msg.set_content(body + "\n")
    return msg


def write_email(
    outbox,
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
    from_addr,
    when,
    extra=(),
):
    """Write the report as an .eml file in ``outbox``; returns its path."""
    msg = build_email(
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
        from_addr,
        when,
        extra,
    )
    path = _next_path(outbox, f"{_safe(strategy_name)}-{_safe(casino)}-{_safe(result)}")
    with open(path, "wb") as f:
        f.write(msg.as_bytes())
    return path
