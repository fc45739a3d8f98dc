"""The live graph stand-in: an SVG chart rewritten at every update."""

import os
import tempfile
import unittest
import xml.etree.ElementTree as ET

import Live_Graph
from tests.host.support import SessionCase

SVG = "{http://www.w3.org/2000/svg}"


def parse(path):
    return ET.parse(path).getroot()


def texts(root, cls):
    return [e.text for e in root.iter(SVG + "text") if e.get("class") == cls]


def points(root):
    line = next(e for e in root.iter(SVG + "polyline") if e.get("class") == "balance")
    return [tuple(map(float, p.split(","))) for p in line.get("points").split()]


class LiveGraphTest(SessionCase):
    def graph(self, balance=100):
        return Live_Graph.LiveGraph("Live Stats", "Quillon", "assets/Rotora_logo.ico", balance)

    def test_chart_follows_the_updates(self):
        g = self.graph()
        xs, ys = [0], [100]
        g.update_graph("Quillon", xs, ys, 0)
        self.assertEqual(g.path, os.path.join(self.out_dir, "live_graph.svg"))
        root = parse(g.path)
        self.assertEqual(len(points(root)), 1)
        self.assertEqual(texts(root, "title"), ["Live Stats: Quillon"])

        xs += [1, 2, 3]
        ys += [98, 92, 97.5]
        g.update_graph("Quillon", xs, ys, 8)
        root = parse(g.path)
        pts = points(root)
        self.assertEqual(len(pts), 4)
        self.assertEqual([p[0] for p in pts], sorted(p[0] for p in pts))
        # A higher balance is drawn higher up, at a smaller y.
        heights = {y: p[1] for y, p in zip(ys, pts)}
        self.assertLess(heights[100], heights[98])
        self.assertLess(heights[98], heights[97.5])
        self.assertLess(heights[97.5], heights[92])
        self.assertEqual(texts(root, "stake"), ["After 3 spins: balance 97.50, next stake 8.00"])
        self.assertTrue(texts(root, "ytick") and texts(root, "xtick"))

    def test_goal_loss_limit_and_currency(self):
        Live_Graph.configure(None, goal=150, loss_limit=20, currency="EUR")
        g = self.graph()
        g.update_graph("Quillon", [0, 1], [100, 97.0], 6)
        root = parse(g.path)
        self.assertEqual(
            texts(root, "stake"), ["After 1 spin: balance 97.00 EUR, next stake 6.00 EUR"]
        )
        self.assertEqual(texts(root, "ylabel"), ["Balance (EUR)"])
        self.assertEqual(
            texts(root, "legend"),
            ["Balance", "start 100.00 EUR", "goal 150.00 EUR", "loss limit 20.00 EUR"],
        )

        def height(cls):
            line = next(e for e in root.iter(SVG + "line") if e.get("class") == cls)
            return float(line.get("y1"))

        # Goal above the start, the loss limit below it, all inside the plot.
        self.assertLess(height("goal"), height("baseline"))
        self.assertLess(height("baseline"), height("loss-limit"))
        self.assertTrue(all(0 < height(c) < 450 for c in ("goal", "loss-limit")))

    def test_flat_and_long_runs_still_draw(self):
        cases = [
            ([0], [100]),
            ([0, 1], [100, 100]),
            (list(range(5000)), [100 + (i % 7) * 0.1 for i in range(5000)]),
            ([0, 1, 2], [-5, 0.01, 1e6]),
        ]
        g = self.graph()
        for xs, ys in cases:
            with self.subTest(n=len(xs), low=min(ys)):
                g.update_graph("Quillon", xs, ys, 2)
                root = parse(g.path)
                pts = points(root)
                self.assertEqual(len(pts), len(xs))
                for x, y in pts:
                    self.assertTrue(0 <= x <= 800 and 0 <= y <= 450)

    def test_folder_can_be_set_apart_from_the_session(self):
        with tempfile.TemporaryDirectory() as other:
            Live_Graph.configure(other)
            g = self.graph()
            g.update_graph("Quillon", [0], [100], 0)
            self.assertTrue(os.path.exists(os.path.join(other, "live_graph.svg")))
        self.assertFalse(os.path.exists(self.session.graph_path))

    def test_calls_are_recorded_and_return_at_once(self):
        g = self.graph()
        g.update_graph("Quillon", [0], [100], 0)
        self.assertIsNone(g.keep_alive())
        self.assertIsNone(g.run())
        self.assertEqual(
            [name for name, _ in self.session.calls],
            ["LiveGraph", "update_graph", "keep_alive", "run"],
        )
        self.assertEqual(
            self.session.calls[0][1], ("Live Stats", "Quillon", "assets/Rotora_logo.ico", 100)
        )


if __name__ == "__main__":
    unittest.main()
