"""Reading data files: CSV or TSV, optionally gzip-compressed, with a header row.

The table is one row per sample (or, with ``transpose``, one row per
variable). The label is a named column (row); every other column is a
variable, except the sample-id column and columns the caller drops.

Parsing goes through C code. A plain file (no quotes, rows of one width,
an ASCII body; see :mod:`vesk.cli.plain`) is split in Python and its numbers
converted by numpy, without importing pandas. Any other file, and every
file holding a bad cell, is read again from the start by pandas' reader
when pandas is installed, else by the standard ``csv`` module with numpy
converting the text block to floats in one call; these two name the bad
cell. Cells are only looked at one by one on that error path, and when the
file holds texts that Python's float() reads but a plain number is not
(``1_000``, non-ASCII digits). All readers accept and refuse the same texts
and give the same bits. Pipes are read once, whole (see
:mod:`vesk.cli.inputs`).

Rows are numbered from 1 at the first line after the header; the header is
"row 0". With ``transpose`` the numbers and names are those of the file,
so a message points at the cell as the user sees it.
"""

import csv
import math
import operator
import os
from dataclasses import dataclass, field

import numpy as np

from . import plain
from .errors import EXIT_IO, CliError, quote
from .inputs import STDIN, Input

__all__ = ["MISSING", "Table", "read_table", "DEFAULT_ENGINE"]

#: Cell texts that mean "no value" (pandas' usual set; the same for both parsers).
MISSING = frozenset([
    "", "#N/A", "#N/A N/A", "#NA", "-1.#IND", "-1.#QNAN", "-NaN", "-nan", "1.#IND",
    "1.#QNAN", "<NA>", "N/A", "NA", "NULL", "NaN", "n/a", "nan", "null",
])

#: "auto" (the plain reader, then pandas when importable, else csv), "plain",
#: "pandas" or "csv".
DEFAULT_ENGINE = "auto"


@dataclass
class Table:
    """A data file read into a numeric matrix, its labels and sample ids.

    Parameters
    ----------
    path : str
        The file read.
    names : list of str
        Variable names, one per column of X.
    X : ndarray of shape (n_samples, n_variables), float64
        Finite values.
    label : str or None
        Name of the label column, if labels were read.
    labels : ndarray of shape (n_samples,), dtype object, or None
        Class label (str) of each sample.
    id_name : str or None
        Name of the sample-id column, if any.
    ids : list of str or None
        Id of each sample ('' where missing).
    id_reason : str or None
        Why that column is the id (or why there is none), for the report.
    dropped : list of str
        Columns dropped because no cell is a number.
    annotations : dict of str to list
        Requested text columns: one str (None where missing) per sample.
    """

    path: str
    names: list              # variable names, one per column of X
    X: np.ndarray            # (n_samples, n_variables) float64
    label: str = None        # name of the label column, if read
    labels: np.ndarray = None  # (n_samples,) object array of str
    id_name: str = None      # name of the sample-id column, if any
    ids: list = None         # one str per sample, if any
    id_reason: str = None    # why id_name is the id, or why there is none
    dropped: list = field(default_factory=list)  # columns dropped as non-numeric
    annotations: dict = field(default_factory=dict)  # name -> list of str (None if missing)

    @property
    def n_samples(self):
        """int: Number of samples (rows of X)."""
        return self.X.shape[0]


# --------------------------------------------------------------------------
# Opening and sniffing


def shown_path(path):
    """How messages name an input: standard input for ``-``."""
    return "standard input" if path == STDIN else path


def _delimiter(path, first_line):
    stem = path[:-3] if path.lower().endswith(".gz") else path
    ext = os.path.splitext(stem)[1].lower()
    if ext == ".csv":
        return ","
    if ext in (".tsv", ".tab"):
        return "\t"
    for candidate in ("\t", ",", ";"):
        if candidate in first_line:
            return candidate
    return ","


def _column_text(name, position):
    return quote(name) if name != "" else f"#{position + 1}"


def _lenient(token):
    """Why a text that Python's float() reads is still no number here (None if it is one).

    float() also reads digit separators (``1_000``), non-ASCII digits
    (``١٢``) and surrounding Unicode spaces; pandas' parser reads none of
    them, and neither reader may.
    """
    if token.isascii():
        return "digit separators are not read" if "_" in token else None
    return "only ASCII digits, signs and points are read"


def _bad_cell_message(token):
    """Why a cell's text is not a usable number (None if it is one)."""
    if token is None or token.strip() in MISSING:
        return "missing value"
    try:
        value = float(token)
    except ValueError:
        return f"not a number: {token!r}"
    why = _lenient(token)
    if why is not None:
        return f"not a number: {token!r} ({why})"
    if not math.isfinite(value):
        return f"not a finite number: {token!r}"
    return None


def _is_number(token):
    return _bad_cell_message(token) is None


def _holds_numbers(tokens):
    return any(map(_is_number, tokens))


def _first_lenient(tokens):
    """Index of the first cell that float() reads but the table may not, or None."""
    for i, token in enumerate(tokens):
        if token is not None and (not token.isascii() or "_" in token):
            try:
                float(token)
            except ValueError:
                continue
            if token.strip() not in MISSING:
                return i
    return None


def _first_bad(tokens):
    """First (index, message) of a cell that is not a finite number, and the count of numbers."""
    first, numbers = None, 0
    for i, token in enumerate(tokens):
        message = _bad_cell_message(token)
        if message is None:
            numbers += 1
        elif first is None:
            first = (i, message)
    return first, numbers


# --------------------------------------------------------------------------
# Three sources of cells behind one interface: names, n, strings(j), floats(cols)


class _PlainSource:
    """A plain file: texts split in Python, numbers converted by numpy.

    Its ``floats`` either returns finite values or raises
    :class:`vesk.cli.plain.Refused`; the error path is the other readers'.
    """

    def __init__(self, path, text, names):
        self.path = path
        self.transpose = False
        self.text = text
        self.names = names
        where = {name: f for f, name in enumerate(text.header)}
        self._file = [where[name] for name in names]
        self.n = text.n

    def where(self, i, j):
        return f"row {i + 1}, column {_column_text(self.names[j], j)}"

    def strings(self, j):
        return [None if c.strip() in MISSING else c for c in self.text.cells(self._file[j])]

    def text_cells(self, j):
        """None: numpy converted the column, so its cells are plain ASCII numbers."""
        return None

    def floats(self, cols):
        return self.text.floats([self._file[j] for j in cols]), None


class _CsvSource:
    """All cells as text, from the csv module; also serves transposed files."""

    def __init__(self, path, source, delimiter, transpose):
        self.path = path
        self.transpose = transpose
        rows = _rows(path, source, delimiter)
        if not rows:
            raise CliError(f"{path}: empty file (a header row is needed)")
        width = len(rows[0])
        for r, row in enumerate(rows[1:], start=1):
            if len(row) > width:
                raise CliError(f"{path}: {_too_long(r, len(row), rows[0], delimiter)}")
            if len(row) < width:
                row.extend([""] * (width - len(row)))
        self.header = rows[0]
        self.data = rows[1:]
        if transpose:
            # Table column 0 is the header row (sample ids); column j >= 1 is file row j.
            self.names = [self.header[0]] + [row[0] for row in self.data]
            self.n = width - 1
        else:
            self.names = list(self.header)
            self.n = len(self.data)

    def where(self, i, j):
        if self.transpose:
            return f"row {j} ({quote(self.names[j])}), column {_column_text(self.header[i + 1], i + 1)}"
        return f"row {i + 1}, column {_column_text(self.names[j], j)}"

    def strings(self, j):
        if self.transpose:
            cells = self.header[1:] if j == 0 else self.data[j - 1][1:]
        else:
            cells = [row[j] for row in self.data]
        return [None if c.strip() in MISSING else c for c in cells]

    def column_ok(self, j):
        """Whether column j converts to finite floats (fast check before a cell-by-cell look)."""
        try:
            with np.errstate(all="ignore"):
                return bool(np.isfinite(np.array(self._raw(j), dtype=np.float64)).all())
        except ValueError:
            return False

    def _raw(self, j):
        if self.transpose:
            return self.data[j - 1][1:]
        return [row[j] for row in self.data]

    def text_cells(self, j):
        """Column j's cells as text (every column of this reader is text)."""
        return self._raw(j)

    def floats(self, cols):
        if not cols:
            return np.empty((self.n, 0)), None
        try:
            with np.errstate(all="ignore"):
                if self.transpose:
                    # (p, n) in C order is (n, p) in Fortran order: the library's layout.
                    return np.array([self.data[j - 1][1:] for j in cols], dtype=np.float64).T, None
                if len(cols) == 1:
                    block = [(row[cols[0]],) for row in self.data]
                else:
                    getter = operator.itemgetter(*cols)
                    block = [getter(row) for row in self.data]
                return np.array(block, dtype=np.float64), None
        except ValueError:
            return None, self._raw


class _PandasSource:
    """Numbers parsed by pandas' C reader; text columns kept as str."""

    def __init__(self, path, source, delimiter, header, text_columns, usecols):
        import pandas as pd

        self.path = path
        self.transpose = False
        text_names = [c for c in header if c in text_columns and (usecols is None or c in usecols)]
        data, compression = source.pandas_source()
        try:
            frame = pd.read_csv(
                # Names from the header as the csv module reads it (pandas would
                # rename an empty first name).
                data, sep=delimiter, header=0, names=header,
                dtype={c: str for c in text_names}, compression=compression,
                encoding="utf-8-sig",
                na_values=sorted(MISSING), keep_default_na=False,
                float_precision="round_trip", low_memory=False,
                usecols=usecols, skip_blank_lines=True,
            )
        except pd.errors.EmptyDataError:
            raise CliError(f"{path}: empty file (a header row is needed)") from None
        except pd.errors.ParserError as exc:
            if "out of memory" in str(exc):
                raise MemoryError() from None
            self._refuse_long_row(source, delimiter, header)
            raise CliError(f"{path}: cannot parse: {exc}") from None
        if len(frame) and not isinstance(frame.index, pd.RangeIndex):
            # pandas takes the first fields as an index when rows are longer than the header
            self._refuse_long_row(source, delimiter, header)
            raise CliError(f"{path}: rows have more fields than the header")
        self.frame = frame
        self.names = [str(c) for c in frame.columns]
        self.n = len(frame)
        self._input, self._delimiter = source, delimiter

    def _refuse_long_row(self, source, delimiter, header):
        # The csv reader names the first row longer than the header.
        for r, row in enumerate(_rows(self.path, source, delimiter)[1:], start=1):
            if len(row) > len(header):
                raise CliError(f"{self.path}: {_too_long(r, len(row), header, delimiter)}")

    def where(self, i, j):
        return f"row {i + 1}, column {_column_text(self.names[j], j)}"

    def cell_text(self, i, j):
        """The text of cell (i, j) as the file holds it (read again: for messages only)."""
        rows = _rows(self.path, self._input, self._delimiter)
        field = list(rows[0]).index(self.names[j]) if self.names[j] in rows[0] else j
        row = rows[i + 1] if i + 1 < len(rows) else []
        return row[field] if field < len(row) else None

    def text_cells(self, j):
        """Column j's cells as text, or None when pandas parsed them as numbers."""
        if self.frame.dtypes.iloc[j].kind in "fiub":
            return None
        return self._tokens(j)

    def _tokens(self, j):
        column = self.frame.iloc[:, j]
        if column.dtype.kind in "fiu":
            return ["nan" if v != v else repr(float(v)) for v in column.tolist()]
        return [None if v is None or (isinstance(v, float) and v != v) else str(v)
                for v in column.tolist()]

    def strings(self, j):
        return [None if t is None or t.strip() in MISSING else t for t in self._tokens(j)]

    def column_ok(self, j):
        """Whether column j converts to finite floats (fast check before a cell-by-cell look)."""
        column = self.frame.iloc[:, j]
        try:
            if column.dtype.kind in "fiu":
                values = column.to_numpy(dtype=np.float64)
            elif column.dtype.kind == "O":
                values = np.array(column.tolist(), dtype=np.float64)
            else:
                return False
        except (ValueError, TypeError):
            return False
        return bool(np.isfinite(values).all())

    def floats(self, cols):
        if not cols:
            return np.empty((self.n, 0)), None
        dtypes = self.frame.dtypes.to_numpy()
        kinds = [dtypes[j].kind for j in cols]
        if all(k in "fiu" for k in kinds):
            block = self.frame.iloc[:, cols].to_numpy(dtype=np.float64)
            return np.asfortranarray(block), None
        X = np.empty((self.n, len(cols)), order="F")
        for c, (j, kind) in enumerate(zip(cols, kinds)):
            column = self.frame.iloc[:, j]
            if kind in "fiu":
                X[:, c] = column.to_numpy(dtype=np.float64)
                continue
            if kind != "O":  # e.g. bool: True/False are not numbers
                return None, self._tokens
            try:
                X[:, c] = np.array(column.tolist(), dtype=np.float64)
            except (ValueError, TypeError):
                return None, self._tokens
        return X, None


# --------------------------------------------------------------------------


def _rows(path, source, delimiter):
    """The non-blank rows of ``source``; an unclosed quote is an error, not one huge field."""
    with source.stream() as stream:
        rows = [row for row in csv.reader(stream, delimiter=delimiter) if row]
    if source.odd_quotes:
        count = 0
        try:
            with source.stream() as stream:
                for row in csv.reader(stream, delimiter=delimiter, strict=True):
                    count += 1 if row else 0
        except csv.Error as exc:
            if "unexpected end of data" in str(exc):
                where = f"row {count}" if count else "header"
                raise CliError(f"{path}: {where}: a quoted field is not closed "
                               "before the end of the file") from None
    return rows


def _too_long(r, got, header, delimiter):
    hint = ""
    if delimiter == "," and ";" in "".join(header):
        hint = " (the header holds ';', but a .csv name sets ',' as the delimiter)"
    return f"row {r}: {got} fields, but the header has {len(header)}{hint}"


def _refuse_nul(path, source, delimiter):
    """Name the cell holding a NUL byte (pandas would cut the cell there)."""
    header = None
    for r, row in enumerate(_rows(path, source, delimiter)):
        if header is None:
            header = row
        for j, cell in enumerate(row):
            if "\x00" in cell:
                if r == 0:
                    raise CliError(f"{path}: header, column {j + 1}: a NUL byte in the name")
                name = _column_text(header[j], j) if j < len(header) else f"#{j + 1}"
                raise CliError(f"{path}: row {r}, column {name}: a NUL byte in the cell")
    raise CliError(f"{path}: a NUL byte in the file")


def _kept_names(header, wanted, text_columns):
    """The columns read: all, or the wanted ones with the text columns and the first."""
    if wanted is None:
        return list(header)
    keep = set(wanted) | set(text_columns) | {header[0]}
    return [c for c in header if c in keep]


def _open_plain(path, shown, raw, text_columns, wanted):
    """The plain reader's source, or :class:`vesk.cli.plain.Refused`."""
    data = plain.file_bytes(path) if raw is None else raw.data
    text = plain.PlainText(data, lambda first_line: _delimiter(path, first_line))
    _check_names(shown, text.header, False)
    source = _PlainSource(shown, text, _kept_names(text.header, wanted, text_columns))
    source.suspect = False
    return source


def _open_source(path, shown, raw, transpose, engine, text_columns, wanted):
    """Read ``path`` with pandas or csv; ``wanted`` restricts the columns read."""
    if raw is None:
        raw = Input(path)
    first_line = raw.first_line
    delimiter = _delimiter(path, first_line)
    if raw.has_nul:
        _refuse_nul(shown, raw, delimiter)
    if engine == "auto":
        try:
            import pandas  # noqa: F401
            engine = "csv" if transpose else "pandas"
        except ImportError:
            engine = "csv"
        except SystemError as exc:
            # Memory runs out inside pandas' extension modules as they load;
            # CPython then reports "error return without exception set".
            raise MemoryError() from exc
    if engine == "csv":
        source = _CsvSource(shown, raw, delimiter, transpose)
    else:
        if transpose:
            raise ValueError("the pandas reader does not transpose")
        with raw.stream() as stream:
            header = next((row for row in csv.reader(stream, delimiter=delimiter) if row), [])
        if not header:
            raise CliError(f"{shown}: empty file (a header row is needed)")
        _check_names(shown, header, False)
        usecols = None if wanted is None else _kept_names(header, wanted, text_columns)
        source = _PandasSource(shown, raw, delimiter, header,
                               set(text_columns) | {header[0]}, usecols)
    # float() reads more than a plain number; only such texts need a closer look.
    source.suspect = raw.suspect
    return source


def _check_names(path, names, transpose):
    seen = {}
    what = "row name" if transpose else "column name"
    for j, name in enumerate(names):
        if name == "" and j > 0:
            where = f"row {j}" if transpose else f"header, column {j + 1}"
            raise CliError(f"{path}: {where}: empty {what}")
        if name in seen:
            if transpose:
                where = f"rows {seen[name]} and {j}"
            else:
                where = f"header, columns {seen[name] + 1} and {j + 1}"
            raise CliError(f"{path}: {where}: {what} {name!r} appears twice")
        seen[name] = j


def _locate(source, cols, tokens_of, drop_text, hint_j=None):
    """On the error path: the first bad cell in file order, or the text-only columns.

    Returns the columns to keep; raises CliError for a bad cell in a kept column.
    """
    keep, bad = [], []
    for j in cols:
        if source.column_ok(j):
            keep.append(j)
            continue
        first, numbers = _first_bad(tokens_of(j))
        if first is None:
            keep.append(j)
        elif drop_text and numbers == 0:
            continue
        else:
            keep.append(j)
            bad.append((first[0], j, first[1]))
    if bad:
        key = (lambda b: (b[1], b[0])) if source.transpose else (lambda b: (b[0], b[1]))
        i, j, message = min(bad, key=key)
        if j == hint_j and message.startswith("not a number"):
            name = quote(source.names[j])
            message += f" (if column {name} holds the sample ids, name it: --id {name})"
        raise CliError(f"{source.path}: {source.where(i, j)}: {message}")
    return keep


def _refuse_lenient(source, cols):
    """The first cell, in file order, that converted only because float() is lenient."""
    bad = []
    for j in cols:
        cells = source.text_cells(j)
        i = _first_lenient(cells) if cells is not None else None
        if i is not None:
            bad.append((i, j))
    if bad:
        key = (lambda b: (b[1], b[0])) if source.transpose else (lambda b: b)
        i, j = min(bad, key=key)
        token = source.text_cells(j)[i]
        raise CliError(f"{source.path}: {source.where(i, j)}: {_bad_cell_message(token)}")


def _check_finite(source, X, cols):
    if X.size == 0:
        return
    finite = np.isfinite(X)
    if finite.all():
        return
    rows, where = np.nonzero(~finite)
    if source.transpose:
        order = np.lexsort((rows, where))
    else:
        order = np.lexsort((where, rows))
    i, c = int(rows[order[0]]), int(where[order[0]])
    text = None
    if hasattr(source, "cell_text"):
        text = source.cell_text(i, cols[c])
    elif source.text_cells(cols[c]) is not None:
        text = source.text_cells(cols[c])[i]
    shown = text.strip() if isinstance(text, str) else repr(float(X[i, c]))
    message = "missing value" if np.isnan(X[i, c]) else f"not a finite number: {shown!r}"
    raise CliError(f"{source.path}: {source.where(i, cols[c])}: {message}")


def read_table(path, *, label=None, label_optional=False, drop=(), drop_non_numeric=False,
               transpose=False, id_column=None, columns=None, strict_drop=True,
               annotations=(), engine=None, layer=None):
    """Read a data file into a :class:`Table`.

    Parameters
    ----------
    path : str
        CSV or TSV file (delimiter from the extension, else sniffed from the
        header), optionally gzip-compressed; ``-`` for standard input. Pipes
        and process substitutions are read once, whole.
    label : str or None
        Name of the label column (with ``transpose``: the label row).
    label_optional : bool
        The labels are not wanted (a test file for prediction): the label
        column may be absent, and when present it is skipped unread, so a
        missing label there is no error.
    drop : iterable of str
        Columns that are not variables (e.g. other annotations); each must exist.
    drop_non_numeric : bool
        Also drop every column in which no cell is a number.
    transpose : bool
        The file has one row per variable and one column per sample.
    id_column : str or None
        The sample-id column. By default the first column is the id when no
        cell of it is a number (or it is dropped); with ``transpose``, the
        header row. A first column that holds numbers is a variable.
    columns : list of str or None
        Read exactly these variables, in this order (others are ignored).
    annotations : iterable of str
        Text columns returned in ``Table.annotations`` (not variables).
    strict_drop : bool
        Fail when a column in ``drop`` does not exist (else skip it).
    engine : {"auto", "plain", "pandas", "csv"} or None
        Parser; None takes :data:`DEFAULT_ENGINE`. "auto" tries the plain
        reader first and hands a file it refuses to pandas (csv without
        pandas); "plain" is the plain reader alone, which raises
        :class:`vesk.cli.plain.Refused` for such a file.
    layer : str or None
        For an AnnData file (``.h5ad``, read by :mod:`vesk.cli.h5ad`): the
        layer to read instead of its X.

    Returns
    -------
    table : Table
        The variables as a float64 matrix, with labels, ids and annotations.

    Raises
    ------
    CliError
        For a missing file or column, a bad or missing cell (NUL bytes,
        digit separators and non-ASCII digits included), a missing label:
        one line naming the file, row and column. Running out of memory
        gives status 1.
    """
    from . import h5ad

    if h5ad.is_h5ad(path):
        return h5ad.read_h5ad(path, label=label, label_optional=label_optional, drop=drop,
                              id_column=id_column, columns=columns, strict_drop=strict_drop,
                              annotations=annotations, layer=layer, transpose=transpose)
    if layer is not None:
        raise CliError(f"--layer: {quote(layer)}: layers belong to .h5ad input, not to "
                       f"{shown_path(path)}")
    engine = engine or DEFAULT_ENGINE
    drop = list(dict.fromkeys(drop))
    annotations = list(annotations)
    text_columns = [c for c in [label, id_column, *drop, *annotations] if c is not None]
    shown = shown_path(path)
    if label is not None and label in drop:
        raise CliError(f"--drop: {quote(label)} is the label column (--label); "
                       "it cannot also be dropped")
    if label is not None and id_column is not None and label == id_column:
        raise CliError(f"--id: {quote(label)} is the label column (--label); "
                       "it cannot also be the sample ids")
    try:
        return _read(path, shown, label, label_optional, drop, drop_non_numeric, transpose,
                     id_column, columns, strict_drop, annotations, engine, text_columns)
    except MemoryError:
        raise CliError(f"{shown}: out of memory while reading the file", status=EXIT_IO) from None
    except (OSError, EOFError) as exc:
        reason = exc.strerror if isinstance(exc, OSError) and exc.strerror else str(exc)
        raise CliError(f"{shown}: cannot read: {reason}", status=EXIT_IO) from None
    except UnicodeDecodeError as exc:
        raise CliError(f"{shown}: not a UTF-8 text file (byte {exc.start + 1} is not UTF-8)") \
            from None
    except csv.Error as exc:
        raise CliError(f"{shown}: cannot parse: {exc}") from None


def _read(path, shown, label, label_optional, drop, drop_non_numeric, transpose, id_column,
          columns, strict_drop, annotations, engine, text_columns):
    options = (label, label_optional, drop, drop_non_numeric, id_column, columns, strict_drop,
               annotations)
    raw = None
    if engine in ("auto", "plain"):
        if transpose:
            if engine == "plain":
                raise ValueError("the plain reader does not transpose")
        else:
            if path == STDIN or not os.path.isfile(path):
                raw = Input(path)  # a pipe is read once, whole, for every reader
            try:
                return _table(_open_plain(path, shown, raw, text_columns, columns), *options)
            except plain.Refused:
                if engine == "plain":
                    raise
    source = _open_source(path, shown, raw, transpose, engine, text_columns, columns)
    return _table(source, *options)


def _table(source, label, label_optional, drop, drop_non_numeric, id_column, columns,
           strict_drop, annotations):
    """The table of ``source``: labels, ids, annotations and the variables' matrix."""
    transpose = source.transpose
    path = source.path
    names = source.names
    _check_names(path, names, transpose)
    what = "row" if transpose else "column"
    position = {name: j for j, name in enumerate(names)}
    if source.n == 0:
        raise CliError(f"{path}: no samples (only a header)")

    def lookup(name, option):
        if name not in position or (transpose and position[name] == 0):
            shown = ", ".join(map(quote, names[1:6] if transpose else names[:6]))
            more = ", ..." if len(names) > 6 else ""
            raise CliError(f"{path}: {option}no {what} named {name!r} ({what}s: {shown}{more})")
        return position[name]

    label_j = None
    if label is not None:
        if label in position and not (transpose and position[label] == 0):
            label_j = position[label]
        elif not label_optional:
            lookup(label, "")
    dropped = {lookup(name, "--drop: ") for name in drop if strict_drop or name in position}

    # The id column is named, or is the first column when nothing in it is a
    # number: one odd cell never turns a column of numbers into ids.
    id_j, id_reason = None, "none: no --id, and the first column holds numbers"
    if id_column is not None:
        id_j, id_reason = lookup(id_column, "--id: "), "named by --id"
    elif transpose:
        id_j, id_reason = 0, "the header row (--transpose)"
    elif label_j == 0:
        id_reason = "none: the first column is the label"
    elif 0 in dropped:
        id_j, id_reason = 0, "the first column, dropped by --drop"
    elif not _holds_numbers(source.strings(0)):
        id_j, id_reason = 0, "the first column, which holds no numbers"

    labels = None
    if label_j is not None and not label_optional:
        values = source.strings(label_j)
        for i, value in enumerate(values):
            if value is None:
                raise CliError(f"{path}: {source.where(i, label_j)}: missing class label")
        labels = np.array([v.strip() for v in values], dtype=object)

    ids = None
    if id_j is not None:
        ids = [v if v is not None else "" for v in source.strings(id_j)]

    notes = {name: lookup(name, "") for name in annotations}
    skip = dropped | {label_j, id_j} | set(notes.values())
    if columns is not None:
        cols = []
        for name in columns:
            if name not in position or position[name] in skip:
                raise CliError(f"{path}: no {what} named {name!r} (a variable of the training data)")
            cols.append(position[name])
    else:
        cols = [j for j in range(len(names)) if j not in skip]

    X, tokens_of = source.floats(cols)
    auto = drop_non_numeric and columns is None
    kept = cols
    if X is None:
        # Error path: look at the cells one by one, to name the bad one.
        # A first column that was not taken as the ids: say how to take it.
        hint_j = 0 if id_column is None and not transpose else None
        kept = _locate(source, cols, tokens_of, auto, hint_j)
        X, _ = source.floats(kept)
        if X is None:  # _locate found every bad cell; keep any other failure visible
            raise CliError(f"{path}: cannot convert the variables to numbers")
    elif auto and X.size:
        # Converted, but a column may hold nothing but missing values.
        numeric = np.isfinite(X).any(axis=0)
        if not numeric.all():
            kept = [j for j, keep in zip(cols, numeric) if keep]
            X = X[:, numeric]
    if getattr(source, "suspect", False):
        _refuse_lenient(source, kept)
    kept_set = set(kept)
    auto_dropped = [names[j] for j in cols if j not in kept_set]
    cols = kept
    _check_finite(source, X, cols)
    if X.shape[1] == 0 and columns is None:
        raise CliError(f"{path}: no variables left (every {what} is the label, an id or dropped)")
    return Table(
        path=path, names=[names[j] for j in cols], X=X,
        label=label if labels is not None else None, labels=labels,
        id_name=names[id_j] if id_j is not None else None, ids=ids, id_reason=id_reason,
        dropped=auto_dropped,
        annotations={name: source.strings(j) for name, j in notes.items()},
    )
