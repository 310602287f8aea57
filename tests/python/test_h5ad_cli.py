"""The command line's .h5ad input: cells x genes, sparse, read as the CSV of the same data."""

import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

anndata = pytest.importorskip("anndata")
pd = pytest.importorskip("pandas")
sp = pytest.importorskip("scipy.sparse")

ROOT = Path(__file__).resolve().parents[2]


def run_cli(args, cwd):
    env = {k: v for k, v in os.environ.items() if k in ("PATH", "VESK_LIBRARY", "HOME")}
    env["PYTHONPATH"] = str(ROOT / "python")
    return subprocess.run([sys.executable, "-m", "vesk", *args], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=300)


@pytest.fixture(scope="module")
def cells(tmp_path_factory):
    """The same 60 cells x 40 genes as .h5ad (sparse X and a layer) and as CSV."""
    where = tmp_path_factory.mktemp("cells")
    rng = np.random.default_rng(0)
    y = np.array(["B", "NK", "T"])[rng.integers(0, 3, 60)]
    A = sp.random(60, 40, density=0.3, random_state=3, format="lil") * 3
    for j in (3, 7):
        A[np.flatnonzero(y == "NK"), j] = 2 + rng.random(int((y == "NK").sum()))
    A = A.tocsr()
    genes = [f"g{j}" for j in range(40)]
    adata = anndata.AnnData(X=A, obs=pd.DataFrame({"cell_type": pd.Categorical(y)},
                                                  index=[f"c{i}" for i in range(60)]),
                            var=pd.DataFrame(index=genes), dtype=np.float64)
    adata.layers["log1p"] = A.copy()
    adata.layers["log1p"].data = np.log1p(adata.layers["log1p"].data)
    adata.write_h5ad(where / "cells.h5ad")
    for name, M in (("cells.csv", A), ("log1p.csv", adata.layers["log1p"])):
        frame = pd.DataFrame(M.toarray(), columns=genes)
        frame.insert(0, "cell", adata.obs_names)
        frame.insert(1, "cell_type", y)
        frame.to_csv(where / name, index=False)
    return where


@pytest.mark.slow
@pytest.mark.parametrize("layer", [None, "log1p"])
def test_h5ad_input_selects_and_cross_validates_as_its_csv(cells, layer):
    extra = ["--layer", layer] if layer else []
    common = ["--label", "cell_type", "--cv", "3", "--criterion", "deviance", "--json"]
    got = run_cli(["select", "cells.h5ad", *common, *extra], cells)
    want = run_cli(["select", f"{layer or 'cells'}.csv", "--id", "cell", *common], cells)
    assert got.returncode == 0, got.stderr
    a, b = json.loads(got.stdout), json.loads(want.stdout)
    for key in ("steps", "selected", "baseline", "classes", "cv", "priors"):
        assert a[key] == b[key], key
    assert a["id_column"] == "obs_names"


@pytest.mark.slow
def test_h5ad_prediction_and_messages(cells):
    out = run_cli(["predict", "--train", "cells.h5ad", "--test", "cells.h5ad", "--label",
                   "cell_type"], cells)
    want = run_cli(["predict", "--train", "cells.csv", "--test", "cells.csv", "--label",
                    "cell_type", "--id", "cell"], cells)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines()[1:] == want.stdout.splitlines()[1:]
    for args, message in [
        (["--label", "kind"], "cells.h5ad: no obs column named 'kind' (obs columns: "
                              "cell_type)"),
        (["--label", "cell_type", "--layer", "raw"], "cells.h5ad: --layer: no layer named "
                                                     "'raw' (layers: log1p)"),
        (["--label", "cell_type", "--transpose"], "--transpose does not apply to an .h5ad"),
    ]:
        done = run_cli(["select", "cells.h5ad", *args], cells)
        assert done.returncode != 0 and message in done.stderr, done.stderr
    done = run_cli(["select", "cells.csv", "--label", "cell_type", "--layer", "x"], cells)
    assert "--layer: x: layers belong to .h5ad input, not to cells.csv" in done.stderr
