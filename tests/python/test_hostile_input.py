"""The command line under careless and hostile input: nothing lost, nothing guessed.

Outputs never replace inputs, columns are not guessed from one cell, pipes
are read whole, every message is one line in the command line's terms,
signals and memory exhaustion end the process promptly and cleanly.
"""

import ctypes
import gzip
import os
import resource
import shutil
import signal
import subprocess
import sys
import time
import warnings
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
PYTHON_DIR = ROOT / "python"
VESK = str(ROOT / "bin" / "vesk")
DATA = ROOT / "data" / "all_leukemia.csv.gz"

sys.path.insert(0, str(PYTHON_DIR))

from vesk import DLDA, DQDA, VeskClassifier, core  # noqa: E402
from vesk.cli import io as cli_io  # noqa: E402
from vesk.cli.errors import CliError  # noqa: E402
from vesk.cli.main import main  # noqa: E402

SMALL = ("id,label,a,b\ns1,X,1.0,0.8\ns2,X,1.2,0.1\ns3,X,0.9,0.5\n"
         "s4,Y,5.0,0.2\ns5,Y,5.5,0.4\ns6,Y,6.1,0.3\n")


def vesk(args, cwd, stdin=None, timeout=120, **kw):
    return subprocess.run([VESK, *args], cwd=cwd, input=stdin, capture_output=True,
                          timeout=timeout, **kw)


def one_line(err):
    text = err.decode() if isinstance(err, bytes) else err
    assert text.endswith("\n") and text.count("\n") == 1, repr(text)
    assert "Traceback" not in text
    return text[:-1]


@pytest.fixture
def small(tmp_path):
    path = tmp_path / "small.csv"
    path.write_text(SMALL)
    return path


# ------------------------------------------------------------ outputs and inputs


def _routes(tmp_path):
    """(args, files that must stay as they are, words of the message) per route."""
    d = tmp_path
    (d / "te.csv").write_text(SMALL)
    (d / "link.csv").symlink_to("te.csv")
    os.link(d / "small.csv", d / "hard.csv")
    (d / "data.png").write_text(SMALL)       # a data file named like a plot
    shutil.copy(DATA, d / "d.csv.gz")
    (d / "d.png").symlink_to("d.csv.gz")     # a plot name leading to the data
    predict = ["predict", "--train", "small.csv", "--test", "te.csv", "--label", "label"]
    return [
        (predict + ["--out", "te.csv"], ["te.csv"], "--out te.csv: would replace the input --test te.csv"),
        (predict + ["--out", "small.csv"], ["small.csv"], "would replace the input --train small.csv"),
        (predict + ["--out", "link.csv"], ["te.csv"], "--out link.csv: would replace the input --test te.csv (the same file)"),
        (predict + ["--out", "hard.csv"], ["small.csv"], "--out hard.csv: would replace the input --train small.csv (the same file)"),
        (["select", "data.png", "--label", "label", "--plot", "data.png"], ["data.png"],
         "--plot data.png: would replace the input data.png"),
        (["select", "d.csv.gz", "--label", "lineage", "--drop", "stage,molecular", "--plot", "d.png"],
         ["d.csv.gz"], "--plot d.png: would replace the input d.csv.gz (the same file)"),
        (["demo", "--data", "d.csv.gz", "--plot", "d.png"], ["d.csv.gz"],
         "--plot d.png: would replace the input --data d.csv.gz"),
    ]


@pytest.mark.slow
def test_no_output_replaces_an_input(tmp_path, small):
    for args, kept, words in _routes(tmp_path):
        before = {name: (tmp_path / name).read_bytes() for name in kept}
        listing = sorted(os.listdir(tmp_path))
        started = time.perf_counter()
        result = vesk(args, tmp_path)
        assert result.returncode == 2, (args, result.stderr)
        assert words in one_line(result.stderr), result.stderr
        assert {name: (tmp_path / name).read_bytes() for name in kept} == before
        assert sorted(os.listdir(tmp_path)) == listing
        assert time.perf_counter() - started < 10  # refused before the demo's work


def test_standard_output_into_an_input_is_refused(tmp_path, small):
    with open(small, "ab") as out:
        result = subprocess.run([VESK, "select", "small.csv", "--label", "label"], cwd=tmp_path,
                                stdout=out, stderr=subprocess.PIPE, timeout=60)
    assert result.returncode == 2
    assert one_line(result.stderr) == ("vesk: standard output is the input small.csv; "
                                       "redirect it to another file")
    assert small.read_text() == SMALL


def test_unwritable_existing_output_is_kept_mocked(tmp_path, monkeypatch):
    # Root passes every permission check, so the check itself is tested with
    # os.access answering as it would for another user.
    from vesk.cli import paths

    target = tmp_path / "ro.csv"
    target.write_text("precious\n")
    monkeypatch.setattr(paths.os, "access", lambda path, mode: False)
    with pytest.raises(CliError, match=r"--out .*ro.csv: the file exists and is not writable"):
        paths.check_outputs([], [("--out", str(target))])
    monkeypatch.undo()
    paths.check_outputs([], [("--out", str(target))])


@pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("setpriv"),
                    reason="runs the command as user nobody (needs root and setpriv)")
def test_unwritable_existing_output_is_kept_as_another_user():
    # A read-only file owned by root in a world-writable directory: the rename
    # alone would replace it. (pytest's own temporary directories are private.)
    import tempfile

    shared = Path(tempfile.mkdtemp(prefix="vesk-shared-", dir="/tmp"))
    shared.chmod(0o777)
    try:
        _run_as_nobody(shared)
    finally:
        shutil.rmtree(shared)


def _run_as_nobody(shared):
    (shared / "small.csv").write_text(SMALL)
    ro = shared / "ro.csv"
    ro.write_text("precious\n")
    ro.chmod(0o444)
    result = subprocess.run(
        ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", VESK, "predict",
         "--train", "small.csv", "--test", "small.csv", "--label", "label", "--out", "ro.csv"],
        cwd=shared, capture_output=True, timeout=60)
    assert result.returncode == 2, result.stderr
    assert one_line(result.stderr) == ("vesk: --out ro.csv: the file exists and is not "
                                       "writable; it is not replaced")
    assert ro.read_text() == "precious\n" and sorted(os.listdir(shared)) == ["ro.csv", "small.csv"]


# ------------------------------------------------------------------ columns

NUMERIC_FIRST = "a,label,b\n1.0,X,0.3\n1.2,X,0.1\n{cell},X,0.5\n5.0,Y,0.2\n5.5,Y,0.4\n6.1,Y,0.3\n"


@pytest.mark.parametrize("engine", ["auto", "pandas", "csv"])
@pytest.mark.parametrize("content,options,id_name,names,reason", [
    (NUMERIC_FIRST.format(cell="3"), {}, None, ["a", "b"], "first column holds numbers"),
    (NUMERIC_FIRST.format(cell="3"), {"id_column": "a"}, "a", ["b"], "named by --id"),
    (SMALL, {}, "id", ["a", "b"], "first column, which holds no numbers"),
    (SMALL, {"drop": ["id"]}, "id", ["a", "b"], "dropped by --drop"),
    ("label,a\nX,1\nX,2\nY,3\n", {}, None, ["a"], "the first column is the label"),
])
def test_id_column_is_named_or_plainly_text(tmp_path, engine, content, options, id_name, names,
                                            reason):
    path = tmp_path / "f.csv"
    path.write_text(content)
    table = cli_io.read_table(str(path), label="label", engine=engine, **options)
    assert table.id_name == id_name and table.names == names and reason in table.id_reason


@pytest.mark.parametrize("command", ["select", "predict"])
def test_one_bad_cell_does_not_make_a_numeric_column_the_ids(tmp_path, command):
    path = tmp_path / "f.csv"
    path.write_text(NUMERIC_FIRST.format(cell="NA"))
    args = ["select", "f.csv"] if command == "select" else [
        "predict", "--train", "f.csv", "--test", "f.csv"]
    result = vesk(args + ["--label", "label"], tmp_path)
    assert result.returncode == 2
    assert one_line(result.stderr) == "vesk: f.csv: row 3, column a: missing value"


def test_report_says_which_column_holds_the_ids(tmp_path, small):
    path = tmp_path / "g.csv"
    path.write_text(NUMERIC_FIRST.format(cell="3"))
    out = vesk(["select", "g.csv", "--label", "label"], tmp_path).stdout.decode()
    assert "sample ids: none: no --id, and the first column holds numbers" in out
    assert "6 samples, 2 variables" in out and "selected (1): a" in out
    out = vesk(["select", "small.csv", "--label", "label", "--json"], tmp_path).stdout.decode()
    assert '"id_column": "id"' in out and "which holds no numbers" in out


# Texts both readers must refuse with the row and column, or read alike.
CELL_CASES = [
    ("id,label,a,b\ns1,X,1.0,0.8\x0016\ns2,Y,1,2\n", "row 1, column b: a NUL byte in the cell"),
    ("id,label,a,b\ns1,X\x00Q,1.0,0.8\ns2,Y,1,2\n", "row 1, column label: a NUL byte in the cell"),
    ("id,la\x00bel,a\ns1,X,1\n", "header, column 2: a NUL byte in the name"),
    ("id,label,a,b\ns1,X,1.0,1_000\ns2,Y,1,2\n", "row 1, column b: not a number: '1_000' (digit separators"),
    ("id,label,a,b\ns1,X,1.0,2\ns2,Y,\u0661\u0662,2\n", "row 2, column a: not a number: '\u0661\u0662' (only ASCII"),
    ("id,label,a,b\ns1,X,1.0,2\ns2,Y,\uff11\uff12,2\n", "row 2, column a: not a number"),
    ("id,label,a,b\ns1,X,\u00a01.5,2\ns2,Y,1,2\n", "row 1, column a: not a number"),
    ("id,label,a,b\ns1,X,1.5,x\ns2,Y,1_0,2\n", "row 1, column b: not a number: 'x'"),
    ("id,label,a\ns1,X,1\ns2,Y,\"2\n", "row 2: a quoted field is not closed"),
    ("a;label;b\n1,5;X;2\n", "row 1: 2 fields, but the header has 1 (the header holds ';'"),
    ("id,label,a,b\ns_1,X,+1.5,.5\ns_2,Y,5.,1E+05\ns_3,Y, 3 ,-0.0\n", None),
    ("\ufeffid,label,a\r\n\r\ns1,X,1\r\ns2,Y,2\r\n", None),
]


@pytest.mark.parametrize("content,message", CELL_CASES)
def test_both_readers_accept_and_refuse_the_same_texts(tmp_path, content, message):
    path = tmp_path / "cells.csv"
    path.write_bytes(content.encode())
    outcomes = []
    for engine in ("auto", "pandas", "csv"):
        try:
            outcomes.append(cli_io.read_table(str(path), label="label", engine=engine))
        except CliError as exc:
            outcomes.append(exc)
    if message is None:
        first, *others = outcomes
        for second in others:
            assert first.names == second.names and np.array_equal(first.X, second.X)
            assert first.ids == second.ids and list(first.labels) == list(second.labels)
        return
    for outcome in outcomes:
        assert isinstance(outcome, CliError) and outcome.status == 2, outcome
        assert str(outcome).startswith(f"{path}: {message}"), str(outcome)


def test_label_cannot_be_dropped_or_the_ids(tmp_path, small):
    for extra, words in [(["--drop", "label"], "--drop: label is the label column"),
                         (["--id", "label"], "--id: label is the label column")]:
        result = vesk(["select", "small.csv", "--label", "label", *extra], tmp_path)
        assert result.returncode == 2 and words in one_line(result.stderr)


# ------------------------------------------------------------------- pipes


def _report(stdout):
    return stdout.decode().split("\n", 1)[1]  # without the line naming the input


@pytest.mark.slow
def test_pipes_are_read_whole_once(tmp_path, small):
    want = _report(vesk(["select", "small.csv", "--label", "label"], tmp_path).stdout)
    plain, packed = small.read_bytes(), gzip.compress(small.read_bytes())
    for data in (plain, packed):
        for name in ("-", "/dev/stdin"):
            result = vesk(["select", name, "--label", "label"], tmp_path, stdin=data)
            assert result.returncode == 0, result.stderr
            assert _report(result.stdout) == want
    result = subprocess.run(["bash", "-c", f'"{VESK}" select <(gzip -c small.csv) --label label'],
                            cwd=tmp_path, capture_output=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert _report(result.stdout) == want


@pytest.mark.slow
def test_bundled_data_piped_in(tmp_path):
    args = ["--label", "lineage", "--drop", "stage,molecular", "--id", "sample",
            "--n-features", "2", "--tabulate", "no"]
    want = vesk(["select", str(DATA), *args], tmp_path)
    got = vesk(["select", "-", *args], tmp_path, stdin=DATA.read_bytes())
    assert got.returncode == 0, got.stderr
    assert _report(got.stdout) == _report(want.stdout)


# --------------------------------------------------------------- messages


@pytest.mark.parametrize("content,extra,message", [
    ('id,label,"a\nb",c\ns1,X,1,zz\ns2,Y,2,3\n', [], "row 1, column c: not a number: 'zz'"),
    ('id,label,"a\nb"\ns1,X,q\ns2,Y,2\n', [], "row 1, column 'a\\nb': not a number: 'q'"),
    ('a,"label\n,b\n1,2\n', ["--transpose"], "header: a quoted field is not closed"),
    ("id,label,a,b\ns1,X,1.0,0\ns2,X,1.2,0\ns3,Y,0.9,0\ns4,Y,5.0,0\n", ["--var-smoothing", "0"],
     "column b: its variance within the classes is zero"),
    ("id,label,a,b\ns1,X,1,1e300\ns2,X,1.2,-1e300\ns3,Y,0.9,1e300\ns4,Y,5,-1.7e308\n", [],
     "column b: its variance is not finite"),
    ("id,label,a\ns1,X,1.0\ns2,Y,1.2\n", [],
     "column label: the linear model needs more samples than classes, got 2 samples in 2 classes"),
    ("id,label,a\n1,X,1\nq,Y,2\n", [],
     "row 2, column id: not a number: 'q' (if column id holds the sample ids, name it: --id id)"),
])
def test_messages_are_one_line_in_command_line_terms(tmp_path, content, extra, message):
    (tmp_path / "m.csv").write_text(content)
    result = vesk(["select", "m.csv", "--label", "label", *extra], tmp_path)
    assert result.returncode == 2
    line = one_line(result.stderr)
    assert line.startswith(f"vesk: m.csv: {message}"), line
    assert "X:" not in line and "y:" not in line


def test_write_failure_and_full_standard_output(tmp_path, small):
    result = vesk(["predict", "--train", "small.csv", "--test", "small.csv", "--label", "label",
                   "--out", "/dev/full"], tmp_path)
    assert result.returncode == 1
    assert one_line(result.stderr) == "vesk: /dev/full: cannot write: No space left on device"
    for args in (["select", "--help"], ["--help"], ["select", "small.csv", "--label", "label"]):
        with open("/dev/full", "w") as full:
            result = subprocess.run([VESK, *args], cwd=tmp_path, stdout=full,
                                    stderr=subprocess.PIPE, timeout=60)
        assert result.returncode == 1, (args, result.stderr)
        assert one_line(result.stderr) == ("vesk: standard output: cannot write: "
                                           "No space left on device")


@pytest.mark.parametrize("name,magic", [("p.png", b"\x89PNG"), ("p.pdf", b"%PDF"),
                                        ("p.svg", b"<?xml"), ("p.jpg", None), ("p", None)])
def test_plot_format_follows_the_extension(tmp_path, small, name, magic):
    result = vesk(["select", "small.csv", "--label", "label", "--plot", name], tmp_path)
    if magic is None:
        assert result.returncode == 2
        assert "must end in .png, .pdf or .svg" in one_line(result.stderr)
        assert sorted(os.listdir(tmp_path)) == ["small.csv"]
    else:
        assert result.returncode == 0, result.stderr
        assert (tmp_path / name).read_bytes().startswith(magic)


def test_huge_priors_equal_small_ones(tmp_path, small):
    runs = [vesk(["select", "small.csv", "--label", "label", "--priors", p, "--json"], tmp_path)
            for p in ("1e308,1e308", "1,1")]
    assert [r.stderr for r in runs] == [b"", b""]  # no RuntimeWarning
    import json
    huge, plain = (json.loads(r.stdout) for r in runs)
    assert huge["baseline"] == plain["baseline"] and huge["steps"] == plain["steps"]
    assert plain["baseline"]["deviance"] == -2 * 6 * np.log(0.5)


def test_huge_priors_equal_small_ones_in_every_fold(tmp_path, small):
    # Given priors are every fold's priors: normalised there without overflow too.
    runs = [vesk(["select", "small.csv", "--label", "label", "--priors", p, "--cv", "3",
                  "--repeats", "2", "--json"], tmp_path) for p in ("1e308,1e308", "1,1")]
    assert [r.stderr for r in runs] == [b"", b""]
    import json
    huge, plain = (json.loads(r.stdout)["cv"] for r in runs)
    assert huge == plain
    assert np.array_equal(plain["fold_priors"], np.full((2, 3, 2), 0.5))

    from vesk import VeskClassifierCV

    X = np.array([[1.0, 0.8], [1.2, 0.1], [0.9, 0.5], [5.0, 0.2], [5.5, 0.4], [6.1, 0.3]])
    y = np.array(list("XXXYYY"))
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        fits = [VeskClassifierCV(cv=3, repeats=2, max_features=2, priors=p).fit(X, y)
                for p in ([1e308, 1e308], [1.0, 1.0])]
    for key in fits[1].cv_results_:
        assert np.array_equal(fits[0].cv_results_[key], fits[1].cv_results_[key]), key


def test_ordinary_priors_keep_their_bits():
    from vesk.cli.procedure import _normalised

    rng = np.random.default_rng(5)
    for _ in range(200):
        p = rng.uniform(0, 10, size=rng.integers(2, 9))
        assert np.array_equal(_normalised(p), p / p.sum())
    assert np.array_equal(_normalised(np.array([1e308, 1e308])), [0.5, 0.5])
    np.testing.assert_allclose(_normalised(np.array([1e308, 1e308, 2e307])),
                               np.array([1.0, 1.0, 0.2]) / 2.2, rtol=1e-15)


# ----------------------------------------------------------- unusable arrays


def _unaligned(a):
    """A Fortran-ordered copy of ``a`` at an odd address."""
    raw = np.zeros(a.size * a.itemsize + 1, dtype=np.uint8)
    out = raw[1:].view(a.dtype).reshape(a.shape[::-1]).T
    out[...] = a
    assert out.flags.f_contiguous and not out.flags.aligned
    return out


def test_unaligned_arrays_are_copied_not_refused_by_ctypes():
    rng = np.random.default_rng(4)
    X = np.asfortranarray(rng.normal(size=(30, 6)))
    y = np.repeat([1, 2, 3], 10).astype(np.int32)
    U = _unaligned(X)
    for model in (DLDA, DQDA):
        a, b = model().fit(U, y), model().fit(X, y)
        assert np.array_equal(a.var_, b.var_)
        assert np.array_equal(a.predict_proba(U), b.predict_proba(X))
    assert np.array_equal(VeskClassifier().fit(U, y).selected_features_,
                          VeskClassifier().fit(X, y).selected_features_)
    means, var, counts = core.fit_dlda(U, _unaligned(y), 3)
    want = core.fit_dlda(X, y, 3)
    assert all(np.array_equal(g, w) for g, w in zip((means, var, counts), want))
    priors = np.full(3, 1 / 3)
    assert np.array_equal(core.predict_dlda(_unaligned(means), _unaligned(var),
                                            _unaligned(priors), U),
                          core.predict_dlda(means, var, priors, X))
    got = core.select(U, _unaligned(y), _unaligned(means), _unaligned(var), _unaligned(counts),
                      _unaligned(priors), steps=2)
    assert all(np.array_equal(g, w) for g, w in
               zip(got, core.select(X, y, means, var, counts, priors, steps=2)))


def test_unusable_arrays_raise_type_or_value_errors_naming_the_argument():
    X = np.zeros((4, 2), order="F")
    for bad, name in [(np.zeros((4, 2), dtype=complex), "X"), (np.array([["a", "b"]] * 4), "X")]:
        with pytest.raises((TypeError, ValueError), match=f"^{name}:"):
            core.fit_dlda(bad, [1, 1, 2, 2], 2)
    with pytest.raises((TypeError, ValueError), match="^y:"):
        core.fit_dlda(X, np.array(["a"] * 4), 2)
    try:
        core.fit_dlda(_unaligned(np.ones((4, 2))), _unaligned(np.array([1, 1, 2, 2], np.int32)), 2)
    except ctypes.ArgumentError as exc:  # pragma: no cover - the fault this guards against
        pytest.fail(f"ctypes.ArgumentError reached the caller: {exc}")


# ------------------------------------------------------- signals and memory


@pytest.mark.parametrize("tabulate,detail,hint", [
    ("auto", "the table needs 8 bytes; try tabulate=False", True),
    ("no", "the data may be too large for this machine", False),
])
def test_memory_message_names_options_not_arguments(small, capsys, monkeypatch, tabulate,
                                                     detail, hint):
    from vesk.cli import procedure

    def exhausted(*args, **kw):
        raise MemoryError(f"vesk selection ran out of memory: {detail}")

    monkeypatch.setattr(procedure, "run", exhausted)
    assert main(["select", str(small), "--label", "label", "--tabulate", tabulate]) == 1
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and "tabulate=False" not in err
    assert ("try --tabulate no" in err) == hint


def _big_file(path, n=300, p=30000, seed=1):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, p))
    y = np.repeat(["A", "B", "C"], n // 3)
    with open(path, "w") as f:
        f.write("id,label," + ",".join(f"g{j}" for j in range(p)) + "\n")
        for i in range(n):
            f.write(f"s{i},{y[i]}," + ",".join(f"{v:.3f}" for v in X[i]) + "\n")


@pytest.mark.slow
def test_signal_during_start_up_prints_no_traceback(tmp_path, small):
    for sig, statuses in [(signal.SIGINT, (130, -signal.SIGINT)),
                          (signal.SIGTERM, (143, -signal.SIGTERM))]:
        for delay in np.arange(0.0, 0.5, 0.02):  # Python's start-up, imports, the command
            proc = subprocess.Popen([VESK, "select", "small.csv", "--label", "label"],
                                    cwd=tmp_path, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE)
            time.sleep(delay)
            proc.send_signal(sig)
            err = proc.stderr.read().decode()
            proc.wait(timeout=30)
            if proc.returncode == 0:
                continue  # finished first
            assert proc.returncode in statuses, (sig, delay, proc.returncode, err)
            assert "Traceback" not in err and err.count("\n") <= 1, err


@pytest.mark.slow
@pytest.mark.parametrize("sig,status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)])
def test_signal_stops_a_long_selection_at_once(tmp_path_factory, sig, status):
    d = tmp_path_factory.mktemp("long")
    _big_file(d / "big.csv")
    proc = subprocess.Popen(
        [VESK, "predict", "--train", "big.csv", "--test", "big.csv", "--label", "label",
         "--model", "quadratic", "--loo", "--criterion", "deviance", "--n-features", "300",
         "--tabulate", "no", "--jobs", "1", "--out", "out.csv"],
        cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    time.sleep(6)  # the file is read; the selection runs for ~15 s more on this machine
    assert proc.poll() is None, "the selection ended before the signal"
    sent = time.perf_counter()
    proc.send_signal(sig)
    err = proc.stderr.read().decode()
    proc.wait(timeout=30)
    assert time.perf_counter() - sent < 1.5
    assert proc.returncode == status
    assert one_line(err) == ("vesk: interrupted" if status == 130 else "vesk: terminated")
    assert sorted(os.listdir(d)) == ["big.csv"]


@pytest.fixture(scope="module")
def wide(tmp_path_factory):
    """Files too large to read within the limits below, one for each reader."""
    d = tmp_path_factory.mktemp("wide")
    _big_file(d / "wide.csv", n=30, p=200_000, seed=2)
    header, *rows = (d / "wide.csv").read_text().splitlines()
    # A quoted name: the plain reader hands the file to pandas.
    (d / "pandas.csv").write_text('"id"' + header[2:] + "\n" + "\n".join(rows) + "\n")
    # The plain reader needs less memory: three times the variables.
    wider = ["id,label," + ",".join(f"g{j}" for j in range(600_000))]
    wider += [row + ("," + row.split(",", 2)[2]) * 2 for row in rows]
    (d / "plain.csv").write_text("\n".join(wider) + "\n")
    (d / "wide.csv").unlink()
    return d


# Limits at which pandas' parser reports its failure; nearer the need (about
# 430-600 MB for its file on x86-64, with the command line's lean imports)
# its tokenizer can crash instead.
@pytest.mark.slow
@pytest.mark.parametrize("limit_mb", [150, 250, 350])
@pytest.mark.parametrize("tabulate", ["auto", "no"])
@pytest.mark.parametrize("reader", ["pandas", "plain"])
def test_out_of_memory_while_reading_ends_at_once(wide, reader, limit_mb, tabulate):
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (limit_mb << 20, limit_mb << 20))

    started = time.perf_counter()
    result = subprocess.run([VESK, "select", f"{reader}.csv", "--label", "label", "--tabulate",
                             tabulate], cwd=wide, capture_output=True, timeout=60,
                            preexec_fn=limit)
    assert time.perf_counter() - started < 20
    assert result.returncode == 1, result.stderr
    assert one_line(result.stderr) == f"vesk: {reader}.csv: out of memory while reading the file"
