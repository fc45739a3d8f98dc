"""The plain-Python simulator and estimate (bench/baseline.py) as the model
the engine is compared with, bound to the same host doubles."""

from tests.engine import fakes  # noqa: F401  (the doubles must come first)
from bench import baseline  # noqa: E402

assert baseline.Percentages is fakes.Percentages
