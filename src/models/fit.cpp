// Fitting of the diagonal linear and quadratic models.
//
// Sums run over the samples in index order, so every class's sum grows in
// the order its samples appear; the divisors are formed in integer
// arithmetic and converted; no division is guarded.
//
// Every sum is a chain of additions in sample order, one chain per
// (class, variable) or per variable. To keep the adder busy the fast path
// runs a group of 4G variables side by side, G vectors of four lanes, one
// lane per variable: each lane's chain is exactly the straightforward one.
// Four samples of four columns are read and transposed so that a vector
// holds one sample's values of four variables. The per-class accumulators
// live in a fixed buffer on the stack (nothing is allocated); more classes
// than it holds, and the last p mod 4 variables, take the straightforward
// loop.
//
// Group width. Short columns (n <= kShortColumn) go sixteen at a time
// with AVX2. A class accumulator is loaded, added to and stored back, so
// a sample of the same class as the one before waits for that store; with
// sixteen variables four such updates per sample share the wait. Long
// columns go eight at a time, which the hardware streams better than
// sixteen.
//
// Prefetching. A short column is too short a stream for the hardware
// prefetcher to get ahead of, so while a group of short columns is summed
// the next group's lines are prefetched in address order, one line per
// sample of either pass: the requests are spread over the whole group
// rather than bunched.
// The vector helpers are always inlined and take vectors by reference: no
// vector crosses a call. GCC still reports, at the helpers' definitions,
// that returning a vector from a baseline-ISA function would change the
// ABI; this file ignores that one warning.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "dlda.h"
#include "dqda.h"

#include "../simd/dispatch.h"
#include "../simd/vector.h"

namespace {

using vesk_simd::vd;
using vesk_simd::splat;

// Unaligned view of two doubles.
typedef double v2 __attribute__((vector_size(16), aligned(8)));

const int kMaxClasses = 64;
const long kShortColumn = 1024;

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

// Four samples of the four columns at p, p + n, p + 2n and p + 3n (n3 =
// 3n) as four rows: r[l] receives sample l's values of the four columns.
//
// With AVX2: two-value loads, columns a and c filling the halves of one
// vector, b and d another; the two unpacks of the pair give two rows.
struct PairLoads {
    static VESK_INLINE void rows4(const double* p, long n, long n3, vd* r)
    {
        for (int h = 0; h < 2; ++h) {
            const double* q = p + 2 * h;
            const v2 a = *reinterpret_cast<const v2*>(q);
            const v2 b = *reinterpret_cast<const v2*>(q + n);
            const v2 c = *reinterpret_cast<const v2*>(q + 2 * n);
            const v2 d = *reinterpret_cast<const v2*>(q + n3);
            const vd ac = __builtin_shufflevector(a, c, 0, 1, 2, 3);
            const vd bd = __builtin_shufflevector(b, d, 0, 1, 2, 3);
            r[2 * h] = __builtin_shufflevector(ac, bd, 0, 4, 2, 6);
            r[2 * h + 1] = __builtin_shufflevector(ac, bd, 1, 5, 3, 7);
        }
    }
};

// Without AVX2 (a vector is then a pair of SSE registers, and joining two
// halves as above goes through memory): four-value loads and a 4 x 4
// transpose.
struct QuadLoads {
    static VESK_INLINE void rows4(const double* p, long n, long n3, vd* r)
    {
        const vd a = vesk_simd::load(p), b = vesk_simd::load(p + n);
        const vd c = vesk_simd::load(p + 2 * n), d = vesk_simd::load(p + n3);
        const vd ab_lo = __builtin_shufflevector(a, b, 0, 4, 2, 6);
        const vd ab_hi = __builtin_shufflevector(a, b, 1, 5, 3, 7);
        const vd cd_lo = __builtin_shufflevector(c, d, 0, 4, 2, 6);
        const vd cd_hi = __builtin_shufflevector(c, d, 1, 5, 3, 7);
        r[0] = __builtin_shufflevector(ab_lo, cd_lo, 0, 1, 4, 5);
        r[1] = __builtin_shufflevector(ab_hi, cd_hi, 0, 1, 4, 5);
        r[2] = __builtin_shufflevector(ab_lo, cd_lo, 2, 3, 6, 7);
        r[3] = __builtin_shufflevector(ab_hi, cd_hi, 2, 3, 6, 7);
    }
};

// GCC 12 reports the rows handed to the callback as possibly
// uninitialised; every element is written before the call.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Calls f(i, g, row) for each sample i (0-based) in order and, for each
// sample, for every group g < G: row holds the sample's values of columns
// c + 4g .. c + 4g + 3. Every lane sees its variable's samples in order
// either way; four samples are transposed at a time and handed over
//  - sample by sample (all G groups of a sample, then the next sample):
//    between two updates of one class accumulator lie the updates of the
//    other groups, which do not wait for it;
//  - BY_GROUP, the four samples of group 0, then those of group 1, ...:
//    only one group's rows are live, so that G running sums fit in the
//    registers beside them.
template <class R, int G, bool BY_GROUP, class F>
VESK_INLINE void rows_of(const double* x, long n, int c, F f)
{
    const double* b = x + c * n;
    const long n3 = 3 * n, n4 = 4 * n;
    long i = 0;
    for (; i + 4 <= n; i += 4) {
        if (BY_GROUP) {
            for (int g = 0; g < G; ++g) {
                vd r[4];
                R::rows4(b + g * n4 + i, n, n3, r);
                for (int l = 0; l < 4; ++l)
                    f(i + l, g, r[l]);
            }
        } else {
            vd r[G][4];
            for (int g = 0; g < G; ++g)
                R::rows4(b + g * n4 + i, n, n3, r[g]);
            for (int l = 0; l < 4; ++l)
                for (int g = 0; g < G; ++g)
                    f(i + l, g, r[g][l]);
        }
    }
    for (; i < n; ++i)
        for (int g = 0; g < G; ++g) {
            const double* q = b + g * n4 + i;
            const vd r = vd{q[0], q[n], q[2 * n], q[n3]};
            f(i, g, r);
        }
}

// Prefetches the cache lines of [p, end) in address order, one per step.
struct Ahead {
    const char* p;
    const char* end;
    VESK_INLINE void step()
    {
        if (p < end) {
            __builtin_prefetch(p, 0, 3);
            p += 64;
        }
    }
};

// Columns j .. j + 4G - 1 (0-based). acc and var hold K x G vectors: the
// class sums, then the class means, of group g of class k at k * G + g.
// With PF, the next 4G columns are prefetched.
template <class R, bool QUAD, int G, bool PF>
VESK_INLINE void fit_group(const double* x, long xr, const int* y, int n, int K, int j,
                           TMatrix<double>& means, double* pooled, TMatrix<double>* perclass,
                           TVector<int> const& counts, vd* acc, vd* var)
{
    Ahead ahead{nullptr, nullptr};
    if (PF) {
        ahead.p = reinterpret_cast<const char*>(x + (j + 4 * G) * xr);
        ahead.end = reinterpret_cast<const char*>(x + (j + 8 * G) * xr);
    }
    for (int q = 0; q < K * G; ++q)
        acc[q] = splat(0.0);
    rows_of<R, G, false>(x, xr, j, [&](long i, int g, const vd& row) {
        if (PF && g == 0)
            ahead.step();
        vd* a = acc + (y[i] - 1) * G + g;
        *a = *a + row;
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
        rows_of<R, G, true>(x, xr, j, [&](long i, int g, const vd& row) {
            if (PF && g == 0)
                ahead.step();
            const vd d = row - acc[(y[i] - 1) * G + g];
            s[g] = s[g] + d * d;
        });
        for (int g = 0; g < G; ++g) {
            const vd q = s[g] / splat(static_cast<double>(n - K));
            for (int l = 0; l < 4; ++l)
                pooled[j + 4 * g + l] = q[l];
        }
    } else {
        for (int q = 0; q < K * G; ++q)
            var[q] = splat(0.0);
        rows_of<R, G, false>(x, xr, j, [&](long i, int g, const vd& row) {
            if (PF && g == 0)
                ahead.step();
            const long q = (y[i] - 1) * G + g;
            const vd d = row - acc[q];
            var[q] = var[q] + d * d;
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

// R reads the rows; WG vectors per group of short columns.
template <class R, bool QUAD, int WG>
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
        vd acc[4 * kMaxClasses];
        vd var[4 * kMaxClasses];
        if (xr <= kShortColumn) {
            // The last group of this width prefetches nothing: what follows
            // it is narrower or plain.
            const int w = 4 * WG;
            for (; j + 2 * w <= p; j += w)
                fit_group<R, QUAD, WG, true>(x, xr, y, n, K, j, means, pooled, perclass, counts,
                                             acc, var);
            for (; j + w <= p; j += w)
                fit_group<R, QUAD, WG, false>(x, xr, y, n, K, j, means, pooled, perclass, counts,
                                              acc, var);
        }
        for (; j + 8 <= p; j += 8)
            fit_group<R, QUAD, 2, false>(x, xr, y, n, K, j, means, pooled, perclass, counts, acc,
                                         var);
        for (; j + 4 <= p; j += 4)
            fit_group<R, QUAD, 1, false>(x, xr, y, n, K, j, means, pooled, perclass, counts, acc,
                                         var);
    }
    for (; j < p; ++j)
        plain_column(train, labels, n, K, j + 1, means, QUAD ? nullptr : pooled + j,
                     QUAD ? perclass : nullptr, counts);
}

// With AVX2, PairLoads and sixteen short columns at a time. Without AVX2
// a vector is a pair of SSE registers: QuadLoads, and short columns go
// eight at a time, as sixteen would not fit the sixteen registers.
template <bool QUAD>
struct Fit {
    template <vesk_simd::Level LEVEL>
    static VESK_INLINE void run(TMatrix<double> const& train, TVector<int> const& labels, int n,
                                int K, TMatrix<double>& means, double* pooled,
                                TMatrix<double>* perclass, TVector<int> const& counts)
    {
        if constexpr (LEVEL >= vesk_simd::kAvx2)
            fit_columns<PairLoads, QUAD, 4>(train, labels, n, K, means, pooled, perclass, counts);
        else
            fit_columns<QuadLoads, QUAD, 2>(train, labels, n, K, means, pooled, perclass, counts);
    }
};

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
    vesk_simd::dispatch<Fit<false>>(train, labels, n, K, means, vars.elem, nullptr, counts);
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
    vesk_simd::dispatch<Fit<true>>(train, labels, n, K, means, nullptr, &vars, counts);
}
