"""Stand-in for the host's live graph window.

Instead of a window, the chart is an SVG file rewritten at every update,
so a person can open it (and reload it) while a run goes on.  It goes into
the folder set by configure(), or else the current Rotora session's folder.
"""

import os

from standin import session as _session
from standin import svgchart

_out_dir = None
_marks = {}


def configure(out_dir, goal=None, loss_limit=None, currency=None):
    """Write charts into ``out_dir``; None goes back to the session folder.

    The window of the real host knows the run it shows; here the caller
    tells the chart the balance of the goal, the balance of the loss limit
    and the currency, which it draws as lines and on the axis.
    """
    global _out_dir, _marks
    _out_dir = out_dir
    _marks = {"goal": goal, "loss_limit": loss_limit, "currency": currency}


def _record(name, args):
    current = _session.installed()
    if current is not None:
        current.record(name, args)


class LiveGraph:
    def __init__(self, title, strategy_name, icon_path, balance):
        _record("LiveGraph", (title, strategy_name, icon_path, balance))
        self.title = title
        self.strategy_name = strategy_name
        self.icon_path = icon_path
        self.balance = balance
        self.xs = []
        self.ys = []
        self.stake = None
        self.updates = 0
        self.finished = False
        if _out_dir is not None:
            self.path = os.path.join(_out_dir, "live_graph.svg")
        else:
            self.path = _session.current().graph_path

    def update_graph(self, strategy_name, xs, ys, stake):
        _record("update_graph", (strategy_name, xs, ys, stake))
        self.strategy_name = strategy_name
        # Held by reference like the real window: later appends by the
        # caller show at the next redraw.
        self.xs, self.ys, self.stake = xs, ys, stake
        self.updates += 1
        svg = svgchart.render(self.title, strategy_name, xs, ys, stake, self.balance, **_marks)
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        # Write beside and swap, so a viewer reloading mid-write never sees
        # half a file.
        tmp = self.path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(svg)
        os.replace(tmp, self.path)

    def keep_alive(self):
        _record("keep_alive", ())

    def run(self):
        # The real window's event loop; nothing to wait for here.
        _record("run", ())
        self.finished = True
