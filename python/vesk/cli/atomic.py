"""Output files that appear whole or not at all.

Each file is written to a temporary file in the destination directory and
renamed over the destination only once it is complete, so an error or an
interrupt never leaves a half-written file behind (the rename is atomic on
one file system).
"""

import contextlib
import os
import sys
import tempfile

__all__ = ["atomic_path", "atomic_text", "check_writable"]


def check_writable(path, option):
    """Fail early, before any work, when the output directory is unusable."""
    from .errors import CliError

    directory = os.path.dirname(os.path.abspath(path)) or "."
    if os.path.isdir(path):
        raise CliError(f"{option} {path}: is a directory")
    if not os.path.isdir(directory):
        raise CliError(f"{option} {path}: directory {directory} does not exist")
    if not os.access(directory, os.W_OK | os.X_OK):
        raise CliError(f"{option} {path}: directory {directory} is not writable")


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


@contextlib.contextmanager
def atomic_path(path):
    """Yield a temporary path beside ``path``; rename it to ``path`` on success.

    The temporary file keeps the destination's extension, so writers that
    pick a format from the name (matplotlib) see the right one.
    """
    directory = os.path.dirname(os.path.abspath(path))
    base = os.path.basename(path)
    _, ext = os.path.splitext(base)
    fd, tmp = tempfile.mkstemp(prefix=f".{base}.", suffix=f".tmp{ext}", dir=directory)
    os.close(fd)
    try:
        yield tmp
        # mkstemp creates the file 0600; give it the mode a plain open() would.
        os.chmod(tmp, 0o666 & ~_umask())
        os.replace(tmp, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(tmp)
        raise


@contextlib.contextmanager
def atomic_text(path):
    """Yield a text stream: standard output for None or '-', else an atomic file."""
    if path is None or path == "-":
        yield sys.stdout
        sys.stdout.flush()
        return
    with atomic_path(path) as tmp:
        with open(tmp, "w", encoding="utf-8", newline="") as stream:
            yield stream
            stream.flush()
            os.fsync(stream.fileno())
