// Fitting of the diagonal linear and quadratic models.
//
// Sums run over the samples in index order, so every class's sum grows in
// the order its samples appear; the divisors are formed in integer
// arithmetic and converted; no division is guarded.
//
// Every sum is a chain of additions in sample order, one chain per
// (class, variable) or per variable. To keep the adder busy the fast path
// runs eight variables side by side, one per vector lane: each lane's chain
// is exactly the straightforward one. Groups of four columns are read four
// samples at a time and transposed so that a vector holds one sample's
// values of four variables. The per-class accumulators live in a fixed buffer on
// the stack (nothing is allocated); more classes than it holds, and the
// last p mod 4 variables, take the straightforward loop.
#include "dlda.h"
#include "dqda.h"

#include "../selection/vec_math.h"

namespace {

using vesk_kernels::vd;
using vesk_kernels::load;
using vesk_kernels::splat;

const int kMaxClasses = 64;

void count_classes(TVector<int> const& labels, int n, TVector<int>& counts)
{
    for (int i = 1; i <= n; ++i)
        counts(labels(i)) += 1;
}

// The straightforward loops for variable j (1-based).
void plain_column(TMatrix<double> const& train, TVector<int> const& labels, int n, int K, int j,
                  TMatrix<double>& means, double* pooled, TMatrix<double>* perclass,
                  TVector<int> const& counts)
{
    for (int i = 1; i <= n; ++i)
        means(labels(i), j) = means(labels(i), j) + train(i, j);
    for (int k = 1; k <= K; ++k)
        means(k, j) = means(k, j) / static_cast<double>(counts(k));
    if (pooled) {
        double s = 0.0;
        for (int i = 1; i <= n; ++i) {
            const double d = train(i, j) - means(labels(i), j);
            s = s + d * d;
        }
        *pooled = s / static_cast<double>(n - K);
    } else {
        TMatrix<double>& vars = *perclass;
        for (int i = 1; i <= n; ++i) {
            const int y = labels(i);
            const double d = train(i, j) - means(y, j);
            vars(y, j) = vars(y, j) + d * d;
        }
        for (int k = 1; k <= K; ++k)
            vars(k, j) = vars(k, j) / static_cast<double>(counts(k) - 1);
    }
}

// 4 x 4 transpose of columns a, b, c, d (four samples each) into the four
// samples' rows.
VESK_INLINE void transpose4(vd a, vd b, vd c, vd d, vd* r)
{
    const vd ab_lo = __builtin_shufflevector(a, b, 0, 4, 2, 6);
    const vd ab_hi = __builtin_shufflevector(a, b, 1, 5, 3, 7);
    const vd cd_lo = __builtin_shufflevector(c, d, 0, 4, 2, 6);
    const vd cd_hi = __builtin_shufflevector(c, d, 1, 5, 3, 7);
    r[0] = __builtin_shufflevector(ab_lo, cd_lo, 0, 1, 4, 5);
    r[1] = __builtin_shufflevector(ab_hi, cd_hi, 0, 1, 4, 5);
    r[2] = __builtin_shufflevector(ab_lo, cd_lo, 2, 3, 6, 7);
    r[3] = __builtin_shufflevector(ab_hi, cd_hi, 2, 3, 6, 7);
}

// GCC 12 reports the rows handed to the callback as possibly
// uninitialised; every element is written before the call.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Calls f(i, rows) for each sample i (0-based) in order, rows[g] holding
// the sample's values of columns c + 4g .. c + 4g + 3, g < G.
template <int G, class F>
VESK_INLINE void rows_of(const double* x, long n, int c, F f)
{
    const double* col[4 * G];
    for (int q = 0; q < 4 * G; ++q)
        col[q] = x + (c + q) * n;
    long i = 0;
    for (; i + 4 <= n; i += 4) {
        vd t[G][4];
        for (int g = 0; g < G; ++g)
            transpose4(load(col[4 * g] + i), load(col[4 * g + 1] + i), load(col[4 * g + 2] + i),
                       load(col[4 * g + 3] + i), t[g]);
        for (int l = 0; l < 4; ++l) {
            vd rows[G];
            for (int g = 0; g < G; ++g)
                rows[g] = t[g][l];
            f(i + l, rows);
        }
    }
    for (; i < n; ++i) {
        vd rows[G];
        for (int g = 0; g < G; ++g) {
            rows[g] = splat(0.0);
            for (int l = 0; l < 4; ++l)
                rows[g][l] = col[4 * g + l][i];
        }
        f(i, rows);
    }
}

// Columns j .. j + 4G - 1 (0-based). acc and var hold K x G vectors.
template <bool QUAD, int G>
VESK_INLINE void fit_group(const double* x, long xr, const int* y, int n, int K, int j,
                           TMatrix<double>& means, double* pooled, TMatrix<double>* perclass,
                           TVector<int> const& counts, vd* acc, vd* var)
{
    for (int q = 0; q < K * G; ++q)
        acc[q] = splat(0.0);
    rows_of<G>(x, xr, j, [&](long i, const vd* row) {
        vd* a = acc + (y[i] - 1) * G;
        for (int g = 0; g < G; ++g)
            a[g] = a[g] + row[g];
    });
    for (int k = 0; k < K; ++k) {
        const vd cnt = splat(static_cast<double>(counts.elem[k]));
        for (int g = 0; g < G; ++g) {
            acc[k * G + g] = acc[k * G + g] / cnt;
            for (int l = 0; l < 4; ++l)
                means(k + 1, j + 4 * g + l + 1) = acc[k * G + g][l];
        }
    }
    if (!QUAD) {
        vd s[G];
        for (int g = 0; g < G; ++g)
            s[g] = splat(0.0);
        rows_of<G>(x, xr, j, [&](long i, const vd* row) {
            const vd* m = acc + (y[i] - 1) * G;
            for (int g = 0; g < G; ++g) {
                const vd d = row[g] - m[g];
                s[g] = s[g] + d * d;
            }
        });
        for (int g = 0; g < G; ++g) {
            const vd q = s[g] / splat(static_cast<double>(n - K));
            for (int l = 0; l < 4; ++l)
                pooled[j + 4 * g + l] = q[l];
        }
    } else {
        for (int q = 0; q < K * G; ++q)
            var[q] = splat(0.0);
        rows_of<G>(x, xr, j, [&](long i, const vd* row) {
            const vd* m = acc + (y[i] - 1) * G;
            vd* w = var + (y[i] - 1) * G;
            for (int g = 0; g < G; ++g) {
                const vd d = row[g] - m[g];
                w[g] = w[g] + d * d;
            }
        });
        TMatrix<double>& vars = *perclass;
        for (int k = 0; k < K; ++k) {
            const vd den = splat(static_cast<double>(counts.elem[k] - 1));
            for (int g = 0; g < G; ++g) {
                const vd q = var[k * G + g] / den;
                for (int l = 0; l < 4; ++l)
                    vars(k + 1, j + 4 * g + l + 1) = q[l];
            }
        }
    }
}

template <bool QUAD>
VESK_INLINE void fit_columns(TMatrix<double> const& train, TVector<int> const& labels, int n,
                             int K, TMatrix<double>& means, double* pooled,
                             TMatrix<double>* perclass, TVector<int> const& counts)
{
    const int p = train.ncols();
    const int* y = labels.elem;
    const double* x = train.elem;
    const long xr = train.nrows();
    int j = 0;
    if (K <= kMaxClasses) {
        vd acc[2 * kMaxClasses];
        vd var[2 * kMaxClasses];
        for (; j + 8 <= p; j += 8)
            fit_group<QUAD, 2>(x, xr, y, n, K, j, means, pooled, perclass, counts, acc, var);
        for (; j + 4 <= p; j += 4)
            fit_group<QUAD, 1>(x, xr, y, n, K, j, means, pooled, perclass, counts, acc, var);
    }
    for (; j < p; ++j)
        plain_column(train, labels, n, K, j + 1, means, QUAD ? nullptr : pooled + j,
                     QUAD ? perclass : nullptr, counts);
}

template <bool QUAD>
__attribute__((target("avx2"))) void fit_avx2(TMatrix<double> const& train,
                                              TVector<int> const& labels, int n, int K,
                                              TMatrix<double>& means, double* pooled,
                                              TMatrix<double>* perclass, TVector<int> const& counts)
{
    fit_columns<QUAD>(train, labels, n, K, means, pooled, perclass, counts);
}

template <bool QUAD>
void fit_generic(TMatrix<double> const& train, TVector<int> const& labels, int n, int K,
                 TMatrix<double>& means, double* pooled, TMatrix<double>* perclass,
                 TVector<int> const& counts)
{
    fit_columns<QUAD>(train, labels, n, K, means, pooled, perclass, counts);
}

template <bool QUAD>
void fit_dispatch(TMatrix<double> const& train, TVector<int> const& labels, int n, int K,
                  TMatrix<double>& means, double* pooled, TMatrix<double>* perclass,
                  TVector<int> const& counts)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        fit_avx2<QUAD>(train, labels, n, K, means, pooled, perclass, counts);
    else
        fit_generic<QUAD>(train, labels, n, K, means, pooled, perclass, counts);
}

}  // namespace

void dlda(TMatrix<double> const& train, TVector<int> const& labels, TMatrix<double>& means,
          TVector<double>& vars, TVector<int>& counts)
{
    const int n = train.nrows();
    const int K = counts.length();

    means = 0.0;
    vars = 0.0;
    counts = 0;
    count_classes(labels, n, counts);
    fit_dispatch<false>(train, labels, n, K, means, vars.elem, nullptr, counts);
}

void dqda(TMatrix<double> const& train, TVector<int> const& labels, TMatrix<double>& means,
          TMatrix<double>& vars, TVector<int>& counts)
{
    const int n = train.nrows();
    const int K = counts.length();

    means = 0.0;
    vars = 0.0;
    counts = 0;
    count_classes(labels, n, counts);
    fit_dispatch<true>(train, labels, n, K, means, nullptr, &vars, counts);
}
