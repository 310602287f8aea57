// Fitting from row-major training data.
//
// A row holds one sample's values of consecutive variables, so a vector
// of W of them holds W independent sums, one per lane: adding the row of
// sample i to its class's accumulators, for i = 1..n in order, grows each
// (class, variable) sum exactly as the column loop does. The variables go
// in chunks whose K accumulator rows fit a buffer on the stack; for short
// columns a chunk is narrow enough that its n rows stay in the L2 cache
// for the second pass (the squared deviations from the finished means),
// so the data are read from memory once. Long columns go in chunks of
// whole rows (or as wide as the buffer allows): two streaming passes.
// More classes than the buffer holds take the plain row loop.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "fit_rows.h"

#include "model_lanes.h"

#include "../simd/dispatch.h"

namespace {

using namespace vesk_lanes;

// Doubles in each of the two accumulator buffers.
const int kAcc = 2048;
// Bytes of a chunk's rows meant to stay in the L2 cache between the passes.
const long kResident = 256 * 1024;
// Chunks at least this wide (a row's stretch of 512 bytes, eight lines):
// shorter stretches a row apart stream badly from memory.
const int kMinWidth = 64;
// Largest footprint of such a chunk that still gains from the cache: with
// more samples, chunks of whole rows make two streaming passes instead.
const long kMaxFootprint = 2 * 1024 * 1024;
// Bytes of stretches between the row summed and the row prefetched.
const long kAhead = 10 * 1024;

// Requests the lines of p[0 .. V - 1].
VESK_INLINE void prefetch_stretch(const double* p, int V)
{
    const char* q = reinterpret_cast<const char*>(p);
    for (long b = 0; b < 8L * V + 64; b += 64)
        __builtin_prefetch(q + b, 0, 3);
}

// acc[k * ld + t] += row[t] for t < V: the row added to class k's sums.
template <int W>
VESK_INLINE void add_row(double* __restrict a, const double* __restrict row, int V)
{
    int t = 0;
    for (; t + W <= V; t += W)
        store<W>(a + t, load<W>(a + t) + load<W>(row + t));
    for (; t < V; ++t)
        a[t] = a[t] + row[t];
}

// s[t] += (row[t] - mu[t])^2 for t < V.
template <int W>
VESK_INLINE void add_squares(double* __restrict s, const double* __restrict row,
                             const double* __restrict mu, int V)
{
    int t = 0;
    for (; t + W <= V; t += W) {
        const vec<W> d = load<W>(row + t) - load<W>(mu + t);
        store<W>(s + t, load<W>(s + t) + d * d);
    }
    for (; t < V; ++t) {
        const double d = row[t] - mu[t];
        s[t] = s[t] + d * d;
    }
}

// A chunk of variables v0 .. v0 + V - 1; its accumulators are K rows of
// ld >= V doubles.
struct Chunk {
    int v0, V;
    long ld;
};

// Class means of a chunk from its sums, in place and into the output.
VESK_INLINE void finish_means(const Chunk& c, int K, const int* counts, double* acc,
                              double* means)
{
    for (int k = 0; k < K; ++k) {
        const double cnt = static_cast<double>(counts[k]);
        for (int t = 0; t < c.V; ++t) {
            const double mu = acc[k * c.ld + t] / cnt;
            acc[k * c.ld + t] = mu;
            means[k + static_cast<long>(c.v0 + t) * K] = mu;
        }
    }
}

template <bool QUAD>
VESK_INLINE void finish_vars(const Chunk& c, int n, int K, const int* counts, const double* var,
                             double* vars)
{
    if (QUAD) {
        for (int k = 0; k < K; ++k) {
            const double den = static_cast<double>(counts[k] - 1);
            for (int t = 0; t < c.V; ++t)
                vars[k + static_cast<long>(c.v0 + t) * K] = var[k * c.ld + t] / den;
        }
    } else {
        const double den = static_cast<double>(n - K);
        for (int t = 0; t < c.V; ++t)
            vars[c.v0 + t] = var[t] / den;
    }
}

// Rows of a chunk's stretch between the one read and the one prefetched.
inline long rows_ahead(int V) { return kAhead / (8L * V) > 1 ? kAhead / (8L * V) : 1; }

// The chunks in order, each with its first pass (the class sums) and its
// second (squared deviations from the finished means); either visits the
// samples in order. With `overlap` (a chunk too large to wait in the L2
// cache), the second pass over a chunk runs in the same loop over the
// samples as the first pass over the next one: the next chunk's rows
// stream in from memory while the current one's are read again, and the
// two chunks' rows in flight make up about one chunk. In both passes the
// stretch some rows on is requested with each row: the hardware follows
// one stream, not n short stretches a row apart.
template <bool QUAD, int W>
VESK_INLINE void fit_chunks(const double* x, long xld, const int* y, int n, int p, int K, int V,
                            bool overlap, double* sums, double* mu, double* var,
                            const int* counts, double* means, double* vars)
{
    auto chunk = [&](int v0) {
        const int len = p - v0 < V ? p - v0 : V;
        return Chunk{v0, len, (len + W - 1) / W * W};
    };
    Chunk cur = chunk(0);
    for (long q = 0; q < K * cur.ld; ++q)
        mu[q] = 0.0;
    const long a0 = rows_ahead(cur.V);
    for (int i = 0; i < n; ++i) {
        if (i + a0 < n)
            prefetch_stretch(x + (i + a0) * xld + cur.v0, cur.V);
        add_row<W>(mu + (y[i] - 1) * cur.ld, x + i * xld + cur.v0, cur.V);
    }
    finish_means(cur, K, counts, mu, means);
    for (;;) {
        const bool more = cur.v0 + cur.V < p;
        const Chunk next = more ? chunk(cur.v0 + cur.V) : Chunk{p, 0, 0};
        for (long q = 0; q < K * next.ld; ++q)
            sums[q] = 0.0;
        for (long q = 0; q < (QUAD ? K : 1) * cur.ld; ++q)
            var[q] = 0.0;
        const long ac = rows_ahead(cur.V), an = more ? rows_ahead(next.V) : 0;
        // The first pass over the next chunk, for sample i.
        auto sum_row = [&](int i) {
            const double* row = x + i * xld;
            if (i + an < n)
                prefetch_stretch(row + an * xld + next.v0, next.V);
            add_row<W>(sums + (y[i] - 1) * next.ld, row + next.v0, next.V);
        };
        for (int i = 0; i < n; ++i) {
            if (more && overlap)
                sum_row(i);
            const long k = y[i] - 1;
            const double* row = x + i * xld;
            if (i + ac < n)
                prefetch_stretch(row + ac * xld + cur.v0, cur.V);
            add_squares<W>(var + (QUAD ? k * cur.ld : 0), row + cur.v0, mu + k * cur.ld, cur.V);
        }
        if (more && !overlap)
            for (int i = 0; i < n; ++i)
                sum_row(i);
        finish_vars<QUAD>(cur, n, K, counts, var, vars);
        if (!more)
            return;
        finish_means(next, K, counts, sums, means);
        double* t = mu;
        mu = sums;
        sums = t;
        cur = next;
    }
}

// The plain loops over the rows, straight into the outputs.
template <bool QUAD>
void plain_rows(const double* x, long xld, const int* y, int n, int p, int K, const int* counts,
                double* means, double* vars)
{
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < p; ++j) {
            double& s = means[(y[i] - 1) + static_cast<long>(j) * K];
            s = s + x[i * xld + j];
        }
    for (int j = 0; j < p; ++j)
        for (int k = 0; k < K; ++k)
            means[k + static_cast<long>(j) * K] =
                means[k + static_cast<long>(j) * K] / static_cast<double>(counts[k]);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < p; ++j) {
            const long q = (y[i] - 1) + static_cast<long>(j) * K;
            const double d = x[i * xld + j] - means[q];
            double& s = QUAD ? vars[q] : vars[j];
            s = s + d * d;
        }
    if (QUAD) {
        for (int j = 0; j < p; ++j)
            for (int k = 0; k < K; ++k)
                vars[k + static_cast<long>(j) * K] =
                    vars[k + static_cast<long>(j) * K] / static_cast<double>(counts[k] - 1);
    } else {
        for (int j = 0; j < p; ++j)
            vars[j] = vars[j] / static_cast<double>(n - K);
    }
}

template <bool QUAD>
struct FitRows {
    template <vesk_simd::Level LEVEL>
    static VESK_INLINE void run(const double* x, const int* y, int n, int p, int K,
                                const int* counts, double* means, double* vars)
    {
        constexpr int W = width<LEVEL>;
        const long xld = p;
        const int widest = K > 0 ? kAcc / K / W * W : 0;
        if (widest < W) {
            plain_rows<QUAD>(x, xld, y, n, p, K, counts, means, vars);
            return;
        }
        if (p < 1)
            return;
        double sums[kAcc], mu[kAcc], var[kAcc];
        long V = kResident / (8L * (n > 0 ? n : 1)) / W * W;
        if (V < kMinWidth)
            V = 8L * kMinWidth * n <= kMaxFootprint ? kMinWidth : widest;
        if (V > widest)
            V = widest;
        const bool overlap = 8L * V * n > kResident;
        fit_chunks<QUAD, W>(x, xld, y, n, p, K, static_cast<int>(V), overlap, sums, mu, var,
                            counts, means, vars);
    }
};

template <bool QUAD>
void fit_rows(int n, int p, int K, const double* x, const int* y, double* means, double* vars,
              int* counts)
{
    for (long q = 0; q < static_cast<long>(K) * p; ++q)
        means[q] = 0.0;
    for (long q = 0; q < (QUAD ? static_cast<long>(K) * p : p); ++q)
        vars[q] = 0.0;
    for (int k = 0; k < K; ++k)
        counts[k] = 0;
    for (int i = 0; i < n; ++i)
        counts[y[i] - 1] += 1;
    vesk_simd::dispatch<FitRows<QUAD>>(x, y, n, p, K, counts, means, vars);
}

}  // namespace

void dlda_rows(int n, int p, int K, const double* x, const int* y, double* means, double* vars,
               int* counts)
{
    fit_rows<false>(n, p, K, x, y, means, vars, counts);
}

void dqda_rows(int n, int p, int K, const double* x, const int* y, double* means, double* vars,
               int* counts)
{
    fit_rows<true>(n, p, K, x, y, means, vars, counts);
}
