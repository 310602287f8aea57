// Posterior class probabilities of new samples under the diagonal
// quadratic model. Arguments as pred_dlda, except
//
//   vars   K x p per-class variances
//
// Allocates nothing and checks nothing.
#ifndef VESK_PRED_DQDA_H
#define VESK_PRED_DQDA_H

#include "TVector.h"

VESK_API void pred_dqda(TMatrix<double> const& means, TMatrix<double> const& vars,
                        TVector<int> const& counts, TVector<double> const& priors,
                        TMatrix<double> const& x, TMatrix<double>& post);

#endif
