"""One rulebook for every host: what the library decides, the hosts say and report.

The table of a run is built as asked or refused, and reports say what ran;
threads mean the usable CPUs everywhere; a library from other sources is
refused at load; the command line reaches the library through few frames
and the estimators' own selection layer.
"""

import json
import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
PYTHON_DIR = ROOT / "python"
sys.path.insert(0, str(PYTHON_DIR))

from vesk import VeskClassifier, _capi, _rules, core  # noqa: E402
from vesk.cli.main import main  # noqa: E402

PYTHON = sys.executable


def run_python(code, env=None, cwd=None):
    full = dict(os.environ)
    full["PYTHONPATH"] = str(PYTHON_DIR)
    full.update(env or {})
    return subprocess.run([PYTHON, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=300, env=full, cwd=cwd)


def write_data(path, n=40, p=12, seed=0):
    rng = np.random.default_rng(seed)
    y = np.repeat(["a", "b"], n // 2)
    X = rng.normal(size=(n, p)) + (y == "b")[:, None] * (np.arange(p) < 3)
    rows = ["id,class," + ",".join(f"g{j}" for j in range(p))]
    rows += [f"s{i},{y[i]}," + ",".join(repr(float(v)) for v in X[i]) for i in range(n)]
    path.write_text("\n".join(rows) + "\n")
    return str(path)


# ------------------------------------------------------------------- tabulate
def test_a_table_on_several_threads_is_refused_in_one_line(tmp_path, capsys):
    data = write_data(tmp_path / "d.csv")
    args = ["select", data, "--label", "class", "--criterion", "deviance", "--tabulate", "yes"]
    assert main(args + ["--jobs", "4"]) == 2
    captured = capsys.readouterr()
    assert captured.out == ""
    assert captured.err == ("vesk: --tabulate yes: the table serves a run on one thread, not 4; "
                            "use --jobs 1 or --tabulate auto\n")


def test_the_report_says_what_the_run_did(tmp_path, capsys):
    data = write_data(tmp_path / "d.csv")
    base = ["select", data, "--label", "class", "--criterion", "deviance", "--json"]
    # Asked for without --jobs: the table is built, on one thread.
    assert main(base + ["--tabulate", "yes"]) == 0
    report = json.loads(capsys.readouterr().out)
    assert (report["tabulated"], report["threads"]) == (True, 1)
    assert "tabulate yes: table built" in report["options_text"]
    # auto on three threads: no table, and the report says so.
    assert main(base + ["--jobs", "3"]) == 0
    report = json.loads(capsys.readouterr().out)
    assert (report["tabulated"], report["threads"]) == (False, 3)
    assert "tabulate auto: no table" in report["options_text"]


def test_estimator_reports_the_table_and_threads_it_used():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(30, 8))
    y = np.repeat([0, 1, 2], 10)
    one = VeskClassifier(criterion="deviance").fit(X, y)
    assert (one.tabulated_, one.n_threads_) == (True, 1)
    three = VeskClassifier(criterion="deviance", n_jobs=3).fit(X, y)
    assert (three.tabulated_, three.n_threads_) == (False, 3)
    with pytest.raises(ValueError, match=r"tabulate=True: the table serves the library's run "
                                         r"on one thread, not 3; use n_jobs=1"):
        VeskClassifier(tabulate=True, n_jobs=3).fit(X, y)


# -------------------------------------------------------------------- threads
def test_minus_one_means_the_usable_cpus_in_every_host():
    if not hasattr(os, "sched_setaffinity") or len(os.sched_getaffinity(0)) < 2:
        pytest.skip("needs CPU affinity and two CPUs")
    two = sorted(os.sched_getaffinity(0))[:2]
    result = run_python(f"""
        import os
        import numpy as np
        os.sched_setaffinity(0, {two!r})
        from vesk import VeskClassifier, _rules
        from vesk.cli import procedure
        rng = np.random.default_rng(0)
        X, y = rng.normal(size=(30, 40)), np.repeat([0, 1], 15)
        clf = VeskClassifier(n_jobs=-1).fit(X, y)
        print(clf.n_threads_, _rules.threads(-1), procedure.resolve_jobs(None, 1000),
              _rules.threads(1000))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["2", "2", "2", "4"]


# ------------------------------------------------------- library and package
def _package_copy(tmp_path, version_line, source):
    """A checkout of the package beside other library sources."""
    shutil.copytree(PYTHON_DIR / "vesk", tmp_path / "python" / "vesk",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so"))
    (tmp_path / "CMakeLists.txt").write_text(version_line + "\n")
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "vesk.cpp").write_text(source)
    return tmp_path / "python"


@pytest.mark.parametrize("version, expected", [
    (None, "was built from other sources (stamp {lib}) than this package's (stamp {ours})"),
    ("9.9.9", "is version {mine} but this package is 9.9.9"),
])
def test_a_library_that_does_not_belong_is_refused_in_one_line(tmp_path, version, expected):
    from vesk import _version

    mine = _version.__version__
    python = _package_copy(tmp_path, f"project(vesk VERSION {version or mine})",
                           "// other sources\n")
    library = str(_capi.LIBRARY._name)
    result = subprocess.run(
        [PYTHON, "-c", "from vesk import core; core.fit_dlda([[1.0], [2.0]], [1, 2], 2)"],
        capture_output=True, text=True, timeout=120, cwd=tmp_path,
        env={**os.environ, "PYTHONPATH": str(python), "VESK_LIBRARY": library})
    assert result.returncode != 0
    last = result.stderr.strip().splitlines()[-1]
    info = np.zeros(3, dtype=np.int32)
    _capi.call("veskversionwrap", info)
    stamp = f"{int(info[1]) & 0xFFFFFFFF:08x}{int(info[2]) & 0xFFFFFFFF:08x}"
    ours = _version.sources_stamp(tmp_path)
    assert last.startswith("ImportError: vesk: the library " + library)
    assert expected.format(lib=stamp, ours=ours, mine=mine) in last


def test_the_checkout_and_the_build_carry_the_same_stamp():
    from vesk import _version

    info = np.zeros(3, dtype=np.int32)
    _capi.call("veskversionwrap", info)
    stamp = f"{int(info[1]) & 0xFFFFFFFF:08x}{int(info[2]) & 0xFFFFFFFF:08x}"
    assert stamp == _version.source_stamp() == _version.sources_stamp(ROOT)
    assert int(info[0]) == _version.version_number(_version.__version__)


# ---------------------------------------------------------- the public path
def test_command_line_reaches_the_library_through_few_frames(tmp_path, monkeypatch, capsys):
    # From the command's worker thread to the library call: the command, the
    # procedure, the estimators' selection layer, core.run and the binding.
    data = write_data(tmp_path / "d.csv")
    real = _capi.FUNCTIONS["veskrunwrap"]
    seen = []

    def spy(*args):
        frame, names = sys._getframe(1), []
        while frame is not None:
            if Path(frame.f_code.co_filename).resolve().is_relative_to(PYTHON_DIR):
                names.append(frame.f_code.co_name)
            frame = frame.f_back
        seen.append(names)
        real(*args)

    monkeypatch.setitem(_capi.FUNCTIONS, "veskrunwrap", spy)
    assert main(["select", data, "--label", "class", "--jobs", "1"]) == 0
    capsys.readouterr()
    assert seen, "the library's run was not called"
    assert len(seen[0]) <= 8, seen[0]
    assert "forward_select" in seen[0] and "run" in seen[0]


def test_command_line_checks_the_training_data_once(tmp_path, monkeypatch, capsys):
    # X's values are scanned by the reader; nothing after it scans them again.
    from vesk import _validation

    calls = []
    for name in ("check_X", "check_finite", "check_training"):
        real = getattr(_validation, name)
        monkeypatch.setattr(_validation, name,
                            lambda *a, _real=real, _name=name, **k: (calls.append(_name),
                                                                     _real(*a, **k))[1])
    data = write_data(tmp_path / "d.csv")
    assert main(["select", data, "--label", "class", "--jobs", "1"]) == 0
    capsys.readouterr()
    assert calls == []


def test_thin_functions_refuse_more_classes_than_samples():
    # The pooled variance would be negative: n - K < 0.
    with pytest.raises(ValueError, match=r"y: 3 classes but 2 samples: class 3 has no sample"):
        core.fit_dlda([[1.0], [2.0]], [1, 2], 3)
    with pytest.raises(ValueError, match=r"y: 5 classes but 4 samples"):
        core.fit_dqda(np.ones((4, 2)), [1, 2, 3, 4], 5)


@pytest.mark.parametrize("shape", [(5, 3), (200, 37), (9000, 9)])
def test_smoothing_is_numpys_variance_in_either_order(shape):
    # Columns of very different scales: the largest variance decides.
    rng = np.random.default_rng(7)
    X = rng.standard_normal(shape) * np.logspace(-3, 3, shape[1]) + 1e4
    expected = 1e-9 * float(np.max(np.var(np.asfortranarray(X), axis=0)))
    for order in "CF":
        got = _rules.smoothing(np.require(X, requirements=[order]), 1e-9)
        assert got == expected, order
