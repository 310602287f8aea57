"""Command-line entry point: ``python3 -m vesk``."""

import sys

try:
    from .cli.main import main
except KeyboardInterrupt:  # Ctrl-C while the modules load: no traceback
    sys.stderr.write("vesk: interrupted\n")
    sys.exit(130)

if __name__ == "__main__":
    sys.exit(main())
