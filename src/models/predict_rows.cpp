// Prediction from row-major new samples.
//
// W consecutive rows hold W samples' values of every variable, each row a
// stream of its own, which the hardware prefetcher follows. A group of W
// samples is scored with one vector per class holding their W scores:
// W x W blocks (the group's values of W variables) are transposed in
// registers so that a vector holds one variable's values of the W samples,
// and each class's vector receives the variables' terms in order. The
// group's K scores then stay in the L1 cache until they are normalised,
// lane by lane as softmax_rows does. The variables go in chunks whose
// model entries stay in the cache while all groups pass (under the
// quadratic model with their log variances, formed once), the scores
// waiting in the posterior matrix between chunks. Variables reach every score in order, each term formed as in the
// column-major path, so the results are those of that path bit for bit.
//
// More classes than the group's buffer holds take the column-major kernel
// instead, on blocks of rows transposed tile by tile into a buffer.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "predict_rows.h"

#include "predict_blocks.h"

#include "../simd/dispatch.h"

namespace {

using namespace vesk_lanes;
using vesk_score::Model;
using vesk_score::PendingExp;

// Samples per block of the tiled kernel: the rows of a tile lie a whole
// row length apart, and fewer of them at a time read better.
const int kTileRows = 256;
// Doubles of the tile buffer: a block's rows times at least eight
// variables.
const int kTile = 4096;
static_assert(kTile >= 8 * kTileRows, "a tile holds eight variables of a block");

// dst[c * dld + r] = src[r * sld + c] for r < rows, c < cols.
template <int W>
VESK_INLINE void transpose_tile(const double* src, long sld, int rows, int cols, double* dst,
                                long dld)
{
    int r = 0;
    for (; r + W <= rows; r += W) {
        int c = 0;
        for (; c + W <= cols; c += W) {
            vec<W> t[W];
            for (int l = 0; l < W; ++l)
                t[l] = load<W>(src + (r + l) * sld + c);
            transpose(t);
            for (int l = 0; l < W; ++l)
                store<W>(dst + (c + l) * dld + r, t[l]);
        }
        for (; c < cols; ++c)
            for (int l = 0; l < W; ++l)
                dst[c * dld + r + l] = src[(r + l) * sld + c];
    }
    for (; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            dst[c * dld + r] = src[r * sld + c];
}

// Row-major new samples: variable v of sample j at x[j * xld + v].
struct RowSource {
    static const int kRows = kTileRows;
    const double* x;
    long xld;
    double* buf;

    template <bool QUAD, int W>
    VESK_INLINE void add(const Model& md, const double* lg, int c0, int c1, int j0, int len,
                         double* out, long ld, PendingExp* pend, int quota)
    {
        const long bld = (len + W - 1) / W * W;
        const int width = static_cast<int>(kTile / bld) / W * W;
        for (int t0 = c0; t0 < c1; t0 += width) {
            const int t1 = c1 - t0 < width ? c1 : t0 + width;
            transpose_tile<W>(x + j0 * xld + t0, xld, len, t1 - t0, buf, bld);
            // The next tile's stretches of the same rows are requested
            // while this one is scored, spread over its class passes (all
            // at once, they would hold up the reads of this tile).
            const int t2 = c1 - t1 < width ? c1 : t1 + width;
            vesk_score::Ahead next(x + j0 * xld + t1, xld, t2 - t1, len);
            vesk_score::add_terms<QUAD, W>(md, lg ? lg + static_cast<long>(t0 - c0) * md.K : nullptr,
                                           buf, bld, t0, t1, out, ld, len, &next, pend, quota);
        }
    }
};

// Classes whose scores a group holds (doubles: kGroupClasses * W).
const int kGroupClasses = 512;
// (class, variable) entries of a chunk of variables: the chunk's means,
// variances and log variances (about 96 KB) stay in the cache while every
// group passes, instead of streaming in again for each group.
const int kChunkEntries = 4096;
static_assert(kChunkEntries >= kGroupClasses, "a chunk holds a variable");

// Adds the term of variable v (its W values in xv) to the K score vectors
// of a group.
template <bool QUAD, int W>
VESK_INLINE void add_variable(const Model& md, const double* lg, int v, const vec<W>& xv,
                              double* acc)
{
    const double* mu = md.means + v * md.mld;
    const double* s2 = md.vars + (QUAD ? v * md.vld : v);
    for (int k = 0; k < md.K; ++k) {
        const vec<W> d = xv - splat<W>(mu[k]);
        if (QUAD) {
            const double ls = lg ? lg[k] : std::log(s2[k]);
            const vec<W> term = splat<W>(ls) + d * d / splat<W>(s2[k]);
            store<W>(acc + k * W, load<W>(acc + k * W) + term);
        } else {
            store<W>(acc + k * W, load<W>(acc + k * W) + d * d / splat<W>(s2[0]));
        }
    }
}

// Variables c0 .. c1 - 1 of the group whose rows start at row[0 .. W - 1].
// With each W x W block, the same stretch of the next group's rows (at
// `next` doubles on) is requested: the work between two blocks is too
// short for the rows' streams to arrive in time on their own.
template <bool QUAD, int W>
VESK_INLINE void add_variables(const Model& md, const double* lg, const double* const* row,
                               long next, int c0, int c1, double* acc)
{
    int v = c0;
    for (; v + W <= c1; v += W) {
        vec<W> t[W];
        for (int l = 0; l < W; ++l) {
            __builtin_prefetch(row[l] + next + v, 0, 3);
            __builtin_prefetch(row[l] + next + v + W - 1, 0, 3);
            t[l] = load<W>(row[l] + v);
        }
        transpose(t);
        for (int u = 0; u < W; ++u)
            add_variable<QUAD, W>(md, lg ? lg + static_cast<long>(v + u - c0) * md.K : nullptr,
                                  v + u, t[u], acc);
    }
    for (; v < c1; ++v) {
        vec<W> xv;
        for (int l = 0; l < W; ++l)
            xv[l] = row[l][v];
        add_variable<QUAD, W>(md, lg ? lg + static_cast<long>(v - c0) * md.K : nullptr, v, xv,
                              acc);
    }
}

// The group's scores, multiplied by -0.5, normalised lane by lane.
template <int W>
VESK_INLINE void normalise_group(double* acc, int K)
{
    const vec<W> h = splat<W>(-0.5);
    vec<W> mx = h * load<W>(acc);
    store<W>(acc, mx);
    for (int k = 1; k < K; ++k) {
        const vec<W> a = h * load<W>(acc + k * W);
        store<W>(acc + k * W, a);
        mx = a > mx ? a : mx;
    }
    for (int k = 0; k < K; ++k)
        store<W>(acc + k * W, load<W>(acc + k * W) - mx);
    for (int q = 0; q < K * W; ++q) {
        const double a = acc[q];
        acc[q] = a == 0.0 ? 1.0 : std::exp(a);
    }
    vec<W> total = splat<W>(0.0);
    for (int k = 0; k < K; ++k)
        total = total + load<W>(acc + k * W);
    for (int k = 0; k < K; ++k)
        store<W>(acc + k * W, load<W>(acc + k * W) / total);
}

// Row-major new samples, W at a time; K <= kGroupClasses.
template <bool QUAD, int W>
VESK_INLINE void predict_groups(const Model& md, const double* x, double* post, int m)
{
    const int K = md.K, p = md.p;
    if (m < 1 || K < 1)
        return;
    alignas(64) double acc[kGroupClasses * W];
    double logs[QUAD ? kChunkEntries : 1];
    const int chunk = kChunkEntries / K;
    int c0 = 0;
    do {
        const int c1 = p - c0 < chunk ? p : c0 + chunk;
        if (QUAD)
            for (int v = c0; v < c1; ++v)
                for (int k = 0; k < K; ++k)
                    logs[(v - c0) * K + k] = std::log(md.vars[k + v * md.vld]);
        for (int j0 = 0; j0 < m; j0 += W) {
            // A last group of fewer rows repeats its last one in the
            // lanes beyond; those lanes are not stored.
            const int r = m - j0 < W ? m - j0 : W;
            const double* row[W];
            for (int l = 0; l < W; ++l)
                row[l] = x + static_cast<long>(j0 + (l < r ? l : r - 1)) * p;
            for (int k = 0; k < K; ++k)
                for (int l = 0; l < W; ++l)
                    acc[k * W + l] = c0 == 0 ? -2.0 * std::log(md.priors[k])
                                             : post[j0 + (l < r ? l : r - 1) + static_cast<long>(k) * m];
            const long next = j0 + 2 * W <= m ? static_cast<long>(W) * p : 0;
            add_variables<QUAD, W>(md, QUAD ? logs : nullptr, row, next, c0, c1, acc);
            if (c1 == p)
                normalise_group<W>(acc, K);
            for (int k = 0; k < K; ++k)
                for (int l = 0; l < r; ++l)
                    post[j0 + l + static_cast<long>(k) * m] = acc[k * W + l];
        }
        c0 = c1;
    } while (c0 < p);
}

template <bool QUAD>
struct ScoreRows {
    template <vesk_simd::Level LEVEL>
    static VESK_INLINE void run(const Model& md, const double* x, double* post, int m)
    {
        constexpr int W = width<LEVEL>;
        if (md.K <= kGroupClasses) {
            predict_groups<QUAD, W>(md, x, post, m);
            return;
        }
        alignas(64) double buf[kTile];
        RowSource src{x, static_cast<long>(md.p), buf};
        vesk_score::predict_blocks<QUAD, W>(md, src, post, static_cast<long>(m), m, true);
    }
};

inline int nonneg(int d) { return d < 0 ? 0 : d; }

template <bool QUAD>
void predict_rows(int p, int K, const double* means, const double* vars, const double* priors,
                  int m, const double* x, double* post)
{
    p = nonneg(p);
    K = nonneg(K);
    m = nonneg(m);
    const Model md{means, K, vars, QUAD ? K : 1, priors, K, p};
    vesk_simd::dispatch<ScoreRows<QUAD>>(md, x, post, m);
}

}  // namespace

void pred_dlda_rows(int p, int K, const double* means, const double* vars, const double* priors,
                    int m, const double* x, double* post)
{
    predict_rows<false>(p, K, means, vars, priors, m, x, post);
}

void pred_dqda_rows(int p, int K, const double* means, const double* vars, const double* priors,
                    int m, const double* x, double* post)
{
    predict_rows<true>(p, K, means, vars, priors, m, x, post);
}
