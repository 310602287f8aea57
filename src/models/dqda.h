// Fit of the diagonal quadratic model: class counts, class means and one
// variance per variable and class.
//
//   train  n x p training matrix
//   labels at least n labels, the first n each in 1..K
//   means  out, K x p class means
//   vars   out, K x p; (k, j) = class-k sum of squares of variable j / (n_k - 1)
//   counts out, K class counts; its length defines K
//
// Every output is overwritten. Nothing is checked and nothing is
// allocated; an empty class gives NaN means and -0.0 variances, a class of
// one sample NaN variances.
#ifndef VESK_DQDA_H
#define VESK_DQDA_H

#include "TVector.h"

VESK_API void dqda(TMatrix<double> const& train, TVector<int> const& labels, TMatrix<double>& means,
                   TMatrix<double>& vars, TVector<int>& counts);

#endif
