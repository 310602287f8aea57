// Prediction from row-major new samples.
//
// The scoring kernels run W samples side by side and want each variable's
// values of a block of samples next to each other. A row-major block
// holds them a row length apart, so each block is transposed tile by tile
// (its rows times a few variables, W x W at a time) into a buffer on the
// stack that stays in the L1 cache, and the tile's variables are scored
// from there. Variables still reach every score in order, so the results
// are those of the column-major path (predict_blocks.h), bit for bit.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "predict_rows.h"

#include "predict_blocks.h"

#include "../simd/dispatch.h"

namespace {

using namespace vesk_lanes;
using vesk_score::Model;
using vesk_score::PendingExp;

// Doubles of the tile buffer: a block's rows times at least eight
// variables.
const int kTile = 4096;
static_assert(kTile >= 8 * vesk_score::kBlock, "a tile holds eight variables of a block");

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
    // Half the column-major block: the rows of a tile lie a whole row
    // length apart, and fewer of them at a time read better.
    static const int kRows = vesk_score::kBlock / 2;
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

template <bool QUAD>
struct ScoreRows {
    template <vesk_simd::Level LEVEL>
    static VESK_INLINE void run(const Model& md, const double* x, double* post, int m)
    {
        constexpr int W = width<LEVEL>;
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
