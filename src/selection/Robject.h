// Robject: the contribution of one variable to one training sample's
// discriminant score for one class, on the score scale (-2 times a log
// density, constants common to all classes left out; smaller is better).
//
// A variance matrix with one row selects the pooled (linear) formulas, one
// with K rows the per-class (quadratic) formulas. With loo, each sample is
// scored as if it had been left out when its own class's mean and variance
// were estimated. With tabulate, every contribution is computed once at
// construction into a table of n*p*K doubles (8*n*p*K bytes), laid out
// sample-major: (i, v, k) at ((i-1)*p + (v-1))*K + (k-1).
//
// The object keeps references to the five containers, which must outlive it.
// Nothing is validated: indices within 1..n, 1..p, 1..K, labels within
// 1..K, counts matching the labels. The constructor throws std::bad_alloc
// when the table cannot be represented or allocated; no object then exists.
#ifndef VESK_ROBJECT_H
#define VESK_ROBJECT_H

#include "TVector.h"

#include <cmath>
#include <cstddef>

class VESK_API Robject {
public:
    const TMatrix<double>& train;     // n x p
    const TVector<int>& labels;       // n labels in 1..K
    const TMatrix<double>& means;     // K x p
    const TMatrix<double>& variances; // 1 x p or K x p
    const TVector<int>& counts;       // K class counts
    double* table;                    // n*p*K contributions when tabulated
    int nsamp;                        // n
    int nvar;                         // p
    int nclass;                       // K
    int dfpool;                       // n - K
    int dfloo;                        // n - K - 1
    bool pooled;                      // variances has exactly one row
    bool tabulated;                   // table was built
    bool loo;                         // leave-one-out correction

    Robject(const TMatrix<double>& train, const TVector<int>& labels, const TMatrix<double>& means,
            const TMatrix<double>& variances, const TVector<int>& counts, bool tabulate, bool loo);
    virtual ~Robject();

    Robject(const Robject&) = delete;
    Robject& operator=(const Robject&) = delete;

    // Contribution of variable v to sample i for class k, computed (never
    // read from the table). y is the class whose mean and variance the
    // leave-one-out correction re-estimates, c its factor n_y/(n_y - 1);
    // both are ignored without loo.
    double RddaCompute(int i, int v, int k, int y, double c)
    {
        const double x = train(i, v);
        const double dk = x - means(k, v);
        if (!loo) {
            if (pooled)
                return dk * dk / variances(1, v);
            const double sk = variances(k, v);
            return std::log(sk) + dk * dk / sk;
        }
        const double dy = x - means(y, v);
        if (pooled) {
            // Pooled variance re-estimated without sample i, on n - K - 1
            // degrees of freedom; the own class's mean moves by the factor c.
            const double g = static_cast<double>(dfloo) * (dk * dk) /
                             (static_cast<double>(dfpool) * variances(1, v) - c * (dy * dy));
            return k == y ? c * c * g : g;
        }
        if (k != y) {
            const double sk = variances(k, v);
            return std::log(sk) + dk * dk / sk;
        }
        // Own class: its variance re-estimated without sample i.
        const int ny = counts(k);
        const double t = (static_cast<double>(ny - 1) * variances(y, v) - c * (dy * dy)) /
                         static_cast<double>(ny - 2);
        return std::log(t) + c * c * (dy * dy) / t;
    }

    // Contribution of variable v to sample i for class k: the table entry
    // when tabulated, else RddaCompute with the sample's own class.
    double value(int i, int v, int k)
    {
        if (tabulated)
            return table[((static_cast<std::size_t>(i) - 1) * static_cast<std::size_t>(nvar) +
                          static_cast<std::size_t>(v - 1)) *
                             static_cast<std::size_t>(nclass) +
                         static_cast<std::size_t>(k - 1)];
        const int y = labels(i);
        const int ny = counts(y);
        const double c = static_cast<double>(ny) / static_cast<double>(ny - 1);
        return RddaCompute(i, v, k, y, c);
    }
};

#endif
