#include "Robject.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include <sys/mman.h>

namespace {

// Number of table entries, n*p*K. Throws std::bad_alloc before anything is
// allocated when a dimension is negative or n*p*K (or its byte count) does
// not fit the address space.
std::size_t table_entries(int n, int p, int K)
{
    if (n < 0 || p < 0 || K < 0)
        throw std::bad_alloc();
    std::size_t np = 0;
    std::size_t npk = 0;
    if (__builtin_mul_overflow(static_cast<std::size_t>(n), static_cast<std::size_t>(p), &np) ||
        __builtin_mul_overflow(np, static_cast<std::size_t>(K), &npk) ||
        npk > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(double))
        throw std::bad_alloc();
    return npk;
}

// Asks for transparent huge pages under the table's whole 2 MiB blocks: a
// table of many megabytes is written once, and with 4 KiB pages its first
// writes cost more page faults than arithmetic. Only advice: on failure
// (or without the facility) the pages stay as they are.
void back_with_large_pages(void* start, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t lo = (a + huge - 1) & ~(huge - 1);
    const std::uintptr_t hi = (a + bytes) & ~(huge - 1);
    if (hi > lo)
        madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#else
    (void)start;
    (void)bytes;
#endif
}

// value and RddaCompute are defined in the header so that the selection
// driver inlines them; taking their addresses here makes this file emit
// the exported out-of-line copies for outside callers.
[[maybe_unused]] __attribute__((used)) double (Robject::*const keep_value)(int, int, int) =
    &Robject::value;
[[maybe_unused]] __attribute__((used)) double (Robject::*const keep_compute)(int, int, int, int,
                                                                             double) =
    &Robject::RddaCompute;

// The whole table in one streaming pass, each entry the value that
// RddaCompute gives (the same operations in the same order): the logarithm
// of each variance is taken once per (class, variable) instead of once per
// entry, the leave-one-out denominator once per (sample, variable), and
// the samples go in blocks whose values of one variable share a cache line
// of the column-major training matrix, each writing its own table row.
void fill_table(Robject& r)
{
    const int n = r.nsamp, p = r.nvar, K = r.nclass;
    const std::size_t P = static_cast<std::size_t>(p), Kz = static_cast<std::size_t>(K);
    std::unique_ptr<double[]> logs;
    if (!r.pooled && P != 0 && Kz != 0) {
        logs.reset(new double[P * Kz]);
        for (int v = 1; v <= p; ++v)
            for (int k = 1; k <= K; ++k)
                logs[(v - 1) * Kz + (k - 1)] = std::log(r.variances(k, v));
    }
    constexpr int B = 8;
    int ys[B];
    double cs[B];
    for (int i0 = 1; i0 <= n; i0 += B) {
        const int nb = n - i0 + 1 < B ? n - i0 + 1 : B;
        for (int b = 0; b < nb; ++b) {
            ys[b] = r.labels(i0 + b);
            const int ny = r.counts(ys[b]);
            cs[b] = static_cast<double>(ny) / static_cast<double>(ny - 1);
        }
        for (int v = 1; v <= p; ++v) {
            const double* lv = logs ? &logs[(v - 1) * Kz] : nullptr;
            for (int b = 0; b < nb; ++b) {
                const int i = i0 + b;
                double* out = r.table + (static_cast<std::size_t>(i - 1) * P + (v - 1)) * Kz;
                const double x = r.train(i, v);
                if (!r.loo) {
                    if (r.pooled) {
                        const double s = r.variances(1, v);
                        for (int k = 1; k <= K; ++k) {
                            const double dk = x - r.means(k, v);
                            out[k - 1] = dk * dk / s;
                        }
                    } else {
                        for (int k = 1; k <= K; ++k) {
                            const double dk = x - r.means(k, v);
                            const double sk = r.variances(k, v);
                            out[k - 1] = lv[k - 1] + dk * dk / sk;
                        }
                    }
                    continue;
                }
                const int y = ys[b];
                const double c = cs[b];
                const double dy = x - r.means(y, v);
                if (r.pooled) {
                    const double den =
                        static_cast<double>(r.dfpool) * r.variances(1, v) - c * (dy * dy);
                    for (int k = 1; k <= K; ++k) {
                        const double dk = x - r.means(k, v);
                        const double g = static_cast<double>(r.dfloo) * (dk * dk) / den;
                        out[k - 1] = k == y ? c * c * g : g;
                    }
                    continue;
                }
                for (int k = 1; k <= K; ++k) {
                    if (k == y) {
                        const int ny = r.counts(k);
                        const double t =
                            (static_cast<double>(ny - 1) * r.variances(y, v) - c * (dy * dy)) /
                            static_cast<double>(ny - 2);
                        out[k - 1] = std::log(t) + c * c * (dy * dy) / t;
                    } else {
                        const double dk = x - r.means(k, v);
                        const double sk = r.variances(k, v);
                        out[k - 1] = lv[k - 1] + dk * dk / sk;
                    }
                }
            }
        }
    }
}

}  // namespace

Robject::Robject(const TMatrix<double>& train_, const TVector<int>& labels_,
                 const TMatrix<double>& means_, const TMatrix<double>& variances_,
                 const TVector<int>& counts_, bool tabulate, bool loo_)
    : train(train_), labels(labels_), means(means_), variances(variances_), counts(counts_),
      table(nullptr), nsamp(train_.nrows()), nvar(train_.ncols()), nclass(counts_.length()),
      dfpool(nsamp - nclass), dfloo(nsamp - nclass - 1), pooled(variances_.nrows() == 1),
      tabulated(false), loo(loo_)
{
    if (!tabulate)
        return;
    const std::size_t entries = table_entries(nsamp, nvar, nclass);
    table = new double[entries];
    std::unique_ptr<double[]> release(table);
    back_with_large_pages(table, entries * sizeof(double));
    fill_table(*this);
    release.release();
    tabulated = true;
}

Robject::~Robject()
{
    if (tabulated)
        delete[] table;
}
