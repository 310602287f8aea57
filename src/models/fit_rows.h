// Fits of both diagonal models from a row-major training matrix (library
// private): sample i's value of variable j at x[i * p + j] (0-based).
//
// The results are those of dlda and dqda on the same matrix stored column
// by column, bit for bit: every sum runs over the samples in index order,
// per class and variable, from 0.0. (Of two NaN operands an addition passes
// on the one the compiler puts first, so such a NaN's payload may differ.) Outputs as the fitting entry points
// write them: means K x p and (dqda) variances K x p column-major, (dlda)
// p pooled variances, K counts; every element is overwritten. Nothing is
// checked and nothing is allocated.
#ifndef VESK_FIT_ROWS_H
#define VESK_FIT_ROWS_H

void dlda_rows(int n, int p, int K, const double* x, const int* y, double* means, double* vars,
               int* counts);
void dqda_rows(int n, int p, int K, const double* x, const int* y, double* means, double* vars,
               int* counts);

#endif
