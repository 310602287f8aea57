// The vector helpers are always inlined and take vectors by reference: no
// vector crosses a call. GCC still reports, at the helpers' definitions,
// that returning a vector from a baseline-ISA function would change the
// ABI; this file ignores that one warning.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "Robject.h"

#include "../simd/dispatch.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include <sys/mman.h>

namespace {

// Samples per block of the table's pass, and variables per batch.
const int kBlock = 8;
const int kBatch = 16;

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

// The table entries of sample i (1-based) for variable v into out (K
// values), each the value that RddaCompute gives by the same operations in
// the same order; lv: the logarithms of the variable's class variances
// (per-class model), y and c: the sample's class and its factor
// n_y/(n_y - 1).
void sample_entries(Robject& r, const double* lv, int i, int v, int y, double c, double* out)
{
    const int K = r.nclass;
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
        return;
    }
    const double dy = x - r.means(y, v);
    if (r.pooled) {
        const double den = static_cast<double>(r.dfpool) * r.variances(1, v) - c * (dy * dy);
        for (int k = 1; k <= K; ++k) {
            const double dk = x - r.means(k, v);
            const double g = static_cast<double>(r.dfloo) * (dk * dk) / den;
            out[k - 1] = k == y ? c * c * g : g;
        }
        return;
    }
    for (int k = 1; k <= K; ++k) {
        if (k == y) {
            const int ny = r.counts(k);
            const double t = (static_cast<double>(ny - 1) * r.variances(y, v) - c * (dy * dy)) /
                             static_cast<double>(ny - 2);
            out[k - 1] = std::log(t) + c * c * (dy * dy) / t;
        } else {
            const double dk = x - r.means(k, v);
            const double sk = r.variances(k, v);
            out[k - 1] = lv[k - 1] + dk * dk / sk;
        }
    }
}

// Per sample of a block: its class (as an int and a double), the factor
// c = n_y/(n_y - 1), n_y - 1 and n_y - 2, and its table row.
struct BlockSamples {
    int y[kBlock];
    double yd[kBlock], c[kBlock], ny1[kBlock], ny2[kBlock];
    double* row[kBlock];
};

// The entries of W samples (the lanes of D, samples i .. i + W - 1 of the
// block from lane l0) for variable v, lane by lane the operations of
// sample_entries, into q: class k of sample l of the block at q[kBlock k + l].
template <class D>
VESK_INLINE void lane_entries(Robject& r, const double* lv, const BlockSamples& b, int l0, int i,
                              int v, double* q)
{
    using namespace vesk_simd;
    const int K = r.nclass;
    const int W = lanes_of<D>;
    const D x = load<D>(&r.train(i, v));
    const double* mv = &r.means(1, v);
    if (!r.loo) {
        if (r.pooled) {
            const D s = splat<D>(r.variances(1, v));
            for (int k = 0; k < K; ++k) {
                const D dk = x - splat<D>(mv[k]);
                store(q + kBlock * k + l0, dk * dk / s);
            }
        } else {
            const double* sv = &r.variances(1, v);
            for (int k = 0; k < K; ++k) {
                const D dk = x - splat<D>(mv[k]);
                store(q + kBlock * k + l0, splat<D>(lv[k]) + dk * dk / splat<D>(sv[k]));
            }
        }
    } else {
        const int* y = b.y + l0;
        const D c = load<D>(b.c + l0);
        const D yd = load<D>(b.yd + l0);
        const D dy = x - gather<D>([&](int l) { return mv[y[l] - 1]; });
        if (r.pooled) {
            const D den = splat<D>(static_cast<double>(r.dfpool) * r.variances(1, v)) - c * (dy * dy);
            const D dfloo = splat<D>(static_cast<double>(r.dfloo));
            for (int k = 0; k < K; ++k) {
                const D dk = x - splat<D>(mv[k]);
                const D g = dfloo * (dk * dk) / den;
                store(q + kBlock * k + l0, yd == splat<D>(k + 1.0) ? c * c * g : g);
            }
        } else {
            const double* sv = &r.variances(1, v);
            const D sy = gather<D>([&](int l) { return sv[y[l] - 1]; });
            const D t = (load<D>(b.ny1 + l0) * sy - c * (dy * dy)) / load<D>(b.ny2 + l0);
            D logt;
            for (int l = 0; l < W; ++l)
                logt[l] = std::log(t[l]);
            const D own = logt + c * c * (dy * dy) / t;
            for (int k = 0; k < K; ++k) {
                const D dk = x - splat<D>(mv[k]);
                const D other = splat<D>(lv[k]) + dk * dk / splat<D>(sv[k]);
                store(q + kBlock * k + l0, yd == splat<D>(k + 1.0) ? own : other);
            }
        }
    }
}

// The whole table in one streaming pass, each entry the value that
// RddaCompute gives (the same operations in the same order): the logarithm
// of each variance is taken once per (class, variable) instead of once per
// entry, and the samples go in blocks of kBlock whose values of one
// variable share a cache line of the column-major training matrix, each
// writing its own table row; a whole block in vectors of the level's
// width, a batch of kBatch variables at a time into a buffer read back row
// by row (the rows' stretches contiguous, and read long after they were
// stored), the last samples one by one.
struct TableFill {
    template <vesk_simd::Level LEVEL>
    static VESK_INLINE void run(Robject& r, const double* logs, double* q)
    {
        typedef vesk_simd::level_vector<LEVEL> D;
        const int W = vesk_simd::lanes_of<D>;
        const int n = r.nsamp, p = r.nvar, K = r.nclass;
        const std::size_t P = static_cast<std::size_t>(p), Kz = static_cast<std::size_t>(K);
        BlockSamples b;
        for (int i0 = 1; i0 <= n; i0 += kBlock) {
            const int nb = n - i0 + 1 < kBlock ? n - i0 + 1 : kBlock;
            for (int l = 0; l < nb; ++l) {
                const int y = r.labels(i0 + l);
                const int ny = r.counts(y);
                b.y[l] = y;
                b.yd[l] = static_cast<double>(y);
                b.c[l] = static_cast<double>(ny) / static_cast<double>(ny - 1);
                b.ny1[l] = static_cast<double>(ny - 1);
                b.ny2[l] = static_cast<double>(ny - 2);
                b.row[l] = r.table + static_cast<std::size_t>(i0 + l - 1) * P * Kz;
            }
            if (nb < kBlock) {
                for (int v = 1; v <= p; ++v)
                    for (int l = 0; l < nb; ++l)
                        sample_entries(r, logs ? &logs[(v - 1) * Kz] : nullptr, i0 + l, v,
                                       b.y[l], b.c[l],
                                       b.row[l] + static_cast<std::size_t>(v - 1) * Kz);
                continue;
            }
            for (int v0 = 1; v0 <= p; v0 += kBatch) {
                const int nv = p - v0 + 1 < kBatch ? p - v0 + 1 : kBatch;
                for (int j = 0; j < nv; ++j) {
                    const int v = v0 + j;
                    const double* lv = logs ? &logs[(v - 1) * Kz] : nullptr;
                    for (int l0 = 0; l0 < kBlock; l0 += W)
                        lane_entries<D>(r, lv, b, l0, i0 + l0, v, q + kBlock * K * j);
                }
                const int len = nv * K;
                for (int l = 0; l < kBlock; ++l) {
                    double* out = b.row[l] + static_cast<std::size_t>(v0 - 1) * Kz;
                    for (int e = 0; e < len; ++e)
                        out[e] = q[kBlock * e + l];
                }
            }
        }
    }
};

void fill_table(Robject& r)
{
    const int p = r.nvar, K = r.nclass;
    const std::size_t P = static_cast<std::size_t>(p), Kz = static_cast<std::size_t>(K);
    std::unique_ptr<double[]> logs;
    if (!r.pooled && P != 0 && Kz != 0) {
        logs.reset(new double[P * Kz]);
        for (int v = 1; v <= p; ++v)
            for (int k = 1; k <= K; ++k)
                logs[(v - 1) * Kz + (k - 1)] = std::log(r.variances(k, v));
    }
    // A batch's entries for the kBlock samples of a block.
    std::unique_ptr<double[]> q(new double[(Kz > 0 ? Kz : 1) * kBlock * kBatch]);
    vesk_simd::dispatch<TableFill>(r, logs.get(), q.get());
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
