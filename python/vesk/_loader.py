"""Locate and load the VESK shared library.

The library is searched in this order:

1. the path in the environment variable ``VESK_LIBRARY`` (when it is set,
   it is the only place tried, so a wrong setting is reported rather than
   silently replaced by another copy);
2. in this package: ``vesk/_lib/libvesk.so``, where ``pip install`` puts
   the library it builds (a directory of its own, so that ``help(vesk)``
   does not take the library for a module), then ``vesk/libvesk.so``, a
   copy put there by hand;
3. in a checkout only (``<repository>/python/vesk/_loader.py`` with
   ``<repository>/CMakeLists.txt``), the build tree of the tests,
   ``<repository>/build/libvesk.so``. No other build tree is tried in its
   place: ``scripts/demo.sh`` names its own (``build-demo/``) through
   ``VESK_LIBRARY``.

The library found must belong with the package (its version and source
stamp are compared when it is bound, in ``vesk._capi``).
"""

import ctypes
import os
import sys
from pathlib import Path

__all__ = ["library_candidates", "load_library"]

ENV_VAR = "VESK_LIBRARY"

if sys.platform == "darwin":
    LIBRARY_NAME = "libvesk.dylib"
elif sys.platform.startswith("win"):
    LIBRARY_NAME = "vesk.dll"
else:
    LIBRARY_NAME = "libvesk.so"

_BUILD_HINT = (
    "build it from the repository root with "
    "`cmake -S . -B build && cmake --build build` "
    "(Debian packages build-essential and cmake), "
    "install the package with `pip install --no-build-isolation .` (which builds it), "
    f"or point the environment variable {ENV_VAR} at the library file"
)


def library_candidates(environ=None):
    """List the places where the library is looked for, in search order.

    Parameters
    ----------
    environ : mapping, default=None
        Environment to read ``VESK_LIBRARY`` from; ``os.environ`` when None.

    Returns
    -------
    candidates : list of pathlib.Path
        One path when ``VESK_LIBRARY`` is set, otherwise the copies in the
        package followed, in a checkout, by the test build's copy.
    """
    environ = os.environ if environ is None else environ
    explicit = environ.get(ENV_VAR)
    if explicit:
        return [Path(explicit).expanduser().absolute()]
    here = Path(__file__).resolve().parent
    candidates = [here / "_lib" / LIBRARY_NAME, here / LIBRARY_NAME]
    root = here.parent.parent
    if here.parent.name == "python" and (root / "CMakeLists.txt").is_file():
        candidates.append(root / "build" / LIBRARY_NAME)
    return candidates


def load_library(environ=None):
    """Load the VESK shared library from the first of :func:`library_candidates`.

    Parameters
    ----------
    environ : mapping, default=None
        Passed to :func:`library_candidates`.

    Returns
    -------
    lib : ctypes.CDLL
        The loaded library; its entry points are not yet typed (see
        ``vesk._capi``).

    Raises
    ------
    ImportError
        If no candidate exists or none can be loaded. The message, one
        line, lists every place tried and how to build the library.
    """
    tried = []
    for path in library_candidates(environ):
        if not path.is_file():
            tried.append(f"{path} (not found)")
            continue
        try:
            return ctypes.CDLL(str(path))
        except OSError as exc:
            tried.append(f"{path} (could not be loaded: {exc})")
    raise ImportError(
        f"vesk: the VESK shared library was not found (looked in: {'; '.join(tried)}); "
        f"{_BUILD_HINT}"
    )
