"""The Quillon program: plays the strategy on the stand-in Rotora table and
estimates its chances, through the extension modules.

Run it with ``scripts/run`` (``scripts/run --help`` for its commands), which
builds the modules and runs ``python -m quillon_app`` with ``build/modules``
and ``host`` on the import path.
"""
