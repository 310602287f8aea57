// The exact per-sample evaluation (library private): the straightforward
// arithmetic that every fast path must reproduce, and that every path uses
// for the samples its filter leaves undecided (docs/kernels.md, "The
// refine").
#ifndef VESK_EXACT_EVAL_H
#define VESK_EXACT_EVAL_H

#include "Robject.h"
#include "TVector.h"

#include <cmath>

namespace vesk_kernels {

// The first smallest of t[0 .. K) (strict comparisons): its class
// (1-based), and its value in mn.
inline int first_minimum(const double* t, int K, double& mn)
{
    int pred = 1;
    mn = t[0];
    for (int k = 1; k < K; ++k) {
        if (t[k] < mn) {
            mn = t[k];
            pred = k + 1;
        }
    }
    return pred;
}

// The trial scores of sample i (1-based) under candidate v:
// t[k - 1] = S(i, k) + value(i, v, k).
inline void trial_scores(Robject& r, const TMatrix<double>& S, int i, int v, double* t)
{
    const int K = S.ncols();
    for (int k = 1; k <= K; ++k)
        t[k - 1] = S(i, k) + r.value(i, v, k);
}

// A sample's deviance term from its trial scores t, own class y and
// smallest score mn: 2 ln sum_k exp(-(t_k - mn)/2) + (t_y - mn).
inline double deviance_term(const double* t, int K, int y, double mn)
{
    double sum = 0.0;
    for (int k = 0; k < K; ++k)
        sum = sum + std::exp(-0.5 * (t[k] - mn));
    return 2.0 * std::log(sum) + (t[y - 1] - mn);
}

// The predicted class of sample i under candidate v; t: K doubles of
// scratch.
inline int exact_prediction(Robject& r, const TMatrix<double>& S, int i, int v, double* t)
{
    trial_scores(r, S, i, v, t);
    double mn;
    return first_minimum(t, S.ncols(), mn);
}

// The deviance term of sample i under candidate v; t: K doubles of
// scratch.
inline double exact_term(Robject& r, const TMatrix<double>& S, int i, int v, double* t)
{
    trial_scores(r, S, i, v, t);
    double mn;
    first_minimum(t, S.ncols(), mn);
    return deviance_term(t, S.ncols(), r.labels(i), mn);
}

}  // namespace vesk_kernels

#endif
