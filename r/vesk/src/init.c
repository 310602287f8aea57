/* Registration of the library's plain entry points for .C, with the type
 * of every argument, so that R refuses a call with a wrong type. */
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "vesk_c.h"

static R_NativePrimitiveArgType dldawrap_types[] = {INTSXP, INTSXP, INTSXP, REALSXP, INTSXP, REALSXP, REALSXP, INTSXP};
static R_NativePrimitiveArgType dqdawrap_types[] = {INTSXP, INTSXP, INTSXP, REALSXP, INTSXP, REALSXP, REALSXP, INTSXP};
static R_NativePrimitiveArgType preddldawrap_types[] = {INTSXP, INTSXP, REALSXP, REALSXP, INTSXP, REALSXP, INTSXP, REALSXP, REALSXP};
static R_NativePrimitiveArgType preddqdawrap_types[] = {INTSXP, INTSXP, REALSXP, REALSXP, INTSXP, REALSXP, INTSXP, REALSXP, REALSXP};
static R_NativePrimitiveArgType veskwrap_types[] = {INTSXP, INTSXP, INTSXP, REALSXP, INTSXP, REALSXP, REALSXP, INTSXP, REALSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP, REALSXP, REALSXP};
static R_NativePrimitiveArgType veskpathwrap_types[] = {INTSXP, INTSXP, INTSXP, REALSXP, INTSXP, REALSXP, REALSXP, INTSXP, REALSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP, REALSXP, REALSXP, INTSXP};

static const R_CMethodDef c_methods[] = {
    {"dldawrap", (DL_FUNC)&dldawrap, 8, dldawrap_types},
    {"dqdawrap", (DL_FUNC)&dqdawrap, 8, dqdawrap_types},
    {"preddldawrap", (DL_FUNC)&preddldawrap, 9, preddldawrap_types},
    {"preddqdawrap", (DL_FUNC)&preddqdawrap, 9, preddqdawrap_types},
    {"veskwrap", (DL_FUNC)&veskwrap, 19, veskwrap_types},
    {"veskpathwrap", (DL_FUNC)&veskpathwrap, 20, veskpathwrap_types},
    {NULL, NULL, 0, NULL}};

void attribute_visible R_init_vesk(DllInfo* dll) {
    R_registerRoutines(dll, c_methods, NULL, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}
