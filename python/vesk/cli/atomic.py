"""Output files that appear whole or not at all.

Each file is written to a temporary file in the destination directory and
renamed over the destination only once it is complete, so an error or an
interrupt never leaves a half-written file behind (the rename is atomic on
one file system). A write that fails is reported naming the file, with
exit status 1.
"""

import contextlib
import os
import sys
import tempfile
import threading

from .errors import EXIT_IO, CliError, quote

__all__ = ["atomic_path", "atomic_text", "check_writable", "discard_pending"]

# Temporary files being written, removed by discard_pending() when a signal
# ends the process while a worker thread writes them.
_PENDING = set()
_PENDING_LOCK = threading.Lock()


def discard_pending():
    """Remove every temporary output file not yet renamed into place.

    Returns
    -------
    None
    """
    with _PENDING_LOCK:
        for tmp in list(_PENDING):
            with contextlib.suppress(OSError):
                os.unlink(tmp)
        _PENDING.clear()


def _write_error(path, exc):
    return CliError(f"{quote(path)}: cannot write: {exc.strerror or exc}", status=EXIT_IO)


def _resolve(path):
    # Follow links to their target; keep the given path where the target has
    # no name (/dev/stdout leads to /proc/self/fd/1, then to "pipe:[...]").
    target = os.path.realpath(path)
    return target if os.path.exists(target) or not os.path.exists(path) else path


def _special(target):
    # A device or pipe (e.g. /dev/stdout): a rename would replace the node itself.
    return os.path.exists(target) and not os.path.isfile(target) and not os.path.isdir(target)


def check_writable(path, option):
    """Fail early, before any work, when the output directory is unusable.

    Parameters
    ----------
    path : str
        The output file to be written.
    option : str
        The option that named it (``--out``, ``--plot``), for the message.

    Returns
    -------
    None

    Raises
    ------
    CliError
        If ``path`` is a directory, or its directory is missing or not
        writable (for a device or pipe: if it is not writable).
    """
    target = _resolve(path)
    if os.path.isdir(target):
        raise CliError(f"{option} {quote(path)}: is a directory")
    if _special(target):
        if not os.access(target, os.W_OK):
            raise CliError(f"{option} {quote(path)}: not writable")
        return
    directory = os.path.dirname(target)
    if not os.path.isdir(directory):
        raise CliError(f"{option} {quote(path)}: directory {quote(directory)} does not exist")
    if not os.access(directory, os.W_OK | os.X_OK):
        raise CliError(f"{option} {quote(path)}: directory {quote(directory)} is not writable")


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


@contextlib.contextmanager
def atomic_path(path):
    """Yield a temporary path beside ``path``; rename it to ``path`` on success.

    The temporary file keeps the destination's extension, so writers that
    pick a format from the name (matplotlib) see the right one. A link is
    followed (its target is replaced, the link stays); a device or pipe
    such as /dev/stdout is written directly, as it cannot be renamed over.

    Parameters
    ----------
    path : str
        The destination file.

    Yields
    ------
    tmp : str
        Where to write; removed if the block raises (interrupts included).
    """
    target = _resolve(path)
    if _special(target):
        try:
            yield target
        except CliError:
            raise
        except OSError as exc:
            raise _write_error(path, exc) from None
        return
    directory, base = os.path.split(target)
    _, ext = os.path.splitext(base)
    # mkstemp creates the file 0600; give it the mode of the file it replaces,
    # or the one a plain open() would.
    try:
        mode = os.stat(target).st_mode & 0o7777
    except FileNotFoundError:
        mode = 0o666 & ~_umask()
    try:
        with _PENDING_LOCK:
            fd, tmp = tempfile.mkstemp(prefix=f".{base}.", suffix=f".tmp{ext}", dir=directory)
            _PENDING.add(tmp)
        os.close(fd)
    except OSError as exc:
        raise _write_error(path, exc) from None
    try:
        yield tmp
        os.chmod(tmp, mode)
        with _PENDING_LOCK:
            os.replace(tmp, target)
            _PENDING.discard(tmp)
    except BaseException as exc:
        with _PENDING_LOCK:
            with contextlib.suppress(OSError):
                os.unlink(tmp)
            _PENDING.discard(tmp)
        if isinstance(exc, OSError):
            raise _write_error(path, exc) from None
        raise
@contextlib.contextmanager
def atomic_text(path):
    """Yield a text stream: standard output for None or '-', else an atomic file.

    Parameters
    ----------
    path : str or None
        The destination file, or None / ``'-'`` for standard output.

    Yields
    ------
    stream : text file
        UTF-8, no newline translation; a file is synced and renamed into
        place when the block ends without error.
    """
    if path is None or path == "-":
        yield sys.stdout
        sys.stdout.flush()
        return
    with atomic_path(path) as tmp:
        with open(tmp, "w", encoding="utf-8", newline="") as stream:
            yield stream
            stream.flush()
            if os.path.isfile(tmp):  # a pipe or terminal cannot be synced
                os.fsync(stream.fileno())
