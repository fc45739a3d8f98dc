"""Tests of the stand-in host.  The host modules are top-level modules
(Rotora, Live_Graph, Percentages, standin), so host/ goes on the path."""

import os
import sys

HOST_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "host"))
if HOST_DIR not in sys.path:
    sys.path.insert(0, HOST_DIR)
