"""The kernels' vector level chosen by VESK_ISA gives the same bits.

Each level runs in a subprocess of its own (the level holds for the whole
process): a few small selections over every model, criterion, leave-one-out
and table setting, and the raw figures of one stateless scan (the deviance
filter's lower bounds included), compared bit for bit with the baseline
level's. Levels the processor lacks are skipped; a value that is not a level,
or one above what the processor has, fails the import in one line.
"""

import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from vesk._capi import ISA_LEVELS

PYTHON_DIR = str(Path(__file__).resolve().parents[2] / "python")

# Prints the level in use, then one line of hex bytes per result.
_RUN = r"""
import ctypes
import numpy as np
import vesk._capi as capi
from vesk import core

capi.FUNCTIONS  # load the library, applying VESK_ISA
report = capi.LIBRARY.veskisawrap
report.argtypes = [ctypes.POINTER(ctypes.c_int)]
level = ctypes.c_int(-1)
report(ctypes.byref(level))
print(level.value)

rng = np.random.RandomState(7)
for n, p, K in [(41, 30, 3), (126, 24, 4), (203, 17, 2)]:
    y = (np.arange(n) % K + 1).astype(np.int32)
    rng.shuffle(y)
    X = np.asfortranarray(rng.normal(size=(n, p)) + 0.4 * y[:, None] * (np.arange(p) % 3 == 0))
    X[:, 5] = np.round(X[:, 5])  # ties
    for quad in (False, True):
        means, var, counts = (core.fit_dqda if quad else core.fit_dlda)(X, y, K)
        priors = np.full(K, 1.0 / K)
        for deviance in (False, True):
            for loo in (False, True):
                for tabulate in (False, True):
                    out = core.select(X, y, means, var, counts, priors, deviance=deviance,
                                      tabulate=tabulate, loo=loo, steps=4)
                    print(b"".join(np.ascontiguousarray(a).tobytes() for a in out).hex())
        # One stateless scan after the first variable: every candidate's
        # raw figures.
        pooled = np.int32(not quad)
        vars_ = np.asfortranarray(var if quad else var.reshape(1, -1))
        S = np.asfortranarray(np.zeros((n, K)))
        skip = np.zeros(p, dtype=np.int32)
        for deviance in (0, 1):
            for loo in (0, 1):
                errors = np.zeros(p, dtype=np.int32)
                devs = np.zeros(p)
                i32 = lambda v: np.array([v], dtype=np.int32)
                capi.call("veskscanwrap", i32(n), i32(p), i32(K), X, y,
                          np.asfortranarray(means), vars_, counts, S, skip, i32(pooled),
                          i32(deviance), i32(loo), errors, devs)
                print(errors.tobytes().hex() + devs.tobytes().hex())
"""


def _run(isa, code=_RUN):
    env = dict(os.environ)
    env.pop("VESK_ISA", None)
    if isa is not None:
        env["VESK_ISA"] = isa
    env["PYTHONPATH"] = PYTHON_DIR + os.pathsep + env.get("PYTHONPATH", "")
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                          text=True, timeout=600)


@pytest.fixture(scope="module")
def highest_level():
    result = _run(None, _RUN.split("\nrng =")[0])
    assert result.returncode == 0, result.stderr
    return int(result.stdout.split()[0])


@pytest.fixture(scope="module")
def baseline_run():
    result = _run("baseline")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.split()
    assert lines[0] == "0"
    return lines[1:]


@pytest.mark.parametrize("isa", ["avx2", "avx512"])
def test_every_level_gives_the_baseline_bits(isa, highest_level, baseline_run):
    if ISA_LEVELS[isa] > highest_level:
        pytest.skip(f"{isa} is not available on this processor")
    result = _run(isa)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.split()
    assert int(lines[0]) == ISA_LEVELS[isa], "VESK_ISA did not set the level"
    assert len(lines[1:]) == len(baseline_run)
    for i, (got, want) in enumerate(zip(lines[1:], baseline_run)):
        assert got == want, f"result {i} differs from the baseline level's"


def test_a_value_that_is_no_level_fails_the_import_in_one_line():
    result = _run("avx1024")
    assert result.returncode != 0
    last = result.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: ")
    assert "'avx1024'" in last
    for name in ISA_LEVELS:
        assert name in last


def test_a_level_above_the_processor_fails_the_import(highest_level):
    if highest_level >= max(ISA_LEVELS.values()):
        pytest.skip("the processor has every level")
    above = next(name for name, number in ISA_LEVELS.items() if number > highest_level)
    result = _run(above)
    assert result.returncode != 0
    last = result.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: ") and repr(above) in last
