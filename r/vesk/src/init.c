/* Registration of the routines the R code calls: the library's plain entry
 * points for .C, with the type of every argument, so that R refuses a call
 * with a wrong type, and the package's .Call routines, which read large
 * matrices in place and run the selection on a worker thread. */
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "glue.h"
#include "vesk_c.h"

static R_NativePrimitiveArgType pred_types[] = {INTSXP, INTSXP, REALSXP, REALSXP, INTSXP,
                                                REALSXP, INTSXP, REALSXP, REALSXP};
static R_NativePrimitiveArgType check_types[] = {INTSXP, INTSXP, INTSXP, INTSXP, INTSXP,
                                                 REALSXP, INTSXP, INTSXP, INTSXP, INTSXP};
static R_NativePrimitiveArgType threads_types[] = {INTSXP, INTSXP, INTSXP};
static R_NativePrimitiveArgType priors_types[] = {INTSXP, INTSXP, INTSXP, REALSXP, REALSXP};
static R_NativePrimitiveArgType version_types[] = {INTSXP};

static const R_CMethodDef c_methods[] = {
    {"preddldawrap", (DL_FUNC)&preddldawrap, 9, pred_types},
    {"preddqdawrap", (DL_FUNC)&preddqdawrap, 9, pred_types},
    {"veskcheckwrap", (DL_FUNC)&veskcheckwrap, 10, check_types},
    {"veskthreadswrap", (DL_FUNC)&veskthreadswrap, 3, threads_types},
    {"veskpriorswrap", (DL_FUNC)&veskpriorswrap, 5, priors_types},
    {"veskversionwrap", (DL_FUNC)&veskversionwrap, 1, version_types},
    {NULL, NULL, 0, NULL}};

static const R_CallMethodDef call_methods[] = {
    {"vesk_run", (DL_FUNC)&vesk_run, 10},
    {"vesk_fit", (DL_FUNC)&vesk_fit, 5},
    {"vesk_scan", (DL_FUNC)&vesk_scan, 1},
    {"vesk_names", (DL_FUNC)&vesk_names, 1},
    {"vesk_smoothing", (DL_FUNC)&vesk_smoothing, 2},
    {NULL, NULL, 0}};

void attribute_visible R_init_vesk(DllInfo* dll)
{
    R_registerRoutines(dll, c_methods, call_methods, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}
