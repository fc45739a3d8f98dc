import sys

from quillon_app.cli import main

sys.exit(main())
