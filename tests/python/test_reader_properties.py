"""Property test of the two readers: random bytes and CSV-like texts.

For every input both readers (pandas' and the csv module's) either refuse
it with a one-line error of status 2, or read the same table.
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
                     "9007199254740993", "18446744073709551616"]),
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


def read_both(tmp_path, data, **options):
    path = tmp_path / "data.csv"
    path.write_bytes(data)
    outcomes = []
    for engine in ("pandas", "csv"):
        try:
            outcomes.append(cli_io.read_table(str(path), engine=engine, **options))
        except CliError as exc:
            outcomes.append(exc)
    return outcomes


def check_agree(outcomes):
    first, second = outcomes
    for outcome in outcomes:
        if isinstance(outcome, CliError):
            assert outcome.status == 2, outcome
            assert str(outcome).isprintable(), outcome  # one line, names escaped
    assert isinstance(first, CliError) == isinstance(second, CliError), outcomes
    if isinstance(first, CliError):
        return
    assert first.names == second.names
    assert first.X.shape == second.X.shape and np.array_equal(first.X, second.X)
    assert first.id_name == second.id_name and first.ids == second.ids
    labels = [None if t.labels is None else list(t.labels) for t in outcomes]
    assert labels[0] == labels[1]


SETTINGS = settings(max_examples=400, deadline=None, derandomize=True,
                    suppress_health_check=[HealthCheck.function_scoped_fixture])


@pytest.mark.slow
@SETTINGS
@given(text=csv_like())
def test_csv_like_texts_read_alike(tmp_path, text):
    check_agree(read_both(tmp_path, text.encode("utf-8", "surrogatepass"), label="label"))


@SETTINGS
@given(data=st.binary(max_size=200))
def test_random_bytes_read_alike(tmp_path, data):
    check_agree(read_both(tmp_path, data, label="label", label_optional=True))
