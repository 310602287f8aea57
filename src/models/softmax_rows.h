// Row normalisation shared by the two prediction functions (library
// private).
#ifndef VESK_SOFTMAX_ROWS_H
#define VESK_SOFTMAX_ROWS_H

#include "TMatrix.h"

// Replaces each row of log-scale values by exp(value - row maximum) divided
// by the row's sum, over the matrix's own rows and columns.
void softmax_rows(TMatrix<double>& s);

#endif
