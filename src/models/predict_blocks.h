// Loop order of prediction (library private): posteriors formed block by
// block of new samples.
//
// The variables are taken in chunks, in order; under the quadratic model a
// chunk's log variances are formed once into a buffer on the stack, so
// each ln(variance) is computed once per call rather than once per block.
// Within a chunk the samples go in blocks (of the source's kRows), whose K
// score columns stay in the cache while the chunk's variables pass. A source supplies
// the block's values of the chunk's variables, one column per variable:
// straight from column-major new samples, or transposed tile by tile from
// row-major ones.
//
// After the last chunk each block is multiplied by -0.5 and, when the
// posterior matrix is exactly m x K, normalised while still in the cache
// (softmax_rows works row by row, so the rows of one block depend on no
// other). The exponentials of a block run spread over the scoring of the
// next one, a few after each class pass, where they partly overlap the
// divisions still in flight (at 100,000 x 100, K = 10, 3-4 % faster than
// all of them at the end); the block's totals and divisions follow once
// they are all done.
#ifndef VESK_PREDICT_BLOCKS_H
#define VESK_PREDICT_BLOCKS_H

#include "score_terms.h"
#include "softmax_block.h"

namespace vesk_score {

const int kBlock = 512;
// Log variances held per chunk (doubles on the stack).
const int kLogs = 4096;
// Variables between the one scored and the one prefetched.
const int kLead = 2;

// Scores (and, with `normalise`, posteriors) of samples 0 .. m - 1 into
// post, column k at post + k * ld.
template <bool QUAD, int W, class Source>
VESK_INLINE void predict_blocks(const Model& md, Source& src, double* post, long ld, int m,
                                bool normalise)
{
    const int K = md.K, p = md.p;
    if (m < 1 || K < 1)
        return;
    double logs[QUAD ? kLogs : 1];
    const bool held = QUAD && K <= kLogs;
    const int chunk = held ? kLogs / K : (p > 0 ? p : 1);
    PendingExp pend;  // the previous block's exponentials
    int c0 = 0;
    do {
        const int c1 = p - c0 < chunk ? p : c0 + chunk;
        const bool last = c1 == p;
        if (held)
            for (int v = c0; v < c1; ++v)
                for (int k = 0; k < K; ++k)
                    logs[(v - c0) * K + k] = std::log(md.vars[k + v * md.vld]);
        for (int j0 = 0; j0 < m; j0 += Source::kRows) {
            const int len = m - j0 < Source::kRows ? m - j0 : Source::kRows;
            double* out = post + j0;
            if (c0 == 0)
                seed<W>(md, out, ld, len);
            // Spread over the block's K * (c1 - c0) class passes.
            const long passes = static_cast<long>(K) * (c1 - c0);
            const long left = pend.done() ? 0 : static_cast<long>(pend.c) * pend.len;
            const int quota = passes > 0 ? static_cast<int>((left + passes - 1) / passes) : 0;
            src.template add<QUAD, W>(md, held ? logs : nullptr, c0, c1, j0, len, out, ld,
                                      quota > 0 ? &pend : nullptr, quota);
            if (!last)
                continue;
            if (!normalise) {
                halve<W>(out, ld, K, len);
                continue;
            }
            if (pend.s) {
                pend.finish();
                divide_by_totals<W>(pend.s, ld, K, pend.len);
            }
            shift_by_max<W>(out, ld, K, len, true);
            pend = PendingExp{out, ld, K, len, 0, 0};
        }
        c0 = c1;
    } while (c0 < p);
    if (pend.s) {
        pend.finish();
        divide_by_totals<W>(pend.s, ld, K, pend.len);
    }
}

// Column-major new samples: variable v of sample j at x[j + v * xld].
struct ColumnSource {
    static const int kRows = kBlock;
    const double* x;
    long xld;
    int m;

    template <bool QUAD, int W>
    VESK_INLINE void add(const Model& md, const double* lg, int c0, int c1, int j0, int len,
                         double* out, long ld, PendingExp* pend, int quota)
    {
        // The block's values kLead variables ahead are prefetched: with many
        // variables the columns are too many streams for the hardware
        // prefetcher.
        const int skip = c1 - c0 < kLead ? c1 - c0 : kLead;
        Ahead next(x + (c0 + skip) * xld + j0, xld, len, c1 - c0 - skip);
        add_terms<QUAD, W>(md, lg, x + c0 * xld + j0, xld, c0, c1, out, ld, len, &next, pend,
                           quota);
    }
};

}  // namespace vesk_score

#endif
