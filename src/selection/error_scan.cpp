// The entry point of the error-count scans: picks the path (one class,
// the table, or the filter-and-refine scan of the model's file).
#include "step_kernels.h"

#include "Robject.h"

namespace vesk_kernels {

namespace {

// The table holds every contribution, but reading one costs more than
// computing it in the filter, except for the per-class model with
// leave-one-out (a logarithm and a division per sample, where the table is
// up to twice as fast). Both give the same counts.
bool use_table(const Robject& r) { return r.tabulated && r.loo && !r.pooled; }

}  // namespace

void errors_untabulated(Robject& r, const TMatrix<double>& S, StepWork& w)
{
    if (r.pooled)
        errors_pooled(r, S, w);
    else if (r.loo)
        errors_quadratic_loo(r, S, w);
    else
        errors_quadratic(r, S, w);
}

void scan_errors(Robject& r, const TMatrix<double>& S, StepWork& w)
{
    if (w.n == 0 || w.K == 1) {
        // One class: every prediction is class 1.
        int e = 0;
        for (int i = 0; i < w.n; ++i)
            e += w.ylab[i] != 1;
        for (int c = 0; c < w.ncand; ++c)
            w.errs[c] = e;
        return;
    }
    if (use_table(r)) {
        errors_tabulated(r, S, w);
        return;
    }
    score_bounds(S, w);
    errors_untabulated(r, S, w);
}

void candidate_errors(Robject& r, const TMatrix<double>& S, const TVector<int>& selected,
                      StepWork& w)
{
    collect_candidates(selected, w);
    scan_errors(r, S, w);
}

}  // namespace vesk_kernels

