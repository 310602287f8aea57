/* .Call routines that read the training matrix where R keeps it: the fit,
 * the smoothing amount and the scan for missing and infinite values (.C
 * would copy the matrix first). */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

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

/* The fit, in the shape the R objects keep it: means a K x p matrix named
 * by classes and variables, vars a named p-vector (linear) or a K x p
 * matrix; with the facts the R code checks next, found here without a
 * temporary of R's: whether every mean and variance is finite, and how
 * many variables have a variance <= 0 (in some class). */
SEXP vesk_fit(SEXP x, SEXP y, SEXP K_, SEXP quadratic_, SEXP classes)
{
    int n, p;
    matrix_dims(x, "x", &n, &p);
    require(y, INTSXP, n, "y");
    require(K_, INTSXP, 1, "K");
    require(quadratic_, LGLSXP, 1, "quadratic");
    const int K = INTEGER(K_)[0];
    require(classes, STRSXP, K, "classes");
    const int quadratic = LOGICAL(quadratic_)[0] == TRUE;
    const char* names[] = {"means", "vars", "counts", "finite", "nonpositive", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SEXP means = Rf_allocMatrix(REALSXP, K, p);
    SET_VECTOR_ELT(out, 0, means);
    SEXP vars = quadratic ? Rf_allocMatrix(REALSXP, K, p) : Rf_allocVector(REALSXP, p);
    SET_VECTOR_ELT(out, 1, vars);
    SET_VECTOR_ELT(out, 2, Rf_allocVector(INTSXP, K));
    (quadratic ? dqdawrap : dldawrap)(&n, &p, &K, REAL(x), INTEGER(y), REAL(means), REAL(vars),
                                      INTEGER(VECTOR_ELT(out, 2)));
    int finite = 1;
    const double* m = REAL(means);
    for (R_xlen_t i = 0; i < (R_xlen_t)K * p; ++i)
        finite &= isfinite(m[i]) != 0;
    const int rows = quadratic ? K : 1;
    const double* v = REAL(vars);
    int nonpositive = 0;
    for (int j = 0; j < p; ++j) {
        int low = 0;
        for (int k = 0; k < rows; ++k) {
            const double s = v[(R_xlen_t)j * rows + k];
            finite &= isfinite(s) != 0;
            low |= s <= 0.0;
        }
        nonpositive += low;
    }
    SET_VECTOR_ELT(out, 3, Rf_ScalarLogical(finite));
    SET_VECTOR_ELT(out, 4, Rf_ScalarInteger(nonpositive));
    SEXP dn = Rf_getAttrib(x, R_DimNamesSymbol);
    SEXP vnames = Rf_isNull(dn) ? R_NilValue : VECTOR_ELT(dn, 1);
    SEXP mdn = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(mdn, 0, classes);
    SET_VECTOR_ELT(mdn, 1, vnames);
    Rf_setAttrib(means, R_DimNamesSymbol, mdn);
    if (quadratic)
        Rf_setAttrib(vars, R_DimNamesSymbol, mdn);
    else
        Rf_setAttrib(vars, R_NamesSymbol, vnames);
    UNPROTECT(2);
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

/* Whether a column holds a value that is not finite: the exponent bits
 * all set. An integer test, so that the compiler may vectorise it. */
static int column_finite(const double* col, int n)
{
    const uint64_t exponent = 0x7ff0000000000000ULL;
    uint64_t bits;
    int bad = 0;
    for (int i = 0; i < n; ++i) {
        memcpy(&bits, col + i, sizeof bits);
        bad |= (bits & exponent) == exponent;
    }
    return !bad;
}

/* The samples and the variables that hold a missing value (NA or NaN),
 * and the first infinite value (1-based row and column, 0 when none). */
SEXP vesk_scan(SEXP x)
{
    int n, p;
    matrix_dims(x, "x", &n, &p);
    const double* a = REAL(x);
    char* row = NULL;
    int rows = 0, cols = 0, inf_row = 0, inf_col = 0;
    for (int j = 0; j < p; ++j) {
        const double* col = a + (R_xlen_t)j * n;
        if (column_finite(col, n))
            continue;
        if (row == NULL) {
            row = R_alloc(n > 0 ? (size_t)n : 1, 1);
            memset(row, 0, n > 0 ? (size_t)n : 1);
        }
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

static int ascii(const char* c)
{
    for (; *c; ++c)
        if ((unsigned char)*c >= 0x80)
            return 0;
    return 1;
}

/* Checks of the column names: c(first empty or NA name, first name that
 * repeats an earlier one, 1 when a name is not ASCII), 1-based, 0 when
 * none. R keeps one copy of each ASCII string, so equal ASCII names are
 * the same pointer (an ASCII string carries no encoding); with a non-ASCII name (which may have copies in other
 * encodings) the repeats are left to R. */
SEXP vesk_names(SEXP names)
{
    if (TYPEOF(names) != STRSXP)
        Rf_error("vesk: names must be a character vector");
    const R_xlen_t p = XLENGTH(names);
    int empty = 0, repeat = 0, other = 0;
    int bits = 4;
    while (((size_t)1 << bits) < 2 * (size_t)p)
        ++bits;
    const size_t size = (size_t)1 << bits;
    /* Outside R's heap: an allocation there may start a collection. */
    SEXP* table = (SEXP*)calloc(size, sizeof(SEXP));
    if (table == NULL)
        Rf_error("vesk: out of memory checking %.0f names", (double)p);
    for (R_xlen_t j = 0; j < p; ++j) {
        SEXP s = STRING_ELT(names, j);
        if (s == NA_STRING || CHAR(s)[0] == '\0') {
            if (empty == 0)
                empty = (int)j + 1;
            continue;
        }
        if (!ascii(CHAR(s))) {
            other = 1;
            continue;
        }
        /* Fibonacci hashing: the product's high bits mix all the pointer's. */
        size_t h = (size_t)(((uint64_t)(uintptr_t)s * 0x9E3779B97F4A7C15ULL) >> (64 - bits));
        while (table[h] != NULL && table[h] != s)
            h = (h + 1) & (size - 1);
        if (table[h] == s) {
            if (repeat == 0)
                repeat = (int)j + 1;
        } else {
            table[h] = s;
        }
    }
    free(table);
    SEXP out = PROTECT(Rf_allocVector(INTSXP, 3));
    INTEGER(out)[0] = empty;
    INTEGER(out)[1] = repeat;
    INTEGER(out)[2] = other;
    UNPROTECT(1);
    return out;
}
