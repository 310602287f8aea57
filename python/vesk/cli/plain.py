"""Plain delimited text read with numpy alone: the common case, at parse speed.

A plain file has a header line and rows of one width, no quote character,
no NUL and, after the header, only printable ASCII, tabs and line ends
(``\\n`` or ``\\r\\n``). Such a file splits on its delimiter exactly as the
csv module and pandas split it, and numpy's loadtxt converts its numbers
with the same correctly rounded conversion that both of them use.

Anything else raises :class:`Refused`, and another reader reads the file
from the start: this module never guesses. The refusals include every
cell that is not a finite number in a column read as numbers (the other
readers name the cell and say what is wrong) and a ``-0`` in a column of
integers (pandas reads such a column as integers, so its zero has no sign).
"""

import gzip
import zlib

import numpy as np

__all__ = ["Refused", "PlainText", "file_bytes"]

_GZIP_MAGIC = b"\x1f\x8b"
_BOM = b"\xef\xbb\xbf"
# After the header: printable ASCII without the quote character, tabs and
# line ends. Other control characters are whitespace to numpy's parser but
# not to float(), and non-ASCII text needs the other readers' checks.
_PLAIN_BYTES = bytes(b for b in range(0x20, 0x7F) if b != ord('"')) + b"\t\n\r"


class Refused(Exception):
    """The file is not plain: another reader must read it."""


def file_bytes(path):
    """The bytes of a regular file, gunzipped when they are gzip data.

    Parameters
    ----------
    path : str
        A regular file.

    Returns
    -------
    data : bytes

    Raises
    ------
    Refused
        When the file cannot be read or gunzipped; the other readers open it
        again and report why.
    """
    try:
        with open(path, "rb") as stream:
            data = stream.read()
        if data[:2] == _GZIP_MAGIC:
            data = gzip.decompress(data)
    except (OSError, EOFError, zlib.error):
        raise Refused() from None
    return data


class PlainText:
    """A plain file split into its header and its rows.

    Parameters
    ----------
    data : bytes
        The whole (gunzipped) file.
    delimiter_of : callable
        Takes the header line (str) and returns the delimiter, one
        character: ``,``, ``\\t`` or ``;``.

    Attributes
    ----------
    header : list of str
        The fields of the header line.
    n : int
        Number of rows after the header.

    Raises
    ------
    Refused
        For a file that is not plain (see the module's notes), or one
        without rows.
    """

    def __init__(self, data, delimiter_of):
        start = len(_BOM) if data.startswith(_BOM) else 0
        end = data.find(b"\n", start)
        if end <= start:
            raise Refused()  # no row, or a blank line first
        head = data[start:end]
        if head.endswith(b"\r"):
            head = head[:-1]
        if b'"' in head or b"\r" in head or b"\x00" in head:
            raise Refused()
        # The body is plain when the header holds all the file's other bytes
        # (checked without copying the body).
        if len(data.translate(None, _PLAIN_BYTES)) != len(data[:end].translate(None, _PLAIN_BYTES)):
            raise Refused()
        try:
            header = head.decode("utf-8")
        except UnicodeDecodeError:
            raise Refused() from None
        if not header.strip(" \t"):
            raise Refused()  # pandas skips a blank header line, the csv module does not
        self.delimiter = delimiter = delimiter_of(header)
        text = str(memoryview(data)[end + 1:], "ascii")
        if "\r" in text:
            if text.count("\r") != text.count("\r\n"):
                raise Refused()  # a lone carriage return ends a row too
            text = text.replace("\r\n", "\n")
        lines = text.split("\n")
        del text
        lines = [line for line in lines if line]
        if not lines:
            raise Refused()
        bar = header.count(delimiter)
        for line in lines:
            # pandas skips lines of blanks, the csv module does not; a row of
            # another width is padded or refused by the other readers.
            if line.count(delimiter) != bar or not line.strip(" \t"):
                raise Refused()
        self.header = header.split(delimiter)
        self.lines = lines
        self.n = len(lines)
        self._cells = {}

    def cells(self, f):
        """The texts of file column ``f``, one per row.

        Parameters
        ----------
        f : int
            Column of the file, from 0.

        Returns
        -------
        cells : list of str
        """
        if f not in self._cells:
            d, width = self.delimiter, len(self.header)
            if f <= width // 2:
                cells = [line.split(d, f + 1)[f] for line in self.lines]
            else:
                cells = [line.rsplit(d, width - f)[1] for line in self.lines]
            self._cells[f] = cells
        return self._cells[f]

    def floats(self, columns):
        """File columns converted to an (n, len(columns)) Fortran float64 matrix.

        Parameters
        ----------
        columns : list of int
            Columns of the file, in the order wanted.

        Returns
        -------
        X : ndarray of shape (n, len(columns)), float64, Fortran order
            Finite values, each the correctly rounded value of its text.

        Raises
        ------
        Refused
            When a cell is not a finite number, or a column of integers
            holds a ``-0``.
        """
        if not columns:
            return np.empty((self.n, 0), order="F")
        try:
            with np.errstate(all="ignore"):
                X = np.loadtxt(self.lines, dtype=np.float64, delimiter=self.delimiter,
                               comments=None, quotechar=None, usecols=columns, ndmin=2)
        except ValueError:
            raise Refused() from None
        if X.shape != (self.n, len(columns)) or not np.isfinite(X).all():
            raise Refused()
        negative_zero = (X == 0) & np.signbit(X)
        if negative_zero.any():
            self._refuse_integer_zeros(columns, negative_zero)
        # loadtxt may leave a wide result flagged Fortran-contiguous as well;
        # a view recomputes the flags, so the copy below is made.
        return np.asfortranarray(X.view())

    def _refuse_integer_zeros(self, columns, negative_zero):
        """Refuse a ``-0`` in a column of integers: pandas reads it as the integer 0.

        A column is one of integers when no cell has a point or an exponent;
        the rows are looked at one by one, and only the columns that hold a
        ``-0`` written as an integer.
        """
        suspects = {}
        for i in np.flatnonzero(negative_zero.any(axis=1)):
            found = np.flatnonzero(negative_zero[i])
            for c, cell in zip(found, self._row_cells(i, [columns[c] for c in found])):
                if _integral(cell):
                    suspects[int(c)] = columns[c]
        for i in range(self.n):
            if not suspects:
                return
            cells = self._row_cells(i, list(suspects.values()))
            suspects = {c: f for (c, f), cell in zip(suspects.items(), cells) if _integral(cell)}
        if suspects:
            raise Refused()

    def _row_cells(self, i, fs):
        """The texts of row ``i`` at file columns ``fs``."""
        line = self.lines[i]
        cuts = np.flatnonzero(np.frombuffer(line.encode("ascii"), np.uint8)
                              == ord(self.delimiter))
        starts = np.concatenate(([0], cuts + 1))
        ends = np.concatenate((cuts, [len(line)]))
        return [line[int(starts[f]):int(ends[f])] for f in fs]


def _integral(cell):
    """Whether pandas may read the cell's column as integers (no point, no exponent)."""
    return not ("." in cell or "e" in cell or "E" in cell)
