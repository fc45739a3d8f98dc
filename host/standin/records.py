"""Records the host keeps: CSV files, e-mail files, elapsed-time text.

The files are for people: each CSV starts with a header row, its first
column is the number of the session that wrote the row (files accumulate
from session to session), and amounts are written as they were played, with
at least two decimals, so 200 and 197.0 read as 200.00 and 197.00 and 0.004
stays 0.004. What the engine handed over, with its number kinds, stays in
the session's call log.

Several sessions may write into one folder at once. Each takes its number
and writes its records under one lock of the folder (an flock of the folder
itself), and a session's rows and e-mail go in together or not at all: a
failure undoes what was written and keeps the session's records in a file
beside them (RecordsError says what and where).
"""

import contextlib
import csv
import errno
import fcntl
import io
import os
import re
import signal
import sys
import tempfile
import threading
import time
from decimal import Decimal
from email.message import EmailMessage
from email.utils import formatdate, make_msgid

# A wait for the folder's lock longer than this is said on stderr.
WAIT_NOTICE_SECONDS = 10.0


class RecordsError(Exception):
    """A session's records could not be written; the message says what
    failed and where the session's records were kept instead."""


def format_time(seconds):
    """Whole seconds as HH:MM:SS; hours go past 99 rather than wrap."""
    seconds = int(seconds)
    if seconds < 0:
        raise ValueError(f"elapsed time cannot be negative: {seconds}")
    minutes, s = divmod(seconds, 60)
    hours, m = divmod(minutes, 60)
    return f"{hours:02d}:{m:02d}:{s:02d}"


def money(value):
    """An amount as the records show it: as played (a float by its shortest
    repr), with at least two decimals; other values as they are."""
    if isinstance(value, bool) or not isinstance(value, (int, float, Decimal)):
        return "" if value is None else str(value)
    exact = Decimal(repr(value)) if isinstance(value, float) else Decimal(value)
    if not exact.is_finite():
        return str(value)
    if exact.as_tuple().exponent > -2:
        exact = exact.quantize(Decimal("0.01"))
    return f"{exact:f}"


# -- the folder's lock ----------------------------------------------------------


def _say_waiting(out_dir):
    print(
        f"waiting for the records of {out_dir}: another session is writing there ...",
        file=sys.stderr,
        flush=True,
    )


@contextlib.contextmanager
def locked(out_dir, notice=_say_waiting):
    """Holds the folder's lock (other processes and other open files of
    this one wait); a wait past WAIT_NOTICE_SECONDS calls notice(out_dir)
    once and goes on waiting."""
    os.makedirs(out_dir, exist_ok=True)
    fd = os.open(out_dir, os.O_RDONLY)
    try:
        waited_since, told = time.monotonic(), False
        while True:
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if not told and time.monotonic() - waited_since >= WAIT_NOTICE_SECONDS:
                    told = True
                    notice(out_dir)
                time.sleep(0.01)
        yield
    finally:
        os.close(fd)  # releases the lock


@contextlib.contextmanager
def _ctrl_c_held():
    """Ctrl+C waits until the block is over, so records are never left half
    written by it; it then takes effect as usual."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    caught = []
    previous = signal.signal(signal.SIGINT, lambda number, frame: caught.append(frame))
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)
        if caught:
            if callable(previous):
                previous(signal.SIGINT, caught[0])
            elif previous == signal.SIG_DFL:
                signal.raise_signal(signal.SIGINT)


# -- session numbers ------------------------------------------------------------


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


def claim_number(out_dir, record_paths, claims_dir, notice=_say_waiting):
    """A number no other session of the folder has: one above the greatest
    in the records and among the claims, claimed by making the folder
    claims_dir/NNNN (returned with it). Taken under the folder's lock, so
    sessions started together never share one."""
    with locked(out_dir, notice):
        os.makedirs(claims_dir, exist_ok=True)
        claimed = [int(n) for n in os.listdir(claims_dir) if n.isdigit()]
        number = 1 + max([last_session(record_paths)] + claimed)
        while True:
            folder = os.path.join(claims_dir, f"{number:04d}")
            try:
                os.mkdir(folder)
                return number, folder
            except FileExistsError:
                number += 1


# -- writing a session's records ------------------------------------------------


def _first_line(path):
    """The header of the CSV file, None when it is not a CSV file of text."""
    with open(path, newline="", encoding="utf-8") as f:
        try:
            return next(csv.reader(f), None)
        except (UnicodeDecodeError, csv.Error):
            return None


def _free_name(path, tail):
    stem = path[: -len(".csv")] if path.endswith(".csv") else path
    candidate, k = f"{stem}{tail}", 1
    while os.path.exists(candidate):
        k += 1
        candidate = f"{stem}{tail[:-4]}-{k}{tail[-4:]}"
    return candidate


def _fit_header(path, header):
    """Makes the file at `path` (if any) one headed by `header`. A file of
    the same records with fewer columns (an older layout: its header is the
    start of this one) is rewritten with the new header, its rows keeping
    their values and leaving the new columns blank; any other file is moved
    aside to <name>.old.csv rather than mixed with rows it has no header
    for."""
    if not os.path.exists(path):
        return
    if os.path.isdir(path):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
    if os.path.getsize(path) == 0:
        return
    first = _first_line(path)
    if first == list(header):
        return
    if first and len(first) < len(header) and list(header[: len(first)]) == first:
        with open(path, newline="", encoding="utf-8") as f:
            rows = list(csv.reader(f))[1:]
        fd, temporary = tempfile.mkstemp(dir=os.path.dirname(path), suffix=".tmp")
        try:
            with os.fdopen(fd, "w", newline="", encoding="utf-8") as f:
                writer = csv.writer(f)
                writer.writerow(header)
                writer.writerows(row + [""] * (len(header) - len(row)) for row in rows)
            os.replace(temporary, path)
        except BaseException:
            with contextlib.suppress(OSError):
                os.remove(temporary)
            raise
        return
    os.replace(path, _free_name(path, ".old.csv"))


def _append(path, header, rows, undo):
    _fit_header(path, header)
    if os.path.exists(path):
        size = os.path.getsize(path)
        undo.append(lambda: os.truncate(path, size))
    else:
        size = 0
        undo.append(lambda: os.path.exists(path) and os.remove(path))
    with open(path, "a", newline="", encoding="utf-8") as f:
        writer = csv.writer(f)
        if size == 0:
            writer.writerow(header)
        writer.writerows(rows)


def _mail_path(outbox, number, stem):
    path, k = os.path.join(outbox, f"{number:04d}-{stem}.eml"), 1
    while os.path.exists(path):
        k += 1
        path = os.path.join(outbox, f"{number:04d}-{stem}-{k}.eml")
    return path


def _csv_text(header, rows):
    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(header)
    writer.writerows(rows)
    return text.getvalue()


def _keep_aside(out_dir, number, parts):
    """Writes what could not be recorded into one file beside the records
    (data/, else the folder, else the system's temporary folder); returns
    its path, or None when nowhere would take it."""
    text = "".join(f"# {title}\n{body}\n" for title, body in parts)
    name = f"session-{number:04d}-records.txt"
    for folder in (os.path.join(out_dir, "data"), out_dir, tempfile.gettempdir()):
        path = os.path.join(folder, name)
        try:
            with open(path, "x", encoding="utf-8") as f:
                f.write(text)
            return path
        except FileExistsError:
            name = f"session-{number:04d}-records-{os.getpid()}.txt"
        except OSError:
            with contextlib.suppress(OSError):
                os.remove(path)
    return None


def write_session(out_dir, number, tables, mail=None, notice=_say_waiting):
    """Writes a session's records together under the folder's lock.

    `tables` is a list of (file name in data/, header, rows); `mail` is
    (file stem, EmailMessage) for the outbox. Either everything is written
    or nothing is: on a failure what was written is undone, the records
    are kept in a file beside them and RecordsError says so. Returns the
    e-mail's path (or None)."""
    data, outbox = os.path.join(out_dir, "data"), os.path.join(out_dir, "outbox")
    undo = []
    where = out_dir
    with _ctrl_c_held(), locked(out_dir, notice):
        try:
            where = data
            os.makedirs(data, exist_ok=True)
            for name, header, rows in tables:
                where = os.path.join(data, name)
                _append(where, header, rows, undo)
            mail_path = None
            if mail is not None:
                where = outbox
                os.makedirs(outbox, exist_ok=True)
                where = mail_path = _mail_path(outbox, number, mail[0])
                undo.append(lambda: os.path.exists(mail_path) and os.remove(mail_path))
                with open(mail_path, "xb") as f:
                    f.write(mail[1].as_bytes())
            return mail_path
        except OSError as error:
            failed = []
            for step in reversed(undo):
                try:
                    step()
                except OSError:
                    failed.append(step)
            raise _not_written(out_dir, number, tables, mail, where, error, failed) from error


def _not_written(out_dir, number, tables, mail, where, error, failed_undo):
    parts = [(f"data/{name}", _csv_text(header, rows)) for name, header, rows in tables]
    if mail is not None:
        parts.append((f"outbox/{number:04d}-{mail[0]}.eml", mail[1].as_string()))
    kept = _keep_aside(out_dir, number, parts)
    reason = error.strerror or str(error)
    text = f"the records of session {number} could not be written ({where}: {reason})"
    text += f"; they are kept in {kept}" if kept else "; nowhere would take them"
    if failed_undo:
        text += f", and {where} may hold part of them"
    return RecordsError(text)


def check_writable(out_dir, record_names):
    """Raises RecordsError naming the first record place that could not be
    written: data/, outbox/ and appdata/ (when they exist) and the record
    files."""
    for folder in ("data", "outbox", "appdata"):
        path = os.path.join(out_dir, folder)
        if not os.path.exists(path):
            continue
        if not os.path.isdir(path):
            raise RecordsError(f"{path} is a file, not a folder")
        try:
            with tempfile.TemporaryFile(dir=path):
                pass
        except OSError as error:
            raise RecordsError(f"cannot write into {path}: {error.strerror or error}") from None
    for name in record_names:
        path = os.path.join(out_dir, "data", name)
        if os.path.exists(path):
            try:
                # read too: the header decides how the rows go in
                with open(path, "a+", encoding="utf-8"):
                    pass
            except OSError as error:
                raise RecordsError(f"cannot write {path}: {error.strerror or error}") from None


# -- e-mail -----------------------------------------------------------------------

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


def safe_name(text):
    return re.sub(r"[^A-Za-z0-9_-]+", "_", str(text)).strip("_") or "x"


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
