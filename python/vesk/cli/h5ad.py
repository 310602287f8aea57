"""Reading AnnData files (``.h5ad``): cells as samples, genes as variables.

The matrix is the file's ``X`` or a layer (``--layer``); a sparse one stays
sparse (:class:`vesk._sparse.SparseColumns`), so that the selection reads
it by column blocks and never holds it dense. The label is an ``obs``
column, the sample ids are the ``obs_names`` and the variable names the
``var_names``. Reading needs Debian's ``python3-anndata``.
"""

import numpy as np

from .errors import EXIT_IO, CliError, quote

__all__ = ["is_h5ad", "read_h5ad"]


def is_h5ad(path):
    """Whether ``path`` names an AnnData file (by its extension)."""
    return str(path).lower().endswith(".h5ad")


def _texts(column):
    # An obs column as one str per cell, None where missing.
    values = column.astype(object).to_numpy()
    return [None if v is None or (isinstance(v, float) and v != v) else str(v) for v in values]


def _listing(names):
    shown = ", ".join(map(quote, list(names)[:6]))
    return shown + (", ..." if len(names) > 6 else "")


def read_h5ad(path, *, label=None, label_optional=False, drop=(), id_column=None, columns=None,
              strict_drop=True, annotations=(), layer=None, transpose=False):
    """Read an ``.h5ad`` file into a :class:`vesk.cli.io.Table`.

    Parameters
    ----------
    path : str
    label : str or None
        The ``obs`` column of the class labels.
    label_optional : bool
        The labels are not wanted (a test file): the column is not read.
    drop : iterable of str
        Variables (``var_names``) left out.
    id_column : str or None
        An ``obs`` column of sample ids instead of the ``obs_names``.
    columns : list of str or None
        Read exactly these variables, in this order.
    strict_drop : bool
        Fail when a name in ``drop`` is no variable.
    annotations : iterable of str
        ``obs`` columns returned as text.
    layer : str or None
        The layer to read instead of ``X``.
    transpose : bool
        Refused: an AnnData file holds one row per cell already.

    Returns
    -------
    table : vesk.cli.io.Table
        ``X`` is a float64 array, or a SparseColumns for a sparse matrix.

    Raises
    ------
    CliError
        For a missing package, file, layer, column or variable, a missing
        label, or a value that is not finite: one line naming the file.
    """
    from .io import Table

    if transpose:
        raise CliError(f"{path}: --transpose does not apply to an .h5ad file, which holds "
                       "one row per cell (obs) and one column per gene (var)")
    try:
        import anndata
    except ImportError:
        raise CliError("reading .h5ad files needs the anndata package "
                       "(Debian: apt-get install python3-anndata)") from None
    try:
        adata = anndata.read_h5ad(path)
    except (OSError, KeyError, ValueError) as exc:
        raise CliError(f"{path}: cannot read as an .h5ad file: {exc}", status=EXIT_IO) from None
    obs = adata.obs
    if layer is None:
        matrix = adata.X
        if matrix is None:
            raise CliError(f"{path}: the file has no X; name a layer with --layer "
                           f"(layers: {_listing(adata.layers.keys()) or 'none'})")
    elif layer not in adata.layers:
        raise CliError(f"{path}: --layer: no layer named {layer!r} (layers: "
                       f"{_listing(adata.layers.keys()) or 'none'})")
    else:
        matrix = adata.layers[layer]
    names = [str(v) for v in adata.var_names]
    position = {name: j for j, name in enumerate(names)}

    def obs_column(name, option):
        if name not in obs.columns:
            raise CliError(f"{path}: {option}no obs column named {name!r} (obs columns: "
                           f"{_listing(obs.columns) or 'none'})")
        return _texts(obs[name])

    def variable(name, option):
        if name not in position:
            raise CliError(f"{path}: {option}no variable named {name!r} (variables: "
                           f"{_listing(names)})")
        return position[name]

    labels = None
    if label is not None and not label_optional:
        values = obs_column(label, "")
        for i, value in enumerate(values):
            if value is None or not value.strip():
                raise CliError(f"{path}: cell {i + 1} ({adata.obs_names[i]}): missing class "
                               "label")
        labels = np.array([v.strip() for v in values], dtype=object)
    if id_column is not None:
        ids, id_name, reason = obs_column(id_column, "--id: "), id_column, "named by --id"
        ids = ["" if v is None else v for v in ids]
    else:
        ids, id_name, reason = [str(v) for v in adata.obs_names], "obs_names", "the obs_names"
    notes = {name: obs_column(name, "--annotate: ") for name in annotations}
    gone = {variable(name, "--drop: ") for name in drop if strict_drop or name in position}
    if columns is not None:
        keep = [variable(name, "") for name in columns]
    else:
        keep = [j for j in range(len(names)) if j not in gone]
    return Table(path=path, names=[names[j] for j in keep], X=_matrix(path, matrix, keep, names),
                 label=label if labels is not None else None, labels=labels, id_name=id_name,
                 ids=ids, id_reason=reason, annotations=notes)


def _matrix(path, matrix, keep, names):
    # The kept columns, float64, finite; sparse stays sparse.
    from .._sparse import SparseColumns, is_sparse

    if is_sparse(matrix):
        sub = matrix.tocsc()[:, keep] if len(keep) != matrix.shape[1] else matrix
        out = SparseColumns(sub)
        values = out.csc.data
        bad = np.flatnonzero(~np.isfinite(values))
        if bad.size:
            j = int(np.searchsorted(out.csc.indptr, bad[0], side="right")) - 1
            i = int(out.csc.indices[bad[0]])
            raise CliError(f"{path}: cell {i + 1}, variable {names[keep[j]]}: "
                           f"{values[bad[0]]} is not a finite number")
        return out
    X = np.asarray(matrix, dtype=np.float64)[:, keep]
    bad = np.argwhere(~np.isfinite(X))
    if bad.size:
        i, j = (int(v) for v in bad[0])
        raise CliError(f"{path}: cell {i + 1}, variable {names[keep[j]]}: {X[i, j]} is not a "
                       "finite number")
    return np.asfortranarray(X)
