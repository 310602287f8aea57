// Stateless pieces of a selection step, for hosts that drive the run
// themselves (threads, processes, machines). They keep no state, touch no
// module-wide pointer and may run at the same time on any number of
// threads; each call sees one block of candidate columns with its own
// training matrix and fitted model arrays (a column block of a whole fit
// is exactly the fit of the block: the fit is per column).
//
//   train     n x q training columns of the block
//   labels    n class labels in 1..K
//   means     K x q class means of the block's columns
//   variances 1 x q (linear model) or K x q (quadratic model)
//   counts    K class counts; its length is K
//   S         n x K running scores of the run at this step:
//             -2 ln(prior_k) plus the contributions absorbed so far
//   loo       leave-one-out correction of the training scores
#ifndef VESK_SCAN_H
#define VESK_SCAN_H

#include "TVector.h"

// Candidate figures of one step for the block's columns j = 1..q whose
// skip flag is 0, exactly as a selection run computes them there.
//   errors(j)     error count of candidate j; -1 where skip(j) != 0
//   deviances(j)  under the error criterion 0; under the deviance
//                 criterion the exact deviance, except where errors(j) is
//                 -2: the candidate's filter bound proves that another
//                 candidate of the block has a smaller exact deviance, so
//                 its exact figures are not computed, and deviances(j)
//                 holds a lower bound of its deviance that is strictly
//                 above that smaller one.
// The run's choice follows from these figures: by error count, the first
// candidate with the fewest errors, if they are fewer than n; by deviance,
// the first candidate if its deviance is NaN, else the first candidate of
// the smallest non-NaN deviance. Allocates O(n + K) doubles; throws
// std::bad_alloc when that fails.
VESK_API void vesk_scan(TMatrix<double> const& train, TVector<int> const& labels,
                        TMatrix<double> const& means, TMatrix<double> const& variances,
                        TVector<int> const& counts, TMatrix<double> const& S,
                        TVector<int> const& skip, bool deviance, bool loo, TVector<int>& errors,
                        TVector<double>& deviances);

// Absorbs column v (1..q) of the block into S as the run does:
// S(i, k) = S(i, k) + contribution of v to sample i for class k.
// Allocates nothing.
VESK_API void vesk_absorb(TMatrix<double> const& train, TVector<int> const& labels,
                          TMatrix<double> const& means, TMatrix<double> const& variances,
                          TVector<int> const& counts, bool loo, int v, TMatrix<double>& S);

#endif
