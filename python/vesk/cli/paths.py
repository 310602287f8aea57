"""Checks, before any work, that no output would replace an input or an unwritable file.

Files are compared by device and inode, so a symbolic link, a hard link or
another spelling of an input's name is caught as well as the name itself.
"""

import os
import stat
import sys

from .errors import CliError, quote

__all__ = ["check_outputs", "check_replaceable"]


def _identity(path):
    """(st_dev, st_ino) of the regular file ``path`` leads to, or None."""
    try:
        info = os.stat(path)
    except (OSError, ValueError):
        return None
    return (info.st_dev, info.st_ino) if stat.S_ISREG(info.st_mode) else None


def _stdout_identity():
    try:
        info = os.fstat(sys.stdout.fileno())
    except (AttributeError, OSError, ValueError):  # e.g. replaced by a test's capture
        return None
    return (info.st_dev, info.st_ino) if stat.S_ISREG(info.st_mode) else None


def _named(what, path):
    return f"{what} {quote(path)}" if what else quote(path)


def check_replaceable(path, option):
    """Refuse to replace an existing file that its user could not write in place.

    The output is renamed into place, which needs only the directory's
    permission; the file's own permission must be honoured too.

    Parameters
    ----------
    path : str
        The output file.
    option : str
        The option that named it, for the message.

    Returns
    -------
    None

    Raises
    ------
    CliError
        If ``path`` leads to an existing regular file that is not writable.
    """
    target = os.path.realpath(path)
    try:
        info = os.stat(target)
    except OSError:
        return
    if stat.S_ISREG(info.st_mode) and not os.access(target, os.W_OK):
        raise CliError(f"{option} {quote(path)}: the file exists and is not writable; "
                       "it is not replaced")


def check_outputs(inputs, outputs, stdout=True):
    """Refuse any output that is one of the inputs, and any unwritable existing output.

    Parameters
    ----------
    inputs : list of (str, str)
        (what, path) of every file read, e.g. ``("--train", "train.csv")``.
    outputs : list of (str, str or None)
        (option, path) of every file to be written; None or ``-`` (standard
        output) entries are skipped.
    stdout : bool, default=True
        Also refuse a standard output redirected into an input file.

    Returns
    -------
    None

    Raises
    ------
    CliError
        Naming both the output and the input it would replace.
    """
    known = []
    for what, path in inputs:
        identity = _identity(path) if path and path != "-" else None
        if identity is not None:
            known.append((what, path, identity))
    written = [(option, path) for option, path in outputs if path and path != "-"]
    for option, path in written:
        identity = _identity(path)
        for what, source, ident in known:
            if identity == ident:
                same = "" if os.path.abspath(path) == os.path.abspath(source) else " (the same file)"
                raise CliError(f"{option} {quote(path)}: would replace the input "
                               f"{_named(what, source)}{same}; choose another output file")
        check_replaceable(path, option)
    if stdout:
        identity = _stdout_identity()
        for what, source, ident in known:
            if identity == ident:
                raise CliError(f"standard output is the input {_named(what, source)}; "
                               "redirect it to another file")
