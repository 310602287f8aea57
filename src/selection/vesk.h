// Forward stepwise selection of variables for the diagonal models.
//
//   train     n x p training matrix
//   labels    n class labels in 1..K
//   means     K x p class means, from a fit
//   variances 1 x p (linear model) or K x p (quadratic model)
//   counts    K class counts; its length is K
//   priors    K priors
//   selected  out, p flags: 1 for each variable of the final model
//   forced    p flags: non-zero puts the variable in the model first
//   excluded  p flags: non-zero keeps the variable out of the search;
//             excluded variables end with selection flag 0
//   deviance  choose by deviance (true) or by error count (false)
//   tabulate  precompute all n*p*K contributions (8*n*p*K bytes)
//   loo       leave-one-out correction of the training scores
//   c         c > 0: a model of exactly c variables (forced ones included);
//             c <= 0: stop once the best candidate does not lower the error
//             count. Slot j of the records receives the figures of the step
//             that brings the model to j variables, for j up to |c|.
//   errors, deviances  out, records of at least |c| entries; zeroed first
//
// The caller keeps F < c <= F + C in fixed mode (F forced in, C free); a run
// that breaks this ends at the step that has no variable to add. Runs on
// different threads are independent (the run's state is per thread). Throws std::bad_alloc when
// memory runs out, after releasing everything the run allocated.
#ifndef VESK_VESK_H
#define VESK_VESK_H

#include "TVector.h"

VESK_API void vesk(TMatrix<double> const& train, TVector<int> const& labels,
                   TMatrix<double> const& means, TMatrix<double> const& variances,
                   TVector<int> const& counts, TVector<double> const& priors,
                   TVector<int>& selected, TVector<int> const& forced,
                   TVector<int> const& excluded, bool deviance, bool tabulate, bool loo, int c,
                   TVector<double>& errors, TVector<double>& deviances);

// As vesk, and path (at least |c| entries, zeroed first) receives in slot j
// the best candidate of the step that records slot j, also when an
// automatic run then rejects it; 0 where the step found none.
VESK_API void vesk_path(TMatrix<double> const& train, TVector<int> const& labels,
                        TMatrix<double> const& means, TMatrix<double> const& variances,
                        TVector<int> const& counts, TVector<double> const& priors,
                        TVector<int>& selected, TVector<int> const& forced,
                        TVector<int> const& excluded, bool deviance, bool tabulate, bool loo,
                        int c, TVector<double>& errors, TVector<double>& deviances,
                        TVector<int>& path);

#endif
