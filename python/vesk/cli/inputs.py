"""An input file opened once: regular files by name, pipes read whole into memory.

A pipe, ``/dev/stdin``, a process substitution or ``-`` can be read only
once, so their bytes are kept (gunzipped) and every later look reads from
memory. A regular file is read from disk each time, which keeps the memory
of a large file to what the parser needs.

One streaming pass over the bytes notes what the readers must treat alike:
the first line (for the delimiter), NUL bytes (pandas would cut a cell
there), texts that only Python's float() reads as numbers (non-ASCII
characters, underscores) and an odd number of quote characters.
"""

import gzip
import io
import os
import stat
import sys

from .errors import CliError

__all__ = ["Input", "STDIN"]

STDIN = "-"
_GZIP_MAGIC = b"\x1f\x8b"
# Other compressions, by their first bytes, and how to undo them.
_OTHER_MAGIC = (
    (b"\xfd7zXZ\x00", "xz", "xz -d FILE"),
    (b"BZh", "bzip2", "bzip2 -d FILE"),
    (b"PK\x03\x04", "zip", "unzip FILE"),
    (b"\x28\xb5\x2f\xfd", "zstd", "zstd -d FILE"),
    (b"7z\xbc\xaf\x27\x1c", "7z", "7z x FILE"),
)


def refuse_other_compression(path, head):
    """Raise CliError when ``head`` (the first bytes) is of a compression vesk does not read."""
    for magic, kind, undo in _OTHER_MAGIC:
        if head.startswith(magic):
            raise CliError(f"{path}: {kind}-compressed; vesk reads plain or gzip-compressed "
                           f"text: decompress it ({undo}) or compress it with gzip instead")
_CHUNK = 1 << 20


class Input:
    """One input, opened for as many reads as the readers need.

    Parameters
    ----------
    path : str
        A file name, or ``-`` for standard input.

    Attributes
    ----------
    shown : str
        The name used in messages ("standard input" for ``-``).
    gz : bool
        The bytes are gzip-compressed (regular files; pipes are kept gunzipped).
    first_line : str
        The header line, without its line end.
    has_nul, suspect, odd_quotes : bool
        A NUL byte anywhere; a non-ASCII byte or an underscore after the
        header line; an odd count of ``"``.
    """

    def __init__(self, path):
        self.path = path
        self.shown = "standard input" if path == STDIN else path
        self.data = None
        if path == STDIN:
            self.data = sys.stdin.buffer.read()
        else:
            if not os.path.exists(path):
                raise CliError(f"{path}: no such file")
            if os.path.isdir(path):
                raise CliError(f"{path}: is a directory")
            if not stat.S_ISREG(os.stat(path).st_mode):
                with open(path, "rb") as stream:
                    self.data = stream.read()
        if self.data is not None:
            refuse_other_compression(self.shown, self.data[:8])
            if self.data[:2] == _GZIP_MAGIC:
                self.data = gzip.decompress(self.data)
            self.gz = False
        else:
            with open(path, "rb") as stream:
                head = stream.read(8)
            refuse_other_compression(self.shown, head)
            self.gz = head[:2] == _GZIP_MAGIC
        self._scan()

    def binary(self):
        """A new binary stream of the (gunzipped) bytes, from the start."""
        if self.data is not None:
            return io.BytesIO(self.data)
        return gzip.open(self.path, "rb") if self.gz else open(self.path, "rb")

    def stream(self):
        """A new text stream (UTF-8, byte order mark dropped, line ends kept)."""
        return io.TextIOWrapper(self.binary(), encoding="utf-8-sig", newline="")

    def pandas_source(self):
        """What pandas' reader takes: (path or buffer, compression)."""
        if self.data is not None:
            return io.BytesIO(self.data), None
        return self.path, "gzip" if self.gz else None

    def _scan(self):
        head, in_body = b"", False
        self.has_nul = self.suspect = False
        quotes = 0
        with self.binary() as stream:
            while True:
                chunk = stream.read(_CHUNK)
                if not chunk:
                    break
                if not in_body:
                    end = chunk.find(b"\n")
                    head += chunk if end < 0 else chunk[:end]
                    in_body = end >= 0
                    body = chunk[end + 1:] if end >= 0 else b""
                else:
                    body = chunk
                self.has_nul = self.has_nul or b"\x00" in chunk
                self.suspect = self.suspect or not body.isascii() or b"_" in body
                quotes += chunk.count(b'"')
        self.odd_quotes = quotes % 2 == 1
        self.first_line = head.decode("utf-8-sig").rstrip("\r")
