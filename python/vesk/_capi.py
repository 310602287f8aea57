"""Typed bindings of the plain entry points of the VESK library.

Every argument of every entry point is the address of a host array: a
dimension, flag or option is an array of one ``int32``. Each prototype below
is declared once, with ``numpy.ctypeslib.ndpointer`` types that demand the
exact dtype (``float64`` or ``int32``), Fortran-contiguous aligned storage
and, for outputs, a writeable array. ctypes refuses any other argument with a
``ctypes.ArgumentError`` before the library is entered, so a wrongly typed
or strided array can never reach it.

The fast entry points check nothing (array lengths, labels, dimensions);
``veskcheckwrap`` holds the rules, and the callers in ``vesk.core`` and
``vesk._rules`` call it first. At load the library's version and source
stamp are compared with the package's, so a library built from other
sources is refused rather than used.
"""

import os

import numpy as np
from numpy.ctypeslib import ndpointer

from ._loader import load_library

__all__ = ["FUNCTIONS", "PROTOTYPES", "LIBRARY", "call", "library_version"]

# Inputs: read-only arrays are accepted.
_F64 = ndpointer(dtype=np.float64, flags=("F_CONTIGUOUS", "ALIGNED"))
_I32 = ndpointer(dtype=np.int32, flags=("F_CONTIGUOUS", "ALIGNED"))
# Row-major sample matrices, for the entry points that read them as they lie.
_F64_ROWS = ndpointer(dtype=np.float64, flags=("C_CONTIGUOUS", "ALIGNED"))
# Outputs: the library writes into them.
_F64_OUT = ndpointer(dtype=np.float64, flags=("F_CONTIGUOUS", "ALIGNED", "WRITEABLE"))
_I32_OUT = ndpointer(dtype=np.int32, flags=("F_CONTIGUOUS", "ALIGNED", "WRITEABLE"))

_FIT = (
    ("n", _I32), ("p", _I32), ("K", _I32), ("x", _F64), ("y", _I32),
    ("means", _F64_OUT), ("vars", _F64_OUT), ("counts", _I32_OUT),
)
_PREDICT = (
    ("p", _I32), ("K", _I32), ("means", _F64), ("vars", _F64),
    ("counts", _I32), ("priors", _F64), ("m", _I32), ("x", _F64),
    ("post", _F64_OUT),
)
_FIT_ROWS = tuple((name, _F64_ROWS if name == "x" else kind) for name, kind in _FIT)
_PREDICT_ROWS = tuple((name, _F64_ROWS if name == "x" else kind) for name, kind in _PREDICT)
_SELECT = (
    ("n", _I32), ("p", _I32), ("K", _I32), ("x", _F64), ("y", _I32),
    ("means", _F64), ("vars", _F64), ("counts", _I32), ("priors", _F64),
    ("forced", _I32), ("excluded", _I32), ("selected", _I32_OUT),
    ("pooled", _I32), ("deviance", _I32), ("tabulate", _I32), ("loo", _I32),
    ("steps", _I32), ("errors", _F64_OUT), ("deviances", _F64_OUT),
)

_SCAN = (
    ("n", _I32), ("p", _I32), ("K", _I32), ("x", _F64), ("y", _I32),
    ("means", _F64), ("vars", _F64), ("counts", _I32), ("S", _F64), ("skip", _I32),
    ("pooled", _I32), ("deviance", _I32), ("loo", _I32),
    ("errors", _I32_OUT), ("deviances", _F64_OUT),
)
_ABSORB = (
    ("n", _I32), ("p", _I32), ("K", _I32), ("x", _F64), ("y", _I32),
    ("means", _F64), ("vars", _F64), ("counts", _I32), ("pooled", _I32), ("loo", _I32),
    ("v", _I32), ("S", _F64_OUT),
)

_RUN_INPUTS = (
    ("n", _I32), ("p", _I32), ("K", _I32), ("x", _F64), ("y", _I32),
    ("means", _F64), ("vars", _F64), ("counts", _I32), ("priors", _F64),
    ("forced", _I32), ("excluded", _I32), ("options", _I32), ("budget", _F64),
    ("stop", _I32),
)
_RUN_OUTPUTS = (
    ("selected", _I32_OUT), ("order", _I32_OUT), ("errors", _F64_OUT),
    ("deviances", _F64_OUT), ("path", _I32_OUT), ("info", _I32_OUT),
)

#: The one table of prototypes: entry point name -> ((argument, type), ...).
PROTOTYPES = {
    "dldawrap": _FIT,
    "dqdawrap": _FIT,
    "preddldawrap": _PREDICT,
    "preddqdawrap": _PREDICT,
    "scoredldawrap": _PREDICT,
    "scoredqdawrap": _PREDICT,
    "dldarowswrap": _FIT_ROWS,
    "dqdarowswrap": _FIT_ROWS,
    "preddldarowswrap": _PREDICT_ROWS,
    "preddqdarowswrap": _PREDICT_ROWS,
    "veskwrap": _SELECT,
    "veskpathwrap": _SELECT + (("path", _I32_OUT),),
    "veskscanwrap": _SCAN,
    "veskabsorbwrap": _ABSORB,
    "veskversionwrap": (("info", _I32_OUT),),
    "veskcheckwrap": (
        ("what", _I32), ("n", _I32), ("p", _I32), ("K", _I32), ("y", _I32), ("priors", _F64),
        ("forced", _I32), ("excluded", _I32), ("options", _I32), ("status", _I32_OUT),
    ),
    "veskthreadswrap": (("requested", _I32), ("work", _I32), ("threads", _I32_OUT)),
    "veskpriorswrap": (
        ("K", _I32), ("counts", _I32), ("mode", _I32), ("given", _F64), ("priors", _F64_OUT),
    ),
    "vesksmoothingwrap": (
        ("n", _I32), ("p", _I32), ("x", _F64), ("smoothing", _F64), ("epsilon", _F64_OUT),
    ),
    "veskrunwrap": _RUN_INPUTS + _RUN_OUTPUTS,
    "veskbeginwrap": (
        ("n", _I32), ("p", _I32), ("K", _I32), ("y", _I32), ("priors", _F64),
        ("options", _I32), ("state", _F64_OUT), ("seeds", _F64_OUT),
    ) + _RUN_OUTPUTS,
    "vesknextwrap": (
        ("forced", _I32), ("excluded", _I32), ("nblocks", _I32), ("isum", _I32),
        ("dsum", _F64), ("stop", _I32), ("state", _F64_OUT),
    ) + _RUN_OUTPUTS + (("action", _I32_OUT),),
    "veskblockwrap": (
        ("n", _I32), ("q", _I32), ("K", _I32), ("x", _F64), ("y", _I32), ("means", _F64),
        ("vars", _F64), ("counts", _I32), ("S", _F64), ("skip", _I32), ("options", _I32),
        ("start", _I32), ("isum", _I32_OUT), ("dsum", _F64_OUT),
    ),
}


def _stamp_text(hi, lo):
    return f"{hi & 0xFFFFFFFF:08x}{lo & 0xFFFFFFFF:08x}"


def _version_text(number):
    return f"{number // 10000}.{number // 100 % 100}.{number % 100}"


def _check_identity(lib):
    """Refuse a library that does not belong with this package, in one line."""
    from ._version import __version__, source_stamp, version_number

    where = lib._name
    try:
        entry = lib.veskversionwrap
    except AttributeError:
        raise ImportError(
            f"vesk: the library {where} is older than this package ({__version__}): it has no "
            "version entry point; rebuild it from this source tree") from None
    info = np.zeros(3, dtype=np.int32)
    entry.argtypes = [_I32_OUT]
    entry.restype = None
    entry(info)
    number, hi, lo = (int(v) for v in info)
    wanted = version_number(__version__)
    stamp, ours = _stamp_text(hi, lo), source_stamp()
    if wanted is not None and number != wanted:
        raise ImportError(
            f"vesk: the library {where} is version {_version_text(number)} but this package is "
            f"{__version__}; rebuild the library from this source tree or set VESK_LIBRARY to "
            "a matching one")
    if ours is not None and stamp != ours:
        raise ImportError(
            f"vesk: the library {where} was built from other sources (stamp {stamp}) than this "
            f"package's (stamp {ours}); rebuild it (cmake --build build) or set VESK_LIBRARY to "
            "a matching one")


def _bind(lib):
    _check_identity(lib)
    functions = {}
    for name, arguments in PROTOTYPES.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            raise ImportError(
                f"vesk: the library {lib._name} does not export the entry "
                f"point {name!r}; rebuild it from this source tree"
            ) from None
        function.argtypes = [argtype for _, argtype in arguments]
        function.restype = None
        functions[name] = function
    return functions


#: ``VESK_ISA`` values and the vector levels of ``veskisawrap``.
ISA_LEVELS = {"baseline": 0, "avx2": 1, "avx512": 2}


def _apply_isa(lib, environ=None):
    """Set the kernels' vector level from the environment variable ``VESK_ISA``.

    Parameters
    ----------
    lib : ctypes.CDLL
        The loaded library.
    environ : mapping, default=None
        Where ``VESK_ISA`` is read; ``os.environ`` when None.

    Returns
    -------
    level : int or None
        The level in use (0 baseline, 1 AVX2, 2 AVX-512), or None when
        ``VESK_ISA`` is unset or empty: the library then keeps the highest
        level the processor has. Every level gives the same bits.

    Raises
    ------
    ImportError
        When the value is not one of ``ISA_LEVELS`` or names a level the
        processor does not have.
    """
    environ = os.environ if environ is None else environ
    value = environ.get("VESK_ISA", "")
    if value == "":
        return None
    if value not in ISA_LEVELS:
        raise ImportError(f"vesk: VESK_ISA={value!r} is not a vector level; "
                          f"choices: {', '.join(ISA_LEVELS)}")
    function = lib.veskisawrap
    function.argtypes = [ndpointer(dtype=np.int32, flags=("C_CONTIGUOUS", "WRITEABLE"))]
    function.restype = None
    level = np.array([ISA_LEVELS[value]], dtype=np.int32)
    function(level)
    if level[0] != ISA_LEVELS[value]:
        have = [name for name, number in ISA_LEVELS.items() if number <= level[0]]
        raise ImportError(f"vesk: VESK_ISA={value!r} is above what this processor has; "
                          f"choices here: {', '.join(have)}")
    return int(level[0])


def _load():
    # The library is loaded on first use, not at import, so that
    # ``import vesk`` (and the command line's --help) work without it and a
    # missing library is reported where it is first needed.
    global LIBRARY, FUNCTIONS
    if "FUNCTIONS" not in globals():
        library = load_library()
        functions = _bind(library)
        _apply_isa(library)
        FUNCTIONS = functions
        LIBRARY = library
    return FUNCTIONS


def __getattr__(name):
    # ``LIBRARY`` and ``FUNCTIONS`` (entry point name -> typed ctypes
    # function) appear on first access.
    if name in ("LIBRARY", "FUNCTIONS"):
        _load()
        return globals()[name]
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def library_version():
    """The loaded library's version, ``"x.y.z"``.

    Returns
    -------
    version : str
    """
    info = np.zeros(3, dtype=np.int32)
    call("veskversionwrap", info)
    return _version_text(int(info[0]))


def call(name, *args):
    """Call one entry point with already converted arrays.

    Parameters
    ----------
    name : str
        One of the keys of ``PROTOTYPES``.
    *args : numpy.ndarray
        The arrays in the order of the C header, each of the dtype and
        layout its prototype demands.

    Returns
    -------
    None
        The entry point writes its results into the output arrays.
    """
    _load()[name](*args)
