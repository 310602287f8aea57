"""The package's errors retold in the command line's terms: columns and options, not arguments."""

from .errors import CliError, quote

__all__ = ["fit_error"]

# The estimator's argument names and what a command-line user typed instead.
_OPTIONS = {"var_smoothing": "--var-smoothing", "priors": "--priors", "n_features": "--n-features"}


def fit_error(exc, table, var_smoothing=1e-9):
    """A :class:`CliError` for an error of the estimator's fit on ``table``.

    Parameters
    ----------
    exc : ValueError or TypeError
        From :meth:`vesk.VeskClassifier.fit`, whose messages begin with the
        argument's name (``X:``, ``y:``, ``var_smoothing:``).
    table : vesk.cli.io.Table
        The file read: its name, label column and variable names.
    var_smoothing : float, default=1e-9
        The fit's --var-smoothing: a zero variance left by a positive one
        means that no variable varies, which no smoothing mends.

    Returns
    -------
    error : CliError
        Naming the file and the column or option instead of the argument.
    """
    from .._fitting import VarianceProblem

    path = table.path
    if isinstance(exc, VarianceProblem):
        name = quote(table.names[exc.feature])
        if "zero" in str(exc):
            if var_smoothing > 0:
                return CliError(f"{path}: column {name}: its variance within the classes is "
                                "zero, and --var-smoothing adds nothing: it scales the largest "
                                "variance of the data, which is 0 (no variable varies); "
                                "there is nothing to select from")
            return CliError(f"{path}: column {name}: its variance within the classes is zero "
                            f"(constant within classes); use --var-smoothing 1e-9 (any F > 0) "
                            f"or --drop {name}")
        return CliError(f"{path}: column {name}: its variance is not finite (values too "
                        "large); rescale the column")
    text = str(exc)
    argument, _, rest = text.partition(": ")
    if argument == "y" and rest:
        return CliError(f"{path}: column {quote(table.label)}: {rest}")
    if argument == "X" and rest:
        return CliError(f"{path}: the variables: {rest}")
    if argument in _OPTIONS and rest:
        return CliError(f"{_OPTIONS[argument]}: {rest}")
    return CliError(f"{path}: {text}")
