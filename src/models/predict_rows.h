// Posterior class probabilities of row-major new samples (library
// private): sample j's value of variable v at x[j * p + v] (0-based).
//
// The model arrays as the fitting entry points write them: means K x p,
// variances p (pred_dlda_rows) or K x p (pred_dqda_rows), column-major;
// post receives the m x K posteriors column-major. The results are those
// of pred_dlda and pred_dqda on the same samples stored column by column,
// bit for bit. Negative dimensions act as zero. Nothing is checked;
// nothing is allocated (the transposed tiles live on the stack).
#ifndef VESK_PREDICT_ROWS_H
#define VESK_PREDICT_ROWS_H

void pred_dlda_rows(int p, int K, const double* means, const double* vars, const double* priors,
                    int m, const double* x, double* post);
void pred_dqda_rows(int p, int K, const double* means, const double* vars, const double* priors,
                    int m, const double* x, double* post);

#endif
