"""Write a labelled data file's selection problem for bench/deviance_steps.cpp.

    /usr/bin/python3 bench/export_problem.py OUT.bin [DATA] [--label L]
        [--id ID] [--drop A,B] [--quadratic]

Defaults: the bundled leukemia data, B- versus T-lineage (``--label lineage
--id sample --drop stage,molecular``). The fit is the command line's: the
library's fit, every variance raised by 1e-9 times the largest column
variance, priors the class frequencies. Output, little-endian: int32 n, p,
K and quadratic (0/1); X (n x p, column order), labels (n int32, 1..K),
means (K x p), variances (p, or K x p), counts (K int32), priors (K).
"""

import argparse
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python"))

from vesk._fitting import fit_encoded  # noqa: E402
from vesk.cli.io import read_table  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("data", nargs="?", default=os.path.join(HERE, "..", "data", "all_leukemia.csv.gz"))
    ap.add_argument("--label", default="lineage")
    ap.add_argument("--id", default="sample")
    ap.add_argument("--drop", default="stage,molecular")
    ap.add_argument("--quadratic", action="store_true")
    a = ap.parse_args()
    table = read_table(a.data, label=a.label, id_column=a.id, drop=[d for d in a.drop.split(",") if d])
    classes = sorted(set(table.labels))
    y = np.array([classes.index(c) + 1 for c in table.labels], dtype=np.int32)
    X = np.asfortranarray(table.X, dtype=np.float64)
    model = fit_encoded(X, y, len(classes), quadratic=a.quadratic, priors=None, epsilon=None,
                        var_smoothing=1e-9)
    n, p = X.shape
    with open(a.out, "wb") as f:
        np.array([n, p, len(classes), int(a.quadratic)], dtype="<i4").tofile(f)
        X.T.astype("<f8").tofile(f)  # column after column
        y.astype("<i4").tofile(f)
        np.asfortranarray(model.means).T.astype("<f8").tofile(f)
        np.asfortranarray(np.atleast_2d(model.var)).T.astype("<f8").tofile(f)
        np.asarray(model.counts).astype("<i4").tofile(f)
        np.asarray(model.priors).astype("<f8").tofile(f)
    print(f"{a.out}: n {n}, p {p}, K {len(classes)}, {'quadratic' if a.quadratic else 'linear'}")


if __name__ == "__main__":
    main()
