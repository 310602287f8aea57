// Candidate scans of one selection step (library private).
//
// The kernels return, for every candidate, the exact figures that the
// straightforward loops produce (exact_eval.h): the error count of a
// candidate is the number of samples whose first smallest trial score
// S(i, k) + value(i, v, k) is not at the sample's own class. The choice
// among the candidates (strict comparisons, first one wins) stays with the
// driver. How the filters stay exact: docs/kernels.md.
//
// A scan reads the candidates w.cand[0 .. w.ncand) (ascending 1-based
// variables) and a score matrix S (n x K), and writes one figure per
// candidate; it keeps no state between calls beyond the work storage, so
// any block of candidates can be scanned against any scores.
#ifndef VESK_STEP_KERNELS_H
#define VESK_STEP_KERNELS_H

#include <cmath>
#include "step_work.h"

namespace vesk_kernels {

// Error count of every candidate w.cand[c] into w.errs[c] (error_scan.cpp
// picks error_scan_table.cpp or the model's error_scan_*.cpp).
void scan_errors(Robject& r, const TMatrix<double>& S, StepWork& w);

// Approximate deviance of every candidate w.cand[c] into w.dapprox[c], with
// a rigorous bound w.dbound[c] on its distance from the exact deviance
// (infinite or NaN when nothing can be said) (deviance_scan.cpp,
// deviance_scan_table.cpp).
void scan_deviances(Robject& r, const TMatrix<double>& S, StepWork& w);

// collect_candidates, then the scan.
void candidate_errors(Robject& r, const TMatrix<double>& S, const TVector<int>& selected,
                      StepWork& w);
void candidate_deviances(Robject& r, const TMatrix<double>& S, const TVector<int>& selected,
                         StepWork& w);

// The smallest upper bound w.dapprox[c] + w.dbound[c] over the scanned
// candidates, or U when none is smaller; `finite` turns false when some bound
// is not finite (the caller then evaluates every candidate exactly).
inline double smallest_upper_bound(const StepWork& w, double U, bool& finite)
{
    for (int c = 0; c < w.ncand; ++c) {
        const double hi = w.dapprox[c] + w.dbound[c];
        if (!std::isfinite(hi))
            finite = false;
        else if (hi < U)
            U = hi;
    }
    return U;
}

// Exact deviance and error count of candidate v, the straightforward way;
// t holds K doubles of scratch (exact_eval.cpp).
void exact_deviance(Robject& r, const TMatrix<double>& S, int v, double* t, double& D, int& errs);

// Adds the contributions of variable v to the scores: S(i, k) += value(i,
// v, k) (exact_eval.cpp).
void add_contributions(Robject& r, TMatrix<double>& S, int v);

// The scans by path (their own files).
void errors_untabulated(Robject& r, const TMatrix<double>& S, StepWork& w);
void errors_pooled(Robject& r, const TMatrix<double>& S, StepWork& w);
void errors_quadratic(Robject& r, const TMatrix<double>& S, StepWork& w);
void errors_quadratic_loo(Robject& r, const TMatrix<double>& S, StepWork& w);
void errors_tabulated(Robject& r, const TMatrix<double>& S, StepWork& w);
void deviances_untabulated(Robject& r, const TMatrix<double>& S, StepWork& w);
void deviances_tabulated(Robject& r, const TMatrix<double>& S, StepWork& w);

}  // namespace vesk_kernels

#endif
