"""Command-line entry point: ``python3 -m vesk``."""

import sys

from .cli.main import main

if __name__ == "__main__":
    sys.exit(main())
