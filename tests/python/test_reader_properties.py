"""Property tests of the readers: random bytes, CSV-like texts and plain numeric files.

For every input pandas' reader and the csv module's either refuse it with a
one-line error of status 2, or read the same table; the default reader
(the plain reader, handing what it refuses to pandas) gives pandas' answer
exactly: the same message, or the same table with the same bits.
"""

import sys
from pathlib import Path

import numpy as np
import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))

from vesk.cli import io as cli_io  # noqa: E402
from vesk.cli import plain  # noqa: E402
from vesk.cli.errors import CliError  # noqa: E402

pytest.importorskip("pandas")

# Cells that are numbers, near-numbers and not numbers: what a careless or
# hostile file holds.
NUMBERS = st.one_of(st.floats(allow_nan=False, allow_infinity=False).map(repr),
                    st.integers(-10**20, 10**20).map(str))
ODD = st.one_of(
    st.sampled_from(["1", "-2.5", "+1.5", ".5", "5.", "1e5", "1E+05", " 3 ", "0", "-0", "007",
                     "1_000", "١٢", "１２", "\u00a01.5", "1.5\u00a0", "inf", "-Infinity", "nan",
                     "NA", "", "N/A", "null", "1e400", "0x10", "1,5", "1;5", '"2"', '"a,b"',
                     "x", "X\x00Q", "0.8\x0016", "True", "1e", "--1", "\t", "é", '"', "'",
                     "9007199254740993", "18446744073709551616", "\x1c3", "3\x1f", "\x0b1",
                     "1\x0c", "-0.0", "5e-324", "1e-400", "  -0  ", "\r", "#1"]),
    st.text(alphabet=st.characters(blacklist_categories=("Cs",)), max_size=6),
)
# Mostly numbers, so that many texts read as a table and the tables are compared.
CELLS = st.one_of(*[NUMBERS] * 12, ODD)


@st.composite
def csv_like(draw):
    n_cols = draw(st.integers(1, 5))
    header = ["id", "label"] + [f"v{j}" for j in range(n_cols)]
    if draw(st.booleans()):
        header[draw(st.integers(0, len(header) - 1))] = draw(CELLS)
    rows = [",".join(header)]
    for i in range(draw(st.integers(0, 6))):
        width = len(header) + draw(st.sampled_from([0] * 12 + [-1, 1]))
        cells = [f"s{i}", draw(st.sampled_from(["A", "B"] * 6 + ["", "C", " A"]))]
        cells += [draw(CELLS) for _ in range(max(width - 2, 0))]
        rows.append(",".join(cells[:max(width, 0)]))
    end = draw(st.sampled_from(["\n", "\r\n", ""]))
    return (end or "\n").join(rows) + end


ENGINES = ("pandas", "csv", "auto")


def read_all(tmp_path, data, name="data.csv", **options):
    path = tmp_path / name
    path.write_bytes(data)
    outcomes = []
    for engine in ENGINES:
        try:
            outcomes.append(cli_io.read_table(str(path), engine=engine, **options))
        except CliError as exc:
            outcomes.append(exc)
    return outcomes


def same_table(a, b):
    assert a.names == b.names and a.id_name == b.id_name and a.ids == b.ids
    assert a.id_reason == b.id_reason and a.dropped == b.dropped
    assert a.annotations == b.annotations
    assert [None if t.labels is None else list(t.labels) for t in (a, b)][0] == \
        (None if b.labels is None else list(b.labels))


def check_agree(outcomes):
    pandas_, csv_, auto = outcomes
    for outcome in outcomes:
        if isinstance(outcome, CliError):
            assert outcome.status == 2, outcome
            assert str(outcome).isprintable(), outcome  # one line, names escaped
    assert isinstance(pandas_, CliError) == isinstance(csv_, CliError), outcomes
    assert isinstance(auto, CliError) == isinstance(pandas_, CliError), outcomes
    if isinstance(pandas_, CliError):
        assert str(auto) == str(pandas_)
        return
    same_table(pandas_, csv_)
    assert pandas_.X.shape == csv_.X.shape and np.array_equal(pandas_.X, csv_.X)
    same_table(pandas_, auto)
    assert auto.X.dtype == np.float64 and auto.X.flags.f_contiguous
    assert auto.X.shape == pandas_.X.shape and auto.X.tobytes() == pandas_.X.tobytes()


SETTINGS = settings(max_examples=400, deadline=None, derandomize=True,
                    suppress_health_check=[HealthCheck.function_scoped_fixture])


@pytest.mark.slow
@SETTINGS
@given(text=csv_like())
def test_csv_like_texts_read_alike(tmp_path, text):
    check_agree(read_all(tmp_path, text.encode("utf-8", "surrogatepass"), label="label"))


@SETTINGS
@given(data=st.binary(max_size=200))
def test_random_bytes_read_alike(tmp_path, data):
    check_agree(read_all(tmp_path, data, label="label", label_optional=True))


# ------------------------------------------------------------ plain numeric files

SPECIAL = [0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308, 2.225073858507201e-308,
           1.7976931348623157e308, -1.7976931348623157e308, 0.1, 1 / 3, 2 ** 53 + 1.0, 1e22]


@st.composite
def number_text(draw, blanks):
    """A number written as programs and people write them, padded with ``blanks``."""
    kind = draw(st.sampled_from(["repr", "g17", "fixed", "exp", "digits", "int", "special"]))
    if kind == "digits":  # more digits than a double holds, rounding cases included
        whole = draw(st.text("0123456789", min_size=1, max_size=25))
        frac = draw(st.text("0123456789", max_size=40))
        text = whole + ("." + frac if frac or draw(st.booleans()) else "")
        if draw(st.booleans()):
            text += draw(st.sampled_from("eE")) + draw(st.sampled_from(["", "+", "-"])) + \
                str(draw(st.integers(0, 330)))
    elif kind == "int":
        text = str(draw(st.integers(0, 10 ** 25)))
    else:
        value = draw(st.sampled_from(SPECIAL)) if kind == "special" else \
            draw(st.floats(allow_nan=False, allow_infinity=False))
        fmt = {"repr": repr, "g17": "{:.17g}".format, "fixed": "{:.3f}".format,
               "exp": "{:e}".format, "special": repr}[kind]
        text = fmt(abs(value))
        if np.signbit(value):
            text = "-" + text
    if not text.startswith("-"):
        text = draw(st.sampled_from(["", "", "", "+", "-"])) + text
    pad = st.sampled_from(["", "", ""] + blanks)
    return draw(pad) + text + draw(pad)


@st.composite
def plain_file(draw):
    p = draw(st.integers(1, 6))
    n = draw(st.integers(1, 6))
    delimiter = draw(st.sampled_from([",", "\t"]))
    header = ["id", "label"] + [f"v{j}" for j in range(p)]
    blanks = [" ", "  "] + (["\t", " \t"] if delimiter == "," else [])
    cells = [[draw(number_text(blanks)) for _ in range(p)] for _ in range(n)]
    rows = [delimiter.join(header)]
    rows += [delimiter.join([f"s{i}", "AB"[i % 2]] + cells[i]) for i in range(n)]
    end = draw(st.sampled_from(["\n", "\r\n"]))
    text = end.join(rows) + draw(st.sampled_from([end, ""]))
    if draw(st.booleans()):
        text = text.replace(end, end + end, 1)  # a blank line after the header
    bom = "\ufeff" if draw(st.booleans()) else ""
    return bom + text, delimiter, cells


def integer_zero_column(cells):
    """Whether a column holds a -0 and only texts without a point or an exponent."""
    for column in zip(*cells):
        integral = all(not set(c) & set(".eE") for c in column)
        if integral and any(float(c) == 0 and str(c).strip().startswith("-") for c in column):
            return True
    return False


@SETTINGS
@given(case=plain_file())
def test_plain_files_read_with_the_bits_of_pandas(tmp_path, case):
    text, delimiter, cells = case
    name = "data.csv" if delimiter == "," else "data.tsv"
    outcomes = read_all(tmp_path, text.encode(), name=name, label="label")
    check_agree(outcomes)
    want = np.array([[float(c) for c in row] for row in cells])
    if not np.isfinite(want).all():
        return
    try:
        got = cli_io.read_table(str(tmp_path / name), label="label", engine="plain")
    except plain.Refused:
        assert integer_zero_column(cells)  # pandas reads a column of integers as int64
        return
    assert not integer_zero_column(cells)
    assert got.X.tobytes() == want.tobytes()  # float() of each text, sign of zero included
