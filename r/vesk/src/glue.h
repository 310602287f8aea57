/* Checks of the arrays that the package's .Call routines hand to the
 * library: the R code passes them in the right types and lengths, and a
 * mistake there is an error rather than a read beyond an array. */
#ifndef VESK_GLUE_H
#define VESK_GLUE_H

#include <R.h>
#include <Rinternals.h>

/* n and p of a double matrix. */
void matrix_dims(SEXP x, const char* what, int* n, int* p);

/* Stops unless v has the type and length given. */
void require(SEXP v, SEXPTYPE type, R_xlen_t length, const char* what);

SEXP vesk_run(SEXP x, SEXP y, SEXP means, SEXP vars, SEXP counts, SEXP priors, SEXP forced,
              SEXP excluded, SEXP options, SEXP budget);
SEXP vesk_fit(SEXP x, SEXP y, SEXP K, SEXP quadratic, SEXP classes);
SEXP vesk_scan(SEXP x);
SEXP vesk_names(SEXP names);
SEXP vesk_smoothing(SEXP x, SEXP smoothing);

#endif
