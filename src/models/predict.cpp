// Scoring of new samples under both diagonal models, column-major input.
//
// The loops run over chunks of variables, blocks of samples, then
// variable, class and sample (predict_blocks.h), so that the inner loop
// walks a stretch of one column of the new samples and of the posteriors,
// all of which stay in the cache while the variables pass; every score
// still receives exactly its terms in variable order, each formed as
// d * d / variance (a true division). The inner loop runs W samples side
// by side: four with AVX2 or the baseline ISA, eight with AVX-512, with the
// same IEEE operations in each lane and so the same results.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "pred_dlda.h"
#include "pred_dqda.h"
#include "softmax_rows.h"

#include "predict_blocks.h"

#include "../simd/dispatch.h"

namespace {

using vesk_score::ColumnSource;
using vesk_score::Model;

inline int nonneg(int d) { return d < 0 ? 0 : d; }

template <bool QUAD>
struct Score {
    template <vesk_simd::Level LEVEL>
    static VESK_INLINE void run(const Model& md, const double* x, long xld, double* post,
                                long ld, int m, bool normalise)
    {
        ColumnSource src{x, xld, m};
        vesk_score::predict_blocks<QUAD, vesk_lanes::width<LEVEL>>(md, src, post, ld, m,
                                                                   normalise);
    }
};

// The posterior matrix is normalised block by block when it is exactly
// m x K, else (as softmax_rows runs over its own rows and columns) at the
// end.
template <bool QUAD>
void predict(const Model& md, TMatrix<double> const& x, TMatrix<double>& post)
{
    const int m = nonneg(x.nrows());
    const bool exact = post.nrows() == m && post.ncols() == md.K;
    vesk_simd::dispatch<Score<QUAD>>(md, x.elem, static_cast<long>(x.nrows()), post.elem,
                                     static_cast<long>(post.nrows()), m, exact);
    if (!exact)
        softmax_rows(post);
}

}  // namespace

void pred_dlda(TMatrix<double> const& means, TVector<double> const& vars, TVector<int> const& counts,
               TVector<double> const& priors, TMatrix<double> const& x, TMatrix<double>& post)
{
    const Model md{means.elem, means.nrows(), vars.elem, 1, priors.elem, nonneg(counts.length()),
                   nonneg(x.ncols())};
    predict<false>(md, x, post);
}

void pred_dqda(TMatrix<double> const& means, TMatrix<double> const& vars, TVector<int> const& counts,
               TVector<double> const& priors, TMatrix<double> const& x, TMatrix<double>& post)
{
    const Model md{means.elem, means.nrows(), vars.elem, vars.nrows(), priors.elem,
                   nonneg(counts.length()), nonneg(x.ncols())};
    predict<true>(md, x, post);
}
