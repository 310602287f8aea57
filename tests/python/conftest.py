"""Make the package in <repository>/python importable without installing it."""

import sys
from pathlib import Path

PYTHON_DIR = Path(__file__).resolve().parents[2] / "python"
if str(PYTHON_DIR) not in sys.path:
    sys.path.insert(0, str(PYTHON_DIR))


def pytest_configure(config):
    # `-m "not slow"` (scripts/test.sh --quick) leaves out the tests that take
    # more than about 2 s: whole command-line runs, signals, memory limits,
    # lost Dask workers, the longest property searches.
    config.addinivalue_line("markers", "slow: takes more than about 2 s; left out of the quick loop")


# No example database: the property tests leave no .hypothesis/ in the tree.
try:
    from hypothesis import settings
except ImportError:  # the property tests skip themselves
    pass
else:
    settings.register_profile("vesk", database=None)
    settings.load_profile("vesk")
