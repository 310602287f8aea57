// Shared scaffolding of the C++ tests: the two meanings of "the same
// double", and a selection problem as host arrays run through vesk_path.
#ifndef VESK_TESTS_SUPPORT_VESK_TEST_H
#define VESK_TESTS_SUPPORT_VESK_TEST_H

#include "vesk.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vesk_test {

inline std::uint64_t bits(double d)
{
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// Strict: the same bits (so -0.0 differs from 0.0, and one NaN payload
// from another).
inline bool same_bits(double a, double b) { return bits(a) == bits(b); }

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b)
{
    // memcmp must not see the null data() of an empty vector.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Index of the first of a's elements whose bits differ from b's, or -1.
inline long first_bit_difference(const std::vector<double>& a, const double* b)
{
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_bits(a[i], b[i]))
            return static_cast<long>(i);
    return -1;
}

// Equal as IEEE values up to NaN payloads: the same bits, or both NaN.
inline bool same_value_or_both_nan(double a, double b)
{
    return std::isnan(a) ? std::isnan(b) : same_bits(a, b);
}

// A selection problem as host arrays (column-major, as the entry points
// take them): n x p data, labels 1..K, K x p means, variances with one row
// (pooled) or K rows, class counts, priors and the forced and excluded
// flags.
struct SelectionArrays {
    int n, p, K;
    bool pooled;
    double* x;
    int* y;
    double* means;
    double* vars;
    int* counts;
    double* priors;
    int* forced;
    int* excluded;
};

// What vesk_path writes: p flags, and records of length G, filled first
// with flag_fill and record_fill to see what is left alone.
struct SelectionOut {
    std::vector<int> selected;
    std::vector<double> errors, deviances;
    std::vector<int> path;
    SelectionOut(int p, int G, int flag_fill, int record_fill)
        : selected(p, flag_fill), errors(G, record_fill), deviances(G, record_fill),
          path(G, record_fill)
    {
    }
};

// vesk_path through the typed interface.
inline void run_vesk_path(const SelectionArrays& a, bool dev, bool tab, bool loo, int c,
                          SelectionOut& out)
{
    const int G = static_cast<int>(out.path.size());
    TMatrix<double> X(a.x, a.n, a.p);
    TVector<int> Y(a.y, a.n);
    TMatrix<double> M(a.means, a.K, a.p);
    TMatrix<double> V(a.vars, a.pooled ? 1 : a.K, a.p);
    TVector<int> C(a.counts, a.K);
    TVector<double> P(a.priors, a.K);
    TVector<int> SEL(out.selected.data(), a.p), FO(a.forced, a.p), EX(a.excluded, a.p);
    TVector<double> ER(out.errors.data(), G), DR(out.deviances.data(), G);
    TVector<int> PA(out.path.data(), G);
    vesk_path(X, Y, M, V, C, P, SEL, FO, EX, dev, tab, loo, c, ER, DR, PA);
}

}  // namespace vesk_test

#endif
