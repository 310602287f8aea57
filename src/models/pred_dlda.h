// Posterior class probabilities of new samples under the diagonal linear
// model.
//
//   means  K x p class means (read at rows 1..K, columns 1..p)
//   vars   p pooled variances
//   counts K entries; only its length is used (it fixes K)
//   priors K prior probabilities; need not sum to one
//   x      m x p new samples (m = x.nrows(), p = x.ncols())
//   post   out, exactly m x K; (j, k) = posterior of class k for sample j
//
// Allocates nothing and checks nothing. A zero prior gives posterior 0;
// all priors zero, a zero variance or a NaN input give rows of NaN.
#ifndef VESK_PRED_DLDA_H
#define VESK_PRED_DLDA_H

#include "TVector.h"

VESK_API void pred_dlda(TMatrix<double> const& means, TVector<double> const& vars,
                        TVector<int> const& counts, TVector<double> const& priors,
                        TMatrix<double> const& x, TMatrix<double>& post);

#endif
