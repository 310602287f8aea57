// A step's candidates of one Robject's columns, reduced to a Summary
// (library private): the kernels' figures, the deviance filter's exact
// refine, and the reduction the choice needs. The run scans all its
// columns in one pass; the stateless block scan (scan.cpp) scans a block
// in chunks and merges the chunks' summaries.
#ifndef VESK_STEP_SUMMARY_H
#define VESK_STEP_SUMMARY_H

#include "step_choice.h"
#include "step_work.h"

namespace vesk_select {

// The error counts of the candidates in w.cand (the kernels' exact
// counts), reduced: first candidate, first of the fewest errors, how many
// have them. Variables are reported as start + v.
Summary error_summary(vesk_kernels::StepWork& w, int start);

// Keeps in w.cand only the candidates with `errors` errors (w.errs must
// hold the counts of w.cand).
void keep_tied(vesk_kernels::StepWork& w, int errors);

// The smallest exact deviance met so far in column order, for a refine
// that looks for the first of the smallest (and whether it is tied).
struct Found {
    bool any = false;
    double dev = 0.0;
    int same = 0;             // candidates at dev, counted up to 2
    bool need_same = false;   // whether a second candidate at dev matters
};

// The exact refine after scan_deviances: candidate c's exact deviance
// into w.dapprox[c] and its error count into w.errs[c], except where its
// lower bound exceeds Uc, the smallest upper bound of this pass and of U
// (the smallest met before, HUGE_VAL at first): there w.errs[c] = -2 and
// w.dapprox[c] holds that lower bound, which is not NaN. With `found`,
// also where the bound proves the deviance not below found->dev (an exact
// deviance is never negative), unless it may equal found->dev while a
// second candidate at it is still wanted: -2 again, with that bound. When
// some bound or exact deviance is not finite, every candidate is
// evaluated exactly; otherwise U becomes Uc. t: K doubles of scratch.
void refine_deviances(Robject& r, const TMatrix<double>& S, vesk_kernels::StepWork& w,
                      double* t, double& U, Found* found = nullptr);

// The deviances of the candidates in w.cand, reduced as the deviance
// criterion reduces them. Candidates whose lower bound exceeds U, the
// smallest upper bound met so far (HUGE_VAL at first), or is not below
// found's smallest exact deviance, are not evaluated exactly; U is lowered
// to the smallest upper bound of this pass. t: K doubles of scratch.
Summary deviance_summary(Robject& r, const TMatrix<double>& S, vesk_kernels::StepWork& w,
                         double* t, int start, double& U, Found& found);

// An error summary (ties by deviance) completed with the summary `tied`
// of the deviances of the candidates at its fewest errors.
Summary with_tied(Summary by_errors, const Summary& tied);

// The summary of the candidates (skip == 0) of all of r's columns at the
// scores S, in one pass. t: K doubles of scratch.
Summary summarize(Robject& r, const TMatrix<double>& S, const TVector<int>& skip,
                  vesk_kernels::StepWork& w, double* t, const Mode& mode, int start);

// The stateless scan of one block of columns (scan.cpp): its summary,
// scanned in chunks so that the work storage stays O(n + K + chunk)
// whatever the block's width. start: the block's first column (0-based) in
// the whole matrix. Throws std::bad_alloc when memory runs out.
Summary block_summary(TMatrix<double> const& train, TVector<int> const& labels,
                      TMatrix<double> const& means, TMatrix<double> const& variances,
                      TVector<int> const& counts, TMatrix<double> const& S,
                      TVector<int> const& skip, const Mode& mode, bool loo, int start);

}  // namespace vesk_select

#endif
