// The straightforward scan of one candidate and the absorption of a chosen
// variable: the exact per-sample evaluation of exact_eval.h, sample by
// sample.
#include "exact_eval.h"

#include "step_kernels.h"

namespace vesk_kernels {

void exact_deviance(Robject& r, const TMatrix<double>& S, int v, double* t, double& D, int& errs)
{
    const int n = S.nrows();
    const int K = S.ncols();
    D = 0.0;
    errs = 0;
    for (int i = 1; i <= n; ++i) {
        trial_scores(r, S, i, v, t);
        double mn;
        const int pred = first_minimum(t, K, mn);
        const int y = r.labels(i);
        errs += y != pred;
        // Of two NaN operands an addition passes on the one the compiler
        // happens to put first; a NaN term passes on its own NaN, whatever D
        // holds, so a NaN deviance carries the plain loop's bits.
        const double term = deviance_term(t, K, y, mn);
        D = term != term ? term : D + term;
    }
}

void add_contributions(Robject& r, TMatrix<double>& S, int v)
{
    const int n = S.nrows();
    const int K = S.ncols();
    for (int i = 1; i <= n; ++i)
        for (int k = 1; k <= K; ++k)
            S(i, k) = S(i, k) + r.value(i, v, k);
}

}  // namespace vesk_kernels
