"""The project's version number and the stamp of the library's sources.

The one source of the version is the ``project(vesk VERSION x.y.z ...)``
line of the repository's CMakeLists.txt. An installed package carries a
copy of this module in which the build has replaced :data:`__version__` by
that number and :func:`source_stamp` by the stamp of the sources it built
the library from; a checkout (``python/`` on ``PYTHONPATH``) reads both
from the tree.
"""

import hashlib
import re
from pathlib import Path

__all__ = ["__version__", "cmake_project_version", "source_stamp", "sources_stamp",
           "version_number"]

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


def version_number(version):
    """The library's encoding of a version: MAJOR * 10000 + MINOR * 100 + PATCH.

    Parameters
    ----------
    version : str
        ``"x.y.z"`` (missing parts count as 0).

    Returns
    -------
    number : int or None
        None for a version that is not numeric (``"0+unknown"``).
    """
    parts = (version.split(".") + ["0", "0"])[:3]
    if not all(part.isdigit() for part in parts):
        return None
    major, minor, patch = (int(part) for part in parts)
    return major * 10000 + minor * 100 + patch


def sources_stamp(root):
    """The stamp of the library's sources under ``root/src``, as the build takes it.

    The SHA-256 of one line ``path sha256`` per file (paths relative to
    ``root``, sorted), cut to its first 64 bits (cmake/source_stamp.cmake
    computes the same for the library it builds).

    Parameters
    ----------
    root : str or os.PathLike
        The source tree.

    Returns
    -------
    stamp : str
        16 hexadecimal digits; None when ``root/src`` does not exist.
    """
    root = Path(root)
    src = root / "src"
    if not src.is_dir():
        return None
    lines = []
    for path in sorted(p for p in src.rglob("*") if p.is_file()):
        digest = hashlib.sha256(path.read_bytes()).hexdigest()
        lines.append(f"{path.relative_to(root).as_posix()} {digest}\n")
    return hashlib.sha256("".join(lines).encode()).hexdigest()[:16]


#: The stamp an installed package's build wrote (None in a checkout).
_BUILT_STAMP = None


def source_stamp():
    """The stamp of the sources this package belongs with.

    Returns
    -------
    stamp : str or None
        16 hexadecimal digits: the stamp the build wrote into an installed
        package, or that of a checkout's sources; None outside both.
    """
    if _BUILT_STAMP is not None:
        return _BUILT_STAMP
    root = Path(__file__).resolve().parents[2]
    if not (root / "CMakeLists.txt").is_file():
        return None
    return sources_stamp(root)
