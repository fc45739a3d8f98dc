"""Records the host keeps: CSV rows, e-mail files, elapsed-time text.

Values are written with str(), which for numbers is what Python shows,
so 100 and 100.0 stay distinguishable in every record.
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


def append_row(path, values):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", newline="", encoding="utf-8") as f:
        csv.writer(f).writerow(values)


_REPORT_FIELDS = ("casino", "table", "to", "result", "currency", "base unit",
                  "initial balance", "balance", "goal", "total time", "strategy")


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


def build_email(casino, table, to_addr, result, currency, base_unit,
                initial_balance, balance, goal, total_time, strategy_name,
                from_addr, when):
    values = (casino, table, to_addr, result, currency, base_unit,
              initial_balance, balance, goal, total_time, strategy_name)
    msg = EmailMessage()
    msg["From"] = str(from_addr)
    msg["To"] = str(to_addr)
    msg["Subject"] = f"{strategy_name} at {casino}: {result}"
    msg["Date"] = formatdate(when, localtime=True)
    msg["Message-ID"] = make_msgid(domain="rotora.invalid")
    width = max(len(f) for f in _REPORT_FIELDS)
    body = "\n".join(f"{name + ':':<{width + 1}} {value}"
                     for name, value in zip(_REPORT_FIELDS, values))
    msg.set_content(body + "\n")
    return msg


def write_email(outbox, casino, table, to_addr, result, currency, base_unit,
                initial_balance, balance, goal, total_time, strategy_name,
                from_addr, when):
    """Write the report as an .eml file in ``outbox``; returns its path."""
    msg = build_email(casino, table, to_addr, result, currency, base_unit,
                      initial_balance, balance, goal, total_time, strategy_name,
                      from_addr, when)
    path = _next_path(outbox, f"{_safe(strategy_name)}-{_safe(casino)}-{_safe(result)}")
    with open(path, "wb") as f:
        f.write(msg.as_bytes())
    return path
