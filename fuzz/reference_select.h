// A plain forward selection, written step by step from the documented
// rules, to compare the library's driver and its step kernels against. It
// reads contributions through an untabulated Robject (value(i, v, k)) and
// keeps the same order of operations: scores seeded with -2 ln(prior),
// contributions added in the order the variables enter, classes scanned
// 1..K with strict comparisons, deviance terms summed over samples 1..n.
#ifndef VESK_FUZZ_REFERENCE_SELECT_H
#define VESK_FUZZ_REFERENCE_SELECT_H

#include "Robject.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace fz {

// Greedy forward selection over an n by K score table that starts from the priors and absorbs one
// variable's contributions at a time, forced-in variables first. Each round tries the unflagged
// variables on top of that table, records the best one, then either adds it or stops. The result
// pairs final 0/1 flags with per-step records; slot j - 1 belongs to model size j, so the slots of
// forced-in variables stay 0.
struct Selection {
    std::vector<int> selected;
    std::vector<double> errors, deviances;
    std::vector<int> path;
};

inline Selection reference_select(int n, int p, int K, const double* x, const int* y,
                                  const double* means, const double* vars, const int* counts,
                                  const double* priors, const int* forced, const int* excluded,
                                  bool pooled, bool deviance, bool loo, int c, int G)
{
    const TMatrix<double> train(const_cast<double*>(x), n, p);
    const TVector<int> labels(const_cast<int*>(y), n);
    const TMatrix<double> mu(const_cast<double*>(means), K, p);
    const TMatrix<double> s2(const_cast<double*>(vars), pooled ? 1 : K, p);
    const TVector<int> cnt(const_cast<int*>(counts), K);
    Robject r(train, labels, mu, s2, cnt, false, loo);

    Selection out{std::vector<int>(p, 0), std::vector<double>(G, 0.0),
                  std::vector<double>(G, 0.0), std::vector<int>(G, 0)};
    std::vector<double> S(static_cast<std::size_t>(n) * K);
    auto s = [&](int i, int k) -> double& { return S[(i - 1) + static_cast<std::size_t>(k - 1) * n]; };
    for (int k = 1; k <= K; ++k) {
        const double seed = -2.0 * std::log(priors[k - 1]);
        for (int i = 1; i <= n; ++i)
            s(i, k) = seed;
    }
    auto add = [&](int v) {
        for (int i = 1; i <= n; ++i)
            for (int k = 1; k <= K; ++k)
                s(i, k) = s(i, k) + r.value(i, v, k);
        out.selected[v - 1] = 1;
    };
    int size = 0;
    for (int v = 1; v <= p; ++v)
        if (forced[v - 1] != 0) {
            add(v);
            ++size;
        }
    // Flagging excluded variables as selected makes the candidate loop skip them; the flags are
    // cleared before returning. A variable both forced and excluded still contributes to the
    // scores and the size.
    for (int v = 1; v <= p; ++v)
        if (excluded[v - 1] != 0)
            out.selected[v - 1] = 1;

    int b = 1;
    for (int k = 2; k <= K; ++k)
        if (priors[k - 1] > priors[b - 1])
            b = k;
    int reference = 0;
    for (int i = 1; i <= n; ++i)
        reference += y[i - 1] != b;

    // Widened before taking the absolute value, because that of INT_MIN does not fit in an int.
    // With c = 0 nothing is recorded.
    const long long slots = std::llabs(static_cast<long long>(c)) < G
                                ? std::llabs(static_cast<long long>(c))
                                : G;
    int bv = 0, be = reference;
    double bd = 0.0;
    std::vector<double> t(K > 0 ? K : 1);
    for (;;) {
        bv = 0;
        // Under the error criterion a candidate must beat n, so one that misclassifies every
        // sample is never chosen. Under deviance, be keeps the previous count, which ends an
        // automatic run when no candidate is left.
        if (!deviance)
            be = n;
        for (int v = 1; v <= p; ++v) {
            if (out.selected[v - 1] != 0)
                continue;
            int errs = 0;
            double D = 0.0;
            for (int i = 1; i <= n; ++i) {
                for (int k = 1; k <= K; ++k)
                    t[k - 1] = s(i, k) + r.value(i, v, k);
                int pred = 1;
                double mn = t[0];
                for (int k = 2; k <= K; ++k)
                    if (t[k - 1] < mn) {
                        mn = t[k - 1];
                        pred = k;
                    }
                errs += y[i - 1] != pred;
                if (deviance) {
                    double sum = 0.0;
                    for (int k = 1; k <= K; ++k)
                        sum = sum + std::exp(-0.5 * (t[k - 1] - mn));
                    D = D + (2.0 * std::log(sum) + (t[y[i - 1] - 1] - mn));
                }
            }
            // Strict comparisons leave ties with the lowest index. The first deviance candidate is
            // taken even if D is NaN.
            if (deviance ? (bv == 0 || D < bd) : errs < be) {
                bv = v;
                be = errs;
                if (deviance)
                    bd = D;
            }
        }
        ++size;
        // Recorded before the stop tests, so a rejected step also fills its slot.
        if (size <= slots) {
            out.errors[size - 1] = be;
            out.deviances[size - 1] = bd;
            out.path[size - 1] = bv;
        }
        if (c > 0) {
            if (bv == 0 || size > c)
                break;
            add(bv);
            if (size == c)
                break;
        } else {
            // Automatic mode goes on only while the error count strictly falls.
            if (be >= reference)
                break;
            add(bv);
        }
        reference = be;
    }
    for (int v = 1; v <= p; ++v)
        if (excluded[v - 1] != 0)
            out.selected[v - 1] = 0;
    return out;
}

}  // namespace fz

#endif
