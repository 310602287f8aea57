"""Careless and hostile input, round two: options, names, resources, signals.

Each case of the command line runs ``vesk`` in-process on a small file and
checks the exit status and the one line it prints (or what it selected).
"""

import bz2
import gzip
import json
import lzma
import os
import signal
import subprocess
import sys
import textwrap
import time
import zipfile
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
PYTHON_DIR = ROOT / "python"
sys.path.insert(0, str(PYTHON_DIR))

from vesk import VeskClassifierCV, core  # noqa: E402
from vesk.cli.main import main  # noqa: E402


def write(path, header, rows):
    path.write_text("\n".join([",".join(header)] + [",".join(map(str, r)) for r in rows]) + "\n")
    return str(path)


def small(tmp_path, names=("v1", "v2", "v3")):
    """Two classes of six; the second column separates them, the others are noise."""
    rng = np.random.default_rng(0)
    rows = []
    for i in range(12):
        cls = "a" if i < 6 else "b"
        values = rng.normal(size=len(names)).round(3)
        values[1] += 3.0 * (cls == "b")
        rows.append([f"s{i}", cls, *values])
    header = ["id", "class"] + [f'"{n}"' if "," in n else n for n in names]
    return write(tmp_path / "d.csv", header, rows)


def cli(args, capsys):
    status = main(args)
    out = capsys.readouterr()
    return status, out.out, out.err


@pytest.mark.parametrize("extra, message", [
    (["--priors", "a=0.5,a=0.2,b=0.5"], "vesk: --priors: class 'a' is given twice\n"),
    (["--priors", "-0.1,1.1"],
     "vesk: --priors: values must be finite, non-negative and not all zero\n"),
    (["--priors", ""], "vesk: --priors: empty; expected frequencies, uniform"),
    (["--priors", "1_0,1"], "vesk: --priors: not a number: '1_0' (write plain decimals"),
    (["--priors", "often"], "vesk: --priors: 'often' is neither a number nor a keyword"),
    (["--cv", "0"], "argument --cv: expected at least 2 folds, got 0"),
    (["--cv", "1"], "argument --cv: expected at least 2 folds, got 1"),
    (["--repeats", "3"], "vesk: --repeats: needs --cv K"),
    (["--max-features", "3"], "vesk: --max-features: needs --cv K"),
    (["--force", "v9"], "vesk: {data}: --force: no variable named 'v9'\n"),
    (["--force", " v2"], "no variable named ' v2' (names are taken as written: 'v2' is one)"),
    (["--tabulate", "yes", "--jobs", "3"], "vesk: --tabulate yes: the table serves a run on "
                                           "one thread, not 3"),
], ids=["priors-twice", "priors-negative", "priors-empty", "priors-underscore", "priors-word",
        "cv-0", "cv-1", "repeats-without-cv", "max-features-without-cv", "unknown-name",
        "name-with-space", "table-on-threads"])
def test_options_are_refused_in_one_line_that_names_the_fix(tmp_path, capsys, extra, message):
    data = small(tmp_path)
    status, out, err = cli(["select", data, "--label", "class", "--id", "id"] + extra, capsys)
    assert status == 2 and out == ""
    assert message.format(data=data) in err and err.count("\n") == 1, err


def test_priors_keyword_in_any_case(tmp_path, capsys):
    data = small(tmp_path)
    status, out, _ = cli(["select", data, "--label", "class", "--priors", "Uniform", "--json"],
                         capsys)
    assert status == 0 and json.loads(out)["priors"] == [0.5, 0.5]


def test_names_are_taken_as_written_and_quoted_names_hold_commas(tmp_path, capsys):
    data = small(tmp_path, names=("v1", "v1 ", "v,1"))
    base = ["select", data, "--label", "class", "--id", "id", "--json"]
    status, out, _ = cli(base + ["--force", "v1 "], capsys)
    assert status == 0 and json.loads(out)["forced"] == ["v1 "]
    status, out, _ = cli(base + ["--force", '"v,1"', "--exclude", "v1 "], capsys)
    report = json.loads(out)
    assert status == 0 and report["forced"] == ["v,1"]
    assert "v1 " not in report["selected"]
    assert report["options"]["exclude"] == ["v1 "]
    status, _, err = cli(base + ["--force", "v,1"], capsys)
    assert status == 2 and "a name that holds a comma is written in double quotes" in err


def test_an_automatic_run_without_candidates_says_why_it_stopped(tmp_path, capsys):
    data = small(tmp_path)
    status, out, _ = cli(["select", data, "--label", "class", "--force", "v1,v2",
                          "--exclude", "v3"], capsys)
    assert status == 0
    assert "stopped: no candidate left: every variable is in the model or excluded" in out


@pytest.mark.parametrize("smoothing, message", [
    (["--var-smoothing", "0"], "use --var-smoothing 1e-9 (any F > 0) or --drop"),
    ([], "--var-smoothing adds nothing: it scales the largest variance of the data, which is 0"),
])
def test_constant_columns_name_a_fix_that_helps(tmp_path, capsys, smoothing, message):
    rows = [[f"s{i}", "a" if i < 3 else "b", 1.0, 2.0] for i in range(6)]
    data = write(tmp_path / "c.csv", ["id", "class", "c1", "c2"], rows)
    status, _, err = cli(["select", data, "--label", "class"] + smoothing, capsys)
    assert status == 2 and message in err


@pytest.mark.parametrize("kind, opener", [("xz", lzma.open), ("bzip2", bz2.open),
                                          ("zip", None)])
def test_other_compressions_are_named_with_the_fix(tmp_path, capsys, kind, opener):
    text = Path(small(tmp_path)).read_bytes()
    path = tmp_path / f"d.{kind}"
    if opener is None:
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("d.csv", text)
    else:
        with opener(path, "wb") as f:
            f.write(text)
    status, _, err = cli(["select", str(path), "--label", "class"], capsys)
    assert status == 2
    assert f"{kind}-compressed; vesk reads plain or gzip-compressed text: decompress it" in err


def test_gzip_still_reads(tmp_path, capsys):
    text = Path(small(tmp_path)).read_bytes()
    path = tmp_path / "d.csv.gz"
    path.write_bytes(gzip.compress(text))
    assert cli(["select", str(path), "--label", "class"], capsys)[0] == 0


def test_a_non_finite_cell_is_shown_as_written(tmp_path, capsys):
    rows = [[f"s{i}", "a" if i < 3 else "b", "1e999" if i == 1 else i, i % 2] for i in range(6)]
    data = write(tmp_path / "i.csv", ["id", "class", "x", "z"], rows)
    status, _, err = cli(["select", data, "--label", "class"], capsys)
    assert status == 2 and err.endswith("row 2, column x: not a finite number: '1e999'\n")


def test_far_too_many_jobs_are_capped_with_the_same_result(tmp_path, capsys):
    data = small(tmp_path)
    base = ["select", data, "--label", "class", "--cv", "3", "--json"]
    started = time.perf_counter()
    status, out, _ = cli(base + ["--jobs", "100000"], capsys)
    many = json.loads(out)
    assert status == 0 and time.perf_counter() - started < 30
    assert many["threads"] <= 2 * len(os.sched_getaffinity(0))
    _, out, _ = cli(base + ["--jobs", "1"], capsys)
    one = json.loads(out)
    for report in (one, many):
        for key in ("seconds", "threads", "tabulated", "options_text"):
            report.pop(key)
    assert one == many


def test_classifier_cv_caps_its_threads():
    rng = np.random.default_rng(2)
    X, y = rng.normal(size=(30, 6)), np.repeat([0, 1], 15)
    X[:, 2] += 2 * y
    a = VeskClassifierCV(cv=3, max_features=3, n_jobs=1000, random_state=0).fit(X, y)
    b = VeskClassifierCV(cv=3, max_features=3, random_state=0).fit(X, y)
    assert np.array_equal(a.selected_features_, b.selected_features_)


# --------------------------------------------------------------- resources
def test_records_are_only_what_the_steps_can_fill():
    X = np.random.default_rng(0).normal(size=(10, 3))
    y = np.array([1] * 5 + [2] * 5)
    fit = core.fit_dlda(X, y, 2)
    selected, errors, deviances, path = core.select(X, y, *fit, [0.5, 0.5], steps=-(2**31 - 1))
    assert errors.shape == deviances.shape == path.shape == (4,)


@pytest.mark.parametrize("call", ["fit", "predict"])
def test_sizes_are_checked_before_a_broadcast_view_is_copied(call):
    # 2**31 + 2**16 elements of int64 that take no memory; a float64 copy would take 16 GiB.
    X = np.broadcast_to(np.int64(1), (1 << 16, (1 << 15) + 1))
    if call == "fit":
        with pytest.raises(ValueError, match=r"n\*p = 2147549184 elements exceeds"):
            core.fit_dlda(X, np.arange(1 << 16) % 2 + 1, 2)
    else:
        p = X.shape[1]
        with pytest.raises(ValueError, match=r"m\*p = 2147549184 elements exceeds"):
            core.predict_dlda(np.zeros((2, p)), np.ones(p), [0.5, 0.5], X)


# ----------------------------------------------------------------- signals
SIGINT_SCRIPT = """
    import time
    import numpy as np
    from vesk import VeskClassifier
    rng = np.random.default_rng(0)
    X = rng.normal(size=(400, 6000))
    y = np.repeat([0, 1, 2, 3], 100)
    print("ready", flush=True)
    started = time.perf_counter()
    try:
        VeskClassifier(n_features=300, criterion="deviance", tabulate=False).fit(X, y)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print(f"interrupted {time.perf_counter() - started:.2f}", flush=True)
"""


@pytest.mark.slow
def test_ctrl_c_reaches_a_plain_script_during_a_long_fit():
    env = {**os.environ, "PYTHONPATH": str(PYTHON_DIR)}
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(SIGINT_SCRIPT)], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert child.stdout.readline().strip() == "ready"
    time.sleep(1.5)
    sent = time.perf_counter()
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=60)
    waited = time.perf_counter() - sent
    assert out.startswith("interrupted"), (out, err)
    assert waited < 3.0, waited
