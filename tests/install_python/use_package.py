"""Use the vesk package as a user does, for the pip-install test.

Subcommands:

``results``
    Print, as JSON, a selection by the thin function and the estimators'
    fitted values and posteriors on fixed data, every float as its exact
    hexadecimal form: two runs print the same text only if their results
    are bit-identical.
``installed PREFIX VERSION``
    Check that ``vesk`` and its library are imported from under PREFIX (the
    virtual environment) and that ``vesk.__version__`` is VERSION.
``checks``
    Run scikit-learn's ``check_estimator`` on the estimators.
``same-json A B``
    Check that two ``vesk select --json`` outputs are equal but for the
    run time.
"""

import json
import sys
from pathlib import Path

import numpy as np


def _hex(values):
    return [float(v).hex() for v in np.ravel(values)]


def _data():
    rng = np.random.default_rng(20261224)
    n, p = 60, 40
    y = np.repeat([0, 1, 2], n // 3)
    X = rng.normal(size=(n, p))
    X[:, 3] += 1.5 * y
    X[:, 17] -= 0.8 * y
    X[:, 29] += 0.5 * (y == 1)
    return X, y


def results():
    import vesk

    X, y = _data()
    out = {}
    labels = (y + 1).astype(np.int32)
    means, var, counts = vesk.fit_dlda(X, labels, 3)
    priors = counts / counts.sum()
    for deviance in (False, True):
        selected, errors, deviances, path = vesk.select(
            X, labels, means, var, counts, priors, deviance=deviance, loo=True, steps=-8)
        out[f"select deviance={deviance}"] = {
            "selected": np.flatnonzero(selected).tolist(), "errors": _hex(errors),
            "deviances": _hex(deviances), "path": path.tolist()}
    for name, estimator in [("DLDA", vesk.DLDA()), ("DQDA", vesk.DQDA()),
                            ("VeskClassifier", vesk.VeskClassifier(
                                model="quadratic", criterion="deviance", loo=True))]:
        estimator.fit(X, y)
        entry = {"proba": _hex(estimator.predict_proba(X))}
        if hasattr(estimator, "selected_features_"):
            entry["selected"] = np.ravel(estimator.selected_features_).tolist()
        out[name] = entry
    json.dump(out, sys.stdout, indent=1, sort_keys=True)
    sys.stdout.write("\n")


def installed(prefix, version):
    import vesk
    import vesk._capi

    prefix = Path(prefix).resolve()
    package = Path(vesk.__file__).resolve().parent
    library = Path(vesk._capi.LIBRARY._name).resolve()
    problems = []
    if prefix not in package.parents:
        problems.append(f"vesk imported from {package}, not from under {prefix}")
    if library != package / "_lib" / "libvesk.so":
        problems.append(f"library loaded from {library}, not from the package {package}")
    import pkgutil

    modules = [m.name for m in pkgutil.iter_modules(vesk.__path__)]
    if "libvesk" in modules or "_lib" in modules:
        problems.append(f"help(vesk) would list the library as a module: {modules}")
    if vesk.__version__ != version:
        problems.append(f"vesk.__version__ is {vesk.__version__!r}, the project's is {version!r}")
    if problems:
        sys.exit("\n".join(problems))
    print(f"vesk {vesk.__version__} from {package}, library {library.name} beside it")


def checks():
    from sklearn.utils.estimator_checks import check_estimator

    import vesk

    for estimator in [vesk.DLDA(), vesk.DQDA(), vesk.VeskClassifier(),
                      vesk.VeskClassifier(model="quadratic", criterion="deviance")]:
        check_estimator(estimator)
    print("scikit-learn's estimator checks passed")


def same_json(a, b):
    def without_time(obj):
        if isinstance(obj, dict):
            return {k: without_time(v) for k, v in obj.items() if k != "seconds"}
        if isinstance(obj, list):
            return [without_time(v) for v in obj]
        return obj

    first, second = (without_time(json.loads(Path(f).read_text())) for f in (a, b))
    if first != second:
        sys.exit(f"{a} and {b} differ")
    print(f"{a} and {b} are identical but for the run time")


if __name__ == "__main__":
    command, *args = sys.argv[1:]
    {"results": results, "installed": installed, "checks": checks,
     "same-json": same_json}[command](*args)
