"""Tests of the ``vesk`` command line: demo, predict, bad input, atomic output."""

import gzip
import io
import json
import math
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
PYTHON_DIR = ROOT / "python"
DATA = ROOT / "data" / "all_leukemia.csv.gz"
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

sys.path.insert(0, str(PYTHON_DIR))

from vesk import VeskClassifier  # noqa: E402
from vesk.cli import io as cli_io  # noqa: E402
from vesk.cli.atomic import atomic_text  # noqa: E402
from vesk.cli.main import main  # noqa: E402
from vesk.cli.procedure import fold_assignment  # noqa: E402
from vesk.cli.report import Progress  # noqa: E402


def run_cli(args, cwd, env_extra=None):
    env = dict(os.environ)
    env["PYTHONPATH"] = str(PYTHON_DIR) + (os.pathsep + env_extra if env_extra else "")
    return subprocess.run([PYTHON, "-m", "vesk", *args], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=300)


@pytest.fixture(scope="module")
def leukemia():
    """The bundled data as header + rows of text (read once for the module)."""
    with gzip.open(DATA, "rt", newline="") as stream:
        lines = stream.read().splitlines()
    return [line.split(",") for line in lines]


def write_csv(path, rows):
    Path(path).write_text("".join(",".join(r) + "\n" for r in rows))
    return str(path)


# --------------------------------------------------------------------------- demo


@pytest.mark.slow
def test_demo_runs_end_to_end(tmp_path):
    result = run_cli(["demo", "--cv", "3", "--plot", "demo.png"], cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    out = result.stdout
    assert "molecular subtypes with at least 5 samples" in out
    assert "B- versus T-lineage" in out
    assert "dropped classes with fewer than 5 samples: NUP-98 (1), p15/p16 (1)" in out
    assert "label molecular: 4 classes (ALL1/AF4 10, BCR/ABL 37, E2A/PBX1 5, NEG 74); 126 samples" in out
    assert out.count("cross-validated error (3-fold") == 2
    assert out.count("sample ids: column sample (the demo's id column)") == 2
    assert "<- rejected" in out
    assert (tmp_path / "demo.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    # The progress bar is for terminals only; nothing but the plot is left behind.
    assert "[" not in result.stderr
    assert sorted(os.listdir(tmp_path)) == ["demo.png"]


@pytest.mark.slow
def test_demo_json_matches_direct_selection(capsys):
    """The demo's reading and selection equal the estimator called on the same file."""
    assert main(["demo", "--cv", "2", "--no-plot", "--json"]) == 0
    report = json.loads(capsys.readouterr().out)
    molecular, lineage = report["runs"]
    assert [c["name"] for c in molecular["dropped_classes"]] == ["NUP-98", "p15/p16"]
    assert lineage["n_samples"] == 128 and lineage["n_variables"] == 12625

    import pandas as pd
    frame = pd.read_csv(DATA, dtype={"sample": str})
    X = frame.iloc[:, 4:].to_numpy()
    names = list(frame.columns[4:])
    for run, label, keep in [(lineage, "lineage", np.ones(len(frame), bool)),
                             (molecular, "molecular",
                              frame["molecular"].map(frame["molecular"].value_counts()) >= 5)]:
        keep = np.asarray(keep)
        clf = VeskClassifier().fit(X[keep], frame[label].to_numpy()[keep])
        assert run["selected"] == [names[j] for j in clf.selected_features_]
        assert [s["errors"] for s in run["steps"]] == clf.errors_.astype(int).tolist()
        cv = run["cv"]
        assert sum(cv["fold_sizes"][0]) == run["n_samples"]
        assert sum(cv["fold_errors"][0]) == cv["repeat_errors"][0]
    added = [s["errors"] for s in molecular["steps"] if s["added"]]
    assert added == sorted(added, reverse=True) and len(set(added)) == len(added)


# ------------------------------------------------------------------------ predict


@pytest.fixture(scope="module")
def split(leukemia, tmp_path_factory):
    """Training and test files cut from the bundled data (the first 2000 probe sets)."""
    d = tmp_path_factory.mktemp("split")
    header, rows = leukemia[0], leukemia[1:]
    cols = list(range(4)) + list(range(4, 2004))
    pick = lambda r: [r[j] for j in cols]  # noqa: E731
    train = [pick(r) for i, r in enumerate(rows) if i % 4 != 0]
    test = [pick(r) for i, r in enumerate(rows) if i % 4 == 0]
    # The test file has no label column and its variables in another order.
    test_cols = [0] + list(range(len(cols) - 1, 3, -1))
    test_rows = [[r[j] for j in test_cols] for r in [pick(header)] + test]
    subtypes = [r[3] for r in train]
    classes = sorted(c for c in set(subtypes) if subtypes.count(c) >= 3)
    return (write_csv(d / "train.csv", [pick(header)] + train),
            write_csv(d / "test.csv", test_rows), [r[0] for r in test], classes)


def test_predict_writes_one_row_per_test_sample(split, tmp_path):
    train, test, ids, classes = split
    out = tmp_path / "pred.csv"
    result = run_cli(["predict", "--train", train, "--test", test, "--label", "molecular",
                      "--id", "sample", "--drop", "stage,lineage", "--min-class-size", "3",
                      "--out", str(out)], cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == ""
    import pandas as pd
    pred = pd.read_csv(out, dtype={"sample": str})
    assert len(classes) == 4
    assert list(pred.columns) == ["sample", "predicted"] + classes
    assert pred["sample"].tolist() == ids
    proba = pred[classes].to_numpy()
    assert np.all(proba >= 0)
    np.testing.assert_allclose(proba.sum(axis=1), 1.0, rtol=0, atol=1e-12)
    assert pred["predicted"].tolist() == [classes[k] for k in proba.argmax(axis=1)]
    assert sorted(os.listdir(tmp_path)) == ["pred.csv"]


def test_predict_to_stdout_numbers_rows_when_first_column_is_numeric(tmp_path, capsys):
    rng = np.random.default_rng(3)
    header = [["g1", "g2", "class"]]
    rows = [[f"{v:.3f}", f"{w:.3f}", c] for v, w, c in
            zip(rng.normal(size=12) + np.repeat([0, 3], 6), rng.normal(size=12), ["a"] * 6 + ["b"] * 6)]
    train = write_csv(tmp_path / "train.csv", header + rows)
    # Numeric first column, so rows are numbered; its label column is ignored, gaps and all.
    test = write_csv(tmp_path / "test.csv", [["g2", "g1", "class"], ["0", "0", "a"], ["0", "3", ""],
                                             ["1", "1.5", "zz"]])
    assert main(["predict", "--train", train, "--test", test, "--label", "class"]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == "row,predicted,a,b"
    assert [line.split(",")[0] for line in lines[1:]] == ["1", "2", "3"]
    assert [line.split(",")[1] for line in lines[1:3]] == ["a", "b"]
    for line in lines[1:]:
        assert math.isclose(sum(float(v) for v in line.split(",")[2:]), 1.0, abs_tol=1e-12)


def test_select_json_with_forced_excluded_and_named_priors(leukemia, tmp_path, capsys):
    path = write_csv(tmp_path / "few.csv", [r[:300] for r in leukemia])
    forced, excluded = leukemia[0][10], leukemia[0][4:8]
    args = ["select", path, "--label", "lineage", "--id", "sample", "--drop", "stage",
            "--drop", "molecular", "--force", forced, "--exclude", ",".join(excluded[:2]),
            "--exclude", ",".join(excluded[2:]), "--priors", "T=0.5,B=0.5", "--n-features", "3",
            "--json"]
    assert main(args) == 0
    report = json.loads(capsys.readouterr().out)
    assert report["forced"] == [forced] and report["selected"][0] == forced
    assert len(report["selected"]) == 3 and not set(excluded) & set(report["selected"])
    assert [s["variable"] for s in report["steps"]] == report["selected"][1:]
    assert report["priors"] == [0.5, 0.5] and report["baseline"]["errors"] == 33  # baseline B


# ---------------------------------------------------------------------- bad input

GOOD = "id,label,a,b\ns1,x,1,2\ns2,x,1.5,2.5\ns3,y,2,3\ns4,y,3,4.5\ns5,y,2.5,4\n"

# 20 samples of two classes; sample S0 lies so far out that, held out, every
# class score of it overflows (the full data's variances stay finite).
OUTLIER = "id,label,a,b\n" + "".join(
    f"S{i},{'xy'[i % 2]},{'1.3e154' if i == 0 else (i % 2) + 0.1 * (i % 7)},"
    f"{'1.3e154' if i == 0 else 0.2 * (i % 5)}\n" for i in range(20))

BAD_INPUTS = [
    # (name, file content, extra options, exit status, message after "vesk: FILE: ")
    ("text cell", GOOD.replace("1.5,2.5", "1.5,abc"), [], 2, "row 2, column b: not a number: 'abc'"),
    ("empty cell", GOOD.replace("1.5,2.5", "1.5,"), [], 2, "row 2, column b: missing value"),
    ("NA cell", GOOD.replace("s3,y,2,3", "s3,y,NA,3"), [], 2, "row 3, column a: missing value"),
    ("infinite", GOOD.replace("3,4.5", "inf,4.5"), [], 2, "row 4, column a: not a finite number"),
    ("first bad cell in file order", GOOD.replace("1.5,2.5", "1.5,?").replace("s3,y,2", "s3,y,q"),
     [], 2, "row 2, column b: not a number: '?'"),
    ("missing label", GOOD.replace("s2,x", "s2,"), [], 2, "row 2, column label: missing class label"),
    ("no label column", GOOD.replace("label", "klass"), [], 2, "no column named 'label'"),
    ("single class", GOOD.replace(",y,", ",x,"), [], 2, "column label: only one class ('x')"),
    ("class too small, quadratic", GOOD.replace("s5,y", "s5,z"), ["--model", "quadratic"], 2,
     "column label: class 'z' has 1 sample; the quadratic model needs at least 2"),
    ("class too small for cv", GOOD, ["--cv", "2", "--loo"], 2,
     "column label: class 'x' has 2 samples, too few for --cv 2"),
    ("row too long", GOOD.replace("s3,y,2,3", "s3,y,2,3,9"), [], 2, "row 3: 5 fields, but the header has 4"),
    ("duplicate column", GOOD.replace("a,b", "a,a"), [], 2, "header, columns 3 and 4: column name 'a' appears twice"),
    ("text column not dropped", "id,label,a,note\ns1,x,1,u\ns2,x,2,v\ns3,y,3,w\ns4,y,4,t\n", [], 2,
     "row 1, column note: not a number: 'u'"),
    ("unknown forced variable", GOOD, ["--force", "a,zz"], 2, "--force: no variable named 'zz'"),
    ("unknown dropped column", GOOD, ["--drop", "zz"], 2, "--drop: no column named 'zz'"),
    ("only a header", "id,label,a,b\n", [], 2, "no samples (only a header)"),
    ("prior of an unknown class", GOOD, ["--priors", "x=1,q=2"], 2, "--priors: no class named 'q'"),
    ("too many variables asked", GOOD, ["--n-features", "3"], 2, "--n-features: 3 is out of range"),
    ("usage error", GOOD, ["--n-features", "x"], 2,
     "vesk select: argument --n-features: expected 'auto' or a whole number, got 'x'"),
    ("negative seed", GOOD, ["--cv", "2", "--seed", "-1"], 2,
     "argument --seed: expected a number >= 0, got -1"),
    ("held-out sample overflows", OUTLIER, ["--cv", "5", "--n-features", "2"], 2,
     "sample 'S0': too far from the other samples' classes for a cross-validated posterior"),
]


@pytest.mark.parametrize("engine", ["auto", "pandas", "csv"])
@pytest.mark.parametrize("name,content,extra,status,message", BAD_INPUTS, ids=[b[0] for b in BAD_INPUTS])
def test_bad_input(tmp_path, capsys, monkeypatch, engine, name, content, extra, status, message):
    monkeypatch.setattr(cli_io, "DEFAULT_ENGINE", engine)
    data = tmp_path / "data.csv"
    data.write_text(content)
    plot = tmp_path / "steps.png"
    assert main(["select", str(data), "--label", "label", "--plot", str(plot), *extra]) == status
    captured = capsys.readouterr()
    assert captured.out == ""
    err = captured.err.strip()
    assert "\n" not in err
    assert err.startswith("vesk") and message in err, err
    if message.startswith(("row", "header", "column", "no ")):
        assert err.startswith(f"vesk: {data}: {message}"), err
    assert sorted(os.listdir(tmp_path)) == ["data.csv"]


@pytest.mark.parametrize("test_content,message", [
    ("id,a,b\nt1,1,zz\nt2,2,3\n", "row 1, column b: not a number: 'zz'"),
    ("id,a\nt1,1\n", "no column named 'b' (a variable of the training data)"),
    ("id,a,b\n", "no samples (only a header)"),
    ("id,a,b\nt1,1.3e154,1.3e154\n", "row 1: too far from every class for a posterior "
     "(its class scores overflow); rescale the variables"),
])
def test_bad_test_file_leaves_no_output(tmp_path, test_content, message):
    train = tmp_path / "train.csv"
    train.write_text(GOOD)
    test = tmp_path / "test.csv"
    test.write_text(test_content)
    out = tmp_path / "pred.csv"
    result = run_cli(["predict", "--train", str(train), "--test", str(test), "--label", "label",
                      "--n-features", "2", "--out", str(out)], cwd=tmp_path)
    assert result.returncode == 2
    assert result.stderr == f"vesk: {test}: {message}\n"
    assert "Traceback" not in result.stderr
    assert sorted(os.listdir(tmp_path)) == ["test.csv", "train.csv"]


def test_plot_without_matplotlib_exits_before_work(tmp_path):
    # A matplotlib that cannot be imported stands in for one that is not installed.
    fake = tmp_path / "fake"
    (fake / "matplotlib").mkdir(parents=True)
    (fake / "matplotlib" / "__init__.py").write_text("raise ImportError('no matplotlib')\n")
    result = run_cli(["select", "does-not-exist.csv", "--label", "y", "--plot", "x.png"],
                     cwd=tmp_path, env_extra=str(fake))
    assert result.returncode == 2
    assert result.stderr == ("vesk: --plot needs matplotlib, which is not installed; "
                             "install it with: apt-get install python3-matplotlib\n")
    assert not (tmp_path / "x.png").exists()


# ------------------------------------------------------------------ reading, output


def test_readers_agree_on_formats(tmp_path):
    """Every parser, CSV/TSV, gzip and the transposed layout give the same table."""
    rng = np.random.default_rng(7)
    X = np.round(rng.normal(size=(9, 5)) * 100, 6)
    names = ["g1", "g 2", "g,3", "g4", "g5"]
    labels = ["a", "b", "c"] * 3
    header = ["sample", "class"] + [f'"{n}"' if "," in n else n for n in names]
    body = [[f"s{i}", labels[i]] + [repr(v) for v in X[i]] for i in range(9)]
    plain = write_csv(tmp_path / "d.csv", [header] + body)
    tsv = tmp_path / "d.tsv.gz"
    with gzip.open(tsv, "wt") as stream:
        for row in [["sample", "class"] + names] + body:
            stream.write("\t".join(row) + "\n")
    cols = [["sample"] + [r[0] for r in body], ["class"] + labels] + \
        [[header[2 + j]] + [repr(v) for v in X[:, j]] for j in range(5)]
    transposed = write_csv(tmp_path / "t.txt", cols)
    engines = ("plain", "auto", "pandas", "csv")
    tables = [cli_io.read_table(str(tsv), label="class", engine=e) for e in engines]
    # A quoted name: the plain reader hands the file over.
    tables += [cli_io.read_table(plain, label="class", engine=e) for e in engines[1:]]
    tables.append(cli_io.read_table(transposed, label="class", transpose=True))
    for t in tables:
        assert t.names == names
        assert np.array_equal(t.X, X)
        assert list(t.labels) == labels
        assert t.id_name == "sample" and t.ids == [f"s{i}" for i in range(9)]


def test_drop_non_numeric_keeps_numeric_looking_ids(leukemia, tmp_path):
    path = write_csv(tmp_path / "few.csv", [r[:10] for r in leukemia[:20]])
    table = cli_io.read_table(path, label="lineage", drop_non_numeric=True)
    assert table.dropped == ["stage", "molecular"]
    # "01005" reads as a number, so the id column stays a variable unless named.
    assert table.names[0] == "sample" and table.id_name is None
    named = cli_io.read_table(path, label="lineage", id_column="sample", drop_non_numeric=True)
    assert named.names == leukemia[0][4:10] and named.ids[0] == "01005"


def test_atomic_output_keeps_old_file_on_error(tmp_path):
    target = tmp_path / "out.csv"
    target.write_text("old\n")
    with pytest.raises(KeyboardInterrupt):
        with atomic_text(str(target)) as stream:
            stream.write("half")
            raise KeyboardInterrupt
    assert target.read_text() == "old\n"
    assert sorted(os.listdir(tmp_path)) == ["out.csv"]
    with atomic_text(str(target)) as stream:
        stream.write("new\n")
    assert target.read_text() == "new\n"
    assert sorted(os.listdir(tmp_path)) == ["out.csv"]


@pytest.mark.parametrize("k", [2, 3, 10])
def test_folds_are_stratified_and_balanced(k):
    y = np.array(["NEG"] * 74 + ["BCR"] * 37 + ["ALL1"] * 10 + ["E2A"] * 5, dtype=object)
    fold = fold_assignment(y, k, seed=1)
    sizes = np.bincount(fold, minlength=k)
    assert sizes.max() - sizes.min() <= 1
    for name in set(y):
        per_fold = np.bincount(fold[y == name], minlength=k)
        assert per_fold.max() - per_fold.min() <= 1
    assert np.array_equal(fold, fold_assignment(y, k, seed=1))


def test_progress_bar_only_on_a_terminal():
    class Stream(io.StringIO):
        def __init__(self, tty):
            super().__init__()
            self.tty = tty

        def isatty(self):
            return self.tty

    for tty in (True, False):
        stream = Stream(tty)
        bar = Progress("cv", stream=stream)
        bar.start(4)
        for done in range(1, 5):
            bar.update(done)
        bar.finish()
        text = stream.getvalue()
        if tty:
            assert "\rcv [" + "#" * 30 + "] 4/4" in text and text.endswith("\r")
            assert "] 1/4, " in text and " s left" in text
        else:
            assert text == ""


def test_atomic_output_follows_links_and_writes_into_pipes(tmp_path):
    import stat
    import threading

    target = tmp_path / "target.csv"
    target.write_text("old\n")
    target.chmod(0o640)
    link = tmp_path / "link.csv"
    link.symlink_to(target.name)
    with atomic_text(str(link)) as stream:
        stream.write("new\n")
    assert link.is_symlink() and target.read_text() == "new\n"
    assert stat.S_IMODE(target.stat().st_mode) == 0o640
    # A pipe (as /dev/stdout often is) cannot be renamed over: it is written into.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(fifo.read_text()))
    reader.start()
    with atomic_text(str(fifo)) as stream:
        stream.write("rows\n")
    reader.join(timeout=10)
    assert got == ["rows\n"] and stat.S_ISFIFO(fifo.stat().st_mode)
    assert sorted(os.listdir(tmp_path)) == ["fifo", "link.csv", "target.csv"]


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
def test_write_failure_is_one_line(tmp_path, capsys):
    train = tmp_path / "train.csv"
    train.write_text(GOOD)
    assert main(["predict", "--train", str(train), "--test", str(train), "--label", "label",
                 "--out", "/dev/full"]) == 1
    err = capsys.readouterr().err
    assert err == "vesk: /dev/full: cannot write: No space left on device\n"


@pytest.mark.slow
@pytest.mark.parametrize("jobs", ["1", "2", "7"])
def test_jobs_change_nothing_but_the_threads(tmp_path, jobs):
    # 3 folds: with 7 threads each fold's selection also splits its candidates.
    base = ["select", str(DATA), "--label", "molecular", "--id", "sample", "--drop",
            "lineage,stage", "--json", "--criterion", "deviance", "--cv", "3",
            "--min-class-size", "5"]
    one = run_cli(base + ["--jobs", "1"], tmp_path)
    many = run_cli(base + ["--jobs", jobs], tmp_path)
    assert one.returncode == 0, one.stderr
    assert many.returncode == 0, many.stderr
    a, b = json.loads(one.stdout), json.loads(many.stdout)
    # The report says how the run went: threads, and the table auto gives to
    # a run on one thread only.
    assert (a["threads"], a["tabulated"]) == (1, True)
    # More jobs than twice the usable CPUs run on that many threads.
    usable = len(os.sched_getaffinity(0))
    assert (b["threads"], b["tabulated"]) == (min(int(jobs), 2 * usable), int(jobs) == 1)
    for report in (a, b):
        for key in ("seconds", "threads", "tabulated", "options_text"):
            report.pop(key)
    assert a == b


@pytest.mark.slow
def test_predict_jobs_change_nothing(tmp_path):
    base = ["predict", "--train", str(DATA), "--test", str(DATA), "--label", "molecular",
            "--id", "sample", "--drop", "lineage,stage", "--min-class-size", "5",
            "--criterion", "deviance"]
    one = run_cli(base + ["--jobs", "1", "--out", "one.csv"], tmp_path)
    many = run_cli(base + ["--jobs", "6", "--out", "many.csv"], tmp_path)
    assert one.returncode == 0, one.stderr
    assert many.returncode == 0, many.stderr
    assert (tmp_path / "one.csv").read_bytes() == (tmp_path / "many.csv").read_bytes()
