"""Shared fixtures: a fresh session in a temporary folder per test."""

import tempfile
import unittest

import Live_Graph
import Rotora
from standin import session as session_module
from standin.clock import VirtualClock

CASINO, TABLE, CURRENCY, VERSION = "Demo", "T1", "EUR", 7


class SessionCase(unittest.TestCase):
    """Installs a session on a virtual clock and puts the previous one back."""

    session_options = {}

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.out_dir = folder.name
        previous = session_module.installed()
        self.addCleanup(session_module.install, previous)
        self.addCleanup(Live_Graph.configure, None)
        self.clock = VirtualClock()
        self.session = self.configure()

    def configure(self, **options):
        merged = {"clock": self.clock, "seed": 11, **self.session_options, **options}
        self.session = Rotora.configure(self.out_dir, **merged)
        return self.session

    def error_kinds(self):
        return [e.kind for e in self.session.errors]
