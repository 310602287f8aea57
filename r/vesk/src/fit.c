/* .Call routines that read the training matrix where R keeps it: the fit,
 * the smoothing amount and the scan for missing and infinite values (.C
 * would copy the matrix first). */
#include <math.h>

#include <R.h>
#include <Rinternals.h>

#include "glue.h"
#include "vesk_c.h"

void matrix_dims(SEXP x, const char* what, int* n, int* p)
{
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if (TYPEOF(x) != REALSXP || TYPEOF(dim) != INTSXP || LENGTH(dim) != 2)
        Rf_error("vesk: %s must be a double matrix", what);
    *n = INTEGER(dim)[0];
    *p = INTEGER(dim)[1];
}

void require(SEXP v, SEXPTYPE type, R_xlen_t length, const char* what)
{
    if (TYPEOF(v) != type || XLENGTH(v) != length)
        Rf_error("vesk: %s must be a %s vector of length %.0f", what, Rf_type2char(type),
                 (double)length);
}

SEXP vesk_fit(SEXP x, SEXP y, SEXP K_, SEXP quadratic_)
{
    int n, p;
    matrix_dims(x, "x", &n, &p);
    require(y, INTSXP, n, "y");
    require(K_, INTSXP, 1, "K");
    require(quadratic_, LGLSXP, 1, "quadratic");
    const int K = INTEGER(K_)[0];
    const int quadratic = LOGICAL(quadratic_)[0] == TRUE;
    const char* names[] = {"means", "vars", "counts", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, Rf_allocVector(REALSXP, (R_xlen_t)K * p));
    SET_VECTOR_ELT(out, 1, Rf_allocVector(REALSXP, quadratic ? (R_xlen_t)K * p : p));
    SET_VECTOR_ELT(out, 2, Rf_allocVector(INTSXP, K));
    (quadratic ? dqdawrap : dldawrap)(&n, &p, &K, REAL(x), INTEGER(y),
                                      REAL(VECTOR_ELT(out, 0)), REAL(VECTOR_ELT(out, 1)),
                                      INTEGER(VECTOR_ELT(out, 2)));
    UNPROTECT(1);
    return out;
}

SEXP vesk_smoothing(SEXP x, SEXP smoothing)
{
    int n, p;
    matrix_dims(x, "x", &n, &p);
    require(smoothing, REALSXP, 1, "smoothing");
    double epsilon = 0.0;
    vesksmoothingwrap(&n, &p, REAL(x), REAL(smoothing), &epsilon);
    return Rf_ScalarReal(epsilon);
}

/* The samples and the variables that hold a missing value (NA or NaN),
 * and the first infinite value (1-based row and column, 0 when none). */
SEXP vesk_scan(SEXP x)
{
    int n, p;
    matrix_dims(x, "x", &n, &p);
    const double* a = REAL(x);
    char* row = R_alloc(n > 0 ? (size_t)n : 1, 1);
    for (int i = 0; i < n; ++i)
        row[i] = 0;
    int rows = 0, cols = 0, inf_row = 0, inf_col = 0;
    for (int j = 0; j < p; ++j) {
        const double* col = a + (R_xlen_t)j * n;
        int missing = 0;
        for (int i = 0; i < n; ++i) {
            const double v = col[i];
            if (isnan(v)) {
                missing = 1;
                rows += !row[i];
                row[i] = 1;
            } else if (isinf(v) && inf_row == 0) {
                inf_row = i + 1;
                inf_col = j + 1;
            }
        }
        cols += missing;
    }
    SEXP out = PROTECT(Rf_allocVector(INTSXP, 4));
    INTEGER(out)[0] = rows;
    INTEGER(out)[1] = cols;
    INTEGER(out)[2] = inf_row;
    INTEGER(out)[3] = inf_col;
    UNPROTECT(1);
    return out;
}
