"""The project's version number.

The one source is the ``project(vesk VERSION x.y.z ...)`` line of the
repository's CMakeLists.txt. An installed package carries a copy of this
module in which the build has replaced :data:`__version__` by that number;
a checkout (``python/`` on ``PYTHONPATH``) reads it from CMakeLists.txt.
"""

import re
from pathlib import Path

__all__ = ["__version__", "cmake_project_version"]

_PROJECT_VERSION = re.compile(r"project\s*\(\s*vesk\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)",
                              re.IGNORECASE)


def cmake_project_version(cmakelists):
    """Read the version from the ``project(vesk VERSION ...)`` line of a CMakeLists.txt.

    Parameters
    ----------
    cmakelists : str or os.PathLike
        Path of the CMakeLists.txt.

    Returns
    -------
    version : str
        The version, e.g. ``"0.1.0"``.

    Raises
    ------
    OSError
        If the file cannot be read.
    ValueError
        If the file has no ``project(vesk VERSION ...)`` line.
    """
    text = Path(cmakelists).read_text(encoding="utf-8")
    match = _PROJECT_VERSION.search(text)
    if match is None:
        raise ValueError(f"{cmakelists}: no 'project(vesk VERSION x.y.z ...)' line")
    return match.group(1)


def _checkout_version():
    try:
        return cmake_project_version(Path(__file__).resolve().parents[2] / "CMakeLists.txt")
    except (OSError, ValueError):
        # A copy of the package outside both a checkout and an installation.
        return "0+unknown"


__version__ = _checkout_version()
