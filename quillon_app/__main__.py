import sys

from quillon_app.cli import run_program

sys.exit(run_program())
