// Fit of the diagonal linear model: class counts, class means and one
// variance per variable pooled over the classes.
//
//   train  n x p training matrix (n = train.nrows(), p = train.ncols())
//   labels at least n labels, the first n each in 1..K
//   means  out, K x p; row k holds the means of class k
//   vars   out, p pooled variances: within-class sum of squares / (n - K)
//   counts out, K class counts; its length defines K
//
// Every output is overwritten. Nothing is checked and nothing is
// allocated; degenerate data (empty class, n = K) give IEEE NaN/inf.
#ifndef VESK_DLDA_H
#define VESK_DLDA_H

#include "TVector.h"

VESK_API void dlda(TMatrix<double> const& train, TVector<int> const& labels, TMatrix<double>& means,
                   TVector<double>& vars, TVector<int>& counts);

#endif
