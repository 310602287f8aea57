"""The plain reader: what it reads, with pandas' bits; what it hands over, and to whom."""

import gzip
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
DATA = ROOT / "data" / "all_leukemia.csv.gz"
VESK = str(ROOT / "bin" / "vesk")

sys.path.insert(0, str(ROOT / "python"))

from vesk.cli import io as cli_io  # noqa: E402
from vesk.cli import plain  # noqa: E402
from vesk.cli.errors import CliError  # noqa: E402

pytest.importorskip("pandas")


def outcome(path, engine, **options):
    try:
        return cli_io.read_table(str(path), engine=engine, **options)
    except CliError as exc:
        return exc


def assert_same(got, want):
    """The same message, or the same table with the same bits."""
    assert isinstance(got, CliError) == isinstance(want, CliError), (got, want)
    if isinstance(want, CliError):
        assert str(got) == str(want)
        return
    assert got.names == want.names and got.ids == want.ids and got.id_name == want.id_name
    assert got.id_reason == want.id_reason and got.dropped == want.dropped
    assert got.annotations == want.annotations
    assert (got.labels is None) == (want.labels is None)
    if want.labels is not None:
        assert list(got.labels) == list(want.labels)
    assert got.X.shape == want.X.shape and got.X.tobytes() == want.X.tobytes()
    n, p = got.X.shape
    assert got.X.flags.f_contiguous and got.X.strides[0] == 8
    assert p < 2 or got.X.strides[1] == 8 * n  # Fortran order in fact, not only in the flags


# Files the plain reader reads itself: pandas' table, bit for bit.
PLAIN = [
    ("d.csv", "id,label,a,b\ns1,A,1.5,-0.0\ns2,B,2,3e-320\ns3,A, +4 ,\t.5\n"),
    ("d.tsv", "id\tlabel\ta\ts_b\r\ns_1\tA\t1e308\t-7\r\n\r\ns_2\tB\t-2.5E-3\t0\r\n"),
    ("d.csv.gz",
     "\ufeffid,label,é\ns1,A,0.1000000000000000055511151231257827\ns2,B,9007199254740993"),
    ("d.txt", "id;label;a\ns1;A;-0.000\ns2;B;-0\n"),  # -0 in a column of decimals keeps its sign
    ("d.csv", "a,label\n1,A\n2,B\n3,A\n"),  # the first column holds numbers: a variable
]


@pytest.mark.parametrize("name,text", PLAIN)
def test_plain_files_are_read_with_pandas_bits(tmp_path, name, text):
    path = tmp_path / name
    data = text.encode()
    path.write_bytes(gzip.compress(data) if name.endswith(".gz") else data)
    table = cli_io.read_table(str(path), label="label", engine="plain")
    assert_same(table, outcome(path, "pandas", label="label"))
    assert_same(outcome(path, "auto", label="label"), table)


# Files it refuses (another reader splits or reads them otherwise, or must
# name a bad cell); the default reader gives pandas' answer for each.
REFUSED = [
    ('id,label,"a"\ns1,A,1\ns2,B,2\n', "a quoted name"),
    ('id,label,a\ns1,A,"1"\ns2,B,2\n', "a quoted cell"),
    ("id,label,a\nsé,A,1\ns2,B,2\n", "non-ASCII after the header"),
    ("id,label,a\ns1,A,\x1c1\ns2,B,2\n", "a control character (whitespace to numpy only)"),
    ("id,label,a\ns1,A,1\x00\ns2,B,2\n", "a NUL byte"),
    ("id,label,a\ns1,A,1\rs2,B,2\n", "a lone carriage return"),
    ("id,label,a\ns1,A,1\r\r\ns2,B,2\r\n", "a carriage return before a line end"),
    ("id,la\rbel,a\ns1,A,1\ns2,B,2\n", "a carriage return in the header"),
    ("\nid,label,a\ns1,A,1\ns2,B,2\n", "a blank first line"),
    ("  \nid,label,a\ns1,A,1\ns2,B,2\n", "a header of blanks"),
    ("id,label,a\ns1,A,1\n   \ns2,B,2\n", "a line of blanks (pandas skips it)"),
    ("id,label,a,b\ns1,A,1\ns2,B,2,3\n", "a short row"),
    ("id,label,a\ns1,A,1,2\ns2,B,2\n", "a long row"),
    ("id,label,a\n", "no rows"),
    ("id,label,a\ns1,A,NA\ns2,B,2\n", "a missing value"),
    ("id,label,a\ns1,A,inf\ns2,B,2\n", "an infinite value"),
    ("id,label,a\ns1,A,1e400\ns2,B,2\n", "an overflowing value"),
    ("id,label,a\ns1,A,1_000\ns2,B,2\n", "a digit separator"),
    ("id,label,a\ns1,A,x\ns2,B,2\n", "a text"),
    ("id,label,a\ns1,A,True\ns2,B,False\n", "booleans"),
    ("id,label,a\ns1,A,-0\ns2,B,2\n", "-0 in a column of integers (pandas drops the sign)"),
    ("id,label,a,b\ns1,A,1.5,-0\ns2,B,2.5,3\n", "-0 in the second column of integers"),
]


@pytest.mark.parametrize("text,why", REFUSED, ids=[r[1] for r in REFUSED])
def test_what_is_not_plain_is_handed_over(tmp_path, text, why):
    path = tmp_path / "d.csv"
    path.write_bytes(text.encode())
    with pytest.raises(plain.Refused):
        cli_io.read_table(str(path), label="label", engine="plain")
    assert_same(outcome(path, "auto", label="label"), outcome(path, "pandas", label="label"))


def test_a_missing_label_is_named_by_the_plain_reader(tmp_path):
    path = tmp_path / "d.csv"
    path.write_text("id,label,a\ns1,A,1\ns2,,2\n")
    with pytest.raises(CliError, match=r"d.csv: row 2, column label: missing class label$"):
        cli_io.read_table(str(path), label="label", engine="plain")


@pytest.mark.parametrize("options", [
    dict(label="molecular", id_column="sample", drop=["lineage", "stage"]),
    dict(label="molecular", id_column="sample", drop=["stage"], annotations=["lineage"]),
    dict(label="lineage", drop=["sample", "stage", "molecular"]),
    dict(label="molecular", label_optional=True, drop=["stage", "lineage"],
         columns=["41000_at", "1000_at", "AFFX-CreX-5_at", "36638_at"]),
])
def test_bundled_data_has_the_bits_of_pandas(options):
    table = cli_io.read_table(str(DATA), engine="plain", **options)
    assert_same(table, cli_io.read_table(str(DATA), engine="pandas", **options))
    if "columns" in options:
        assert table.names == options["columns"]


def _random_texts(rng, n, p):
    """Numbers as programs write them: every format, sign, size and padding mixed."""
    values = rng.standard_normal((n, p)) * 10.0 ** rng.integers(-320, 307, (n, p))
    values[rng.random((n, p)) < 0.05] = -0.0
    formats = [repr, "{:.17g}".format, "{:.3f}".format, "{:e}".format, "{:.25e}".format,
               "{:+.40f}".format, lambda v: f"  {v!r}\t", lambda v: f"{v:.6E} "]
    pick = rng.integers(0, len(formats), (n, p))
    return [[formats[pick[i, j]](values[i, j]) for j in range(p)] for i in range(n)]


def test_a_random_file_has_the_bits_of_pandas_and_float(tmp_path):
    rng = np.random.default_rng(11)
    cells = _random_texts(rng, 40, 300)
    path = tmp_path / "random.csv"
    path.write_text("id,label," + ",".join(f"v{j}" for j in range(300)) + "\n" +
                    "".join(f"s{i},{'AB'[i % 2]}," + ",".join(row) + "\n"
                            for i, row in enumerate(cells)))
    table = cli_io.read_table(str(path), label="label", engine="plain")
    assert_same(table, cli_io.read_table(str(path), label="label", engine="pandas"))
    want = np.array([[float(c) for c in row] for row in cells])
    assert table.X.tobytes() == want.tobytes()
    assert np.signbit(table.X[table.X == 0]).any()  # the file holds -0.0 in decimals


def test_a_wide_file_is_laid_out_as_its_flags_say(tmp_path):
    # loadtxt leaves wide results flagged Fortran-contiguous too; a C-ordered
    # matrix passed as Fortran reads every value from the wrong place.
    rng = np.random.default_rng(1)
    X = rng.normal(size=(3, 5000))
    path = tmp_path / "wide.csv"
    path.write_text("label," + ",".join(f"v{j}" for j in range(5000)) + "\n" +
                    "".join("AB"[i % 2] + "," + ",".join(map(repr, X[i])) + "\n"
                            for i in range(3)))
    got = cli_io.read_table(str(path), label="label", engine="plain").X
    assert got.strides == (8, 24) and got.flags.f_contiguous and not got.flags.c_contiguous
    assert np.array_equal(np.asfortranarray(got), X) and got.tobytes() == X.tobytes()


def test_reading_a_plain_file_imports_no_pandas():
    code = (f"import sys; sys.path.insert(0, {str(ROOT / 'python')!r})\n"
            "from vesk.cli.io import read_table\n"
            f"t = read_table({str(DATA)!r}, label='molecular', id_column='sample', "
            "drop=['lineage', 'stage'])\n"
            "print(t.X.shape, 'pandas' in sys.modules)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         check=True).stdout
    assert out == "(128, 12625) False\n"


def test_a_refused_pipe_is_handed_over_without_a_second_read(tmp_path):
    # Standard input can be read once: the reader taking over reads the same bytes.
    text = 'id,label,"a"\ns1,X,1.0\ns2,X,1.2\ns3,X,0.9\ns4,Y,5.0\ns5,Y,5.5\ns6,Y,6.1\n'
    (tmp_path / "f.csv").write_text(text)
    want = subprocess.run([VESK, "select", "f.csv", "--label", "label"], cwd=tmp_path,
                          capture_output=True, timeout=60)
    for data in (text.encode(), gzip.compress(text.encode())):
        got = subprocess.run([VESK, "select", "-", "--label", "label"], cwd=tmp_path,
                             input=data, capture_output=True, timeout=60)
        assert got.returncode == 0, got.stderr
        assert got.stdout.split(b"\n", 1)[1] == want.stdout.split(b"\n", 1)[1]
