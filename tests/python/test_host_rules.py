"""Host rules: selection runs on threads and the memory-failure signal."""

import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest

from vesk import VeskClassifier, _capi

PYTHON_DIR = str(Path(__file__).resolve().parents[2] / "python")


def run_python(code, timeout=240):
    """Run code in a fresh interpreter (a crash there fails the test, not pytest)."""
    prelude = f"import sys; sys.path.insert(0, {PYTHON_DIR!r})\n"
    return subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=timeout)


THREADS_CODE = """
    import threading
    import numpy as np
    from vesk import VeskClassifier

    rng = np.random.RandomState(0)
    jobs = []
    for seed in range(6):  # different data per thread, so mixed-up runs show
        r = np.random.RandomState(seed)
        y = np.repeat([0, 1, 2], 150)
        X = r.normal(size=(450, 60)) + r.normal(size=(3, 60))[y] * 0.4
        params = dict(model=("linear", "quadratic")[seed % 2],
                      criterion=("error", "deviance")[seed % 3 > 0], loo=seed > 2,
                      tabulate=bool(seed % 2))
        jobs.append((X, y, params))

    def summary(X, y, params):
        c = VeskClassifier(**params).fit(X, y)
        return c.selected_features_.tolist(), c.errors_.tolist(), c.deviances_.tolist()

    expected = [summary(*job) for job in jobs]
    results = {}

    def worker(i, job):
        for _ in range(3):
            results.setdefault(i, []).append(summary(*job))

    threads = [threading.Thread(target=worker, args=(i, job)) for i, job in enumerate(jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    bad = [i for i, job in enumerate(jobs) if any(r != expected[i] for r in results[i])]
    print("MISMATCH", bad if bad else "none")
"""


def test_threads_give_the_single_threaded_result():
    result = run_python(THREADS_CODE)
    assert result.returncode == 0, result.stderr
    assert "MISMATCH none" in result.stdout, result.stdout


MEMORY_CODE = """
    import resource
    import numpy as np
    from vesk import VeskClassifier, core

    rng = np.random.RandomState(0)
    n, p, K = 3000, 200, 40  # X: 4.8 MB, table: 8*n*p*K = 192 MB
    y = np.arange(n) % K
    X = np.asfortranarray(rng.normal(size=(n, p)) + y[:, None] * 0.01)
    labels = (y + 1).astype(np.int32)
    means, var, counts = core.fit_dlda(X, labels, K)
    priors = np.full(K, 1.0 / K)

    def vm_bytes():
        for line in open("/proc/self/status"):
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

    limit = vm_bytes() + 96 * 2**20  # room for everything but the table
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    try:
        core.select(X, labels, means, var, counts, priors, tabulate=True, steps=-p)
    except MemoryError as exc:
        print("core:", exc)
    try:
        VeskClassifier(tabulate=True, var_smoothing=0).fit(X, y)
    except MemoryError as exc:
        print("estimator:", exc)
    # Without the table the same run fits in the limit.
    sel = core.select(X, labels, means, var, counts, priors, tabulate=False, steps=-p)
    print("untabulated selected", int(sel[0].sum()))
"""


def test_memory_failure_becomes_memory_error():
    result = run_python(MEMORY_CODE)
    assert result.returncode == 0, result.stderr
    out = result.stdout
    assert "core: vesk selection ran out of memory" in out and "try tabulate=False" in out
    assert "estimator: vesk selection ran out of memory" in out
    assert "untabulated selected" in out


def test_nan_signal_is_mapped_even_without_table(monkeypatch):
    """The mapping reads the library's signal, whatever allocation failed."""

    def failing(*args):
        args[-1][0] = 14  # what the library writes on failure: VESK_E_MEMORY

    monkeypatch.setitem(_capi.FUNCTIONS, "veskrunwrap", failing)
    X = np.array([[1.0, 0.0], [3.0, 1.0], [2.0, 5.0], [6.0, 6.0]])
    with pytest.raises(MemoryError, match="ran out of memory"):
        VeskClassifier(tabulate=False).fit(X, [0, 0, 1, 1])
