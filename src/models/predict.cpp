// Scoring of new samples under both diagonal models.
//
// Each stored score starts at -2 ln(prior), adds one term per variable in
// the order v = 1..p, and is finally multiplied by -0.5. The loops run
// over blocks of new samples, then variable, class and sample, so that the
// inner loop walks a stretch of one column of the new samples and of the
// posteriors, all of which stay in the cache while the variables pass;
// every score still receives exactly its terms in variable order, each
// formed as d * d / variance (a true division). The inner loop is
// vectorised; with AVX2 present a wider copy of the same loops runs, with
// the same IEEE operations and so the same results.
#include "pred_dlda.h"
#include "pred_dqda.h"
#include "softmax_rows.h"

#include "../simd/dispatch.h"

#include <cmath>

namespace {

inline int nonneg(int d) { return d < 0 ? 0 : d; }

// Samples per block: the block of all K score columns stays in the cache
// while the variables pass over it.
const int kBlock = 512;

// quad: variances are K x p (vrows = K), else a p-vector (vrows = 1).
template <bool QUAD>
inline __attribute__((always_inline)) void score(const double* means, int mrows,
                                                 const double* vars, int vrows,
                                                 const double* priors, const double* x, int xrows,
                                                 double* post, int prows, int K, int m, int p)
{
    for (int j0 = 0; j0 < m; j0 += kBlock) {
        const int len = m - j0 < kBlock ? m - j0 : kBlock;
        for (int k = 0; k < K; ++k) {
            const double c = -2.0 * std::log(priors[k]);
            double* __restrict out = post + static_cast<long>(k) * prows + j0;
            for (int j = 0; j < len; ++j)
                out[j] = c;
        }
        for (int v = 0; v < p; ++v) {
            const double* __restrict xc = x + static_cast<long>(v) * xrows + j0;
            for (int k = 0; k < K; ++k) {
                double* __restrict out = post + static_cast<long>(k) * prows + j0;
                const double mu = means[k + static_cast<long>(v) * mrows];
                const double s2 = QUAD ? vars[k + static_cast<long>(v) * vrows] : vars[v];
                if (QUAD) {
                    const double ls = std::log(s2);
                    for (int j = 0; j < len; ++j) {
                        const double d = xc[j] - mu;
                        const double term = ls + d * d / s2;
                        out[j] = out[j] + term;
                    }
                } else {
                    for (int j = 0; j < len; ++j) {
                        const double d = xc[j] - mu;
                        out[j] = out[j] + d * d / s2;
                    }
                }
            }
        }
        for (int k = 0; k < K; ++k) {
            double* __restrict out = post + static_cast<long>(k) * prows + j0;
            for (int j = 0; j < len; ++j)
                out[j] = -0.5 * out[j];
        }
    }
}

template <bool QUAD>
struct Score {
    template <vesk_simd::Level LEVEL>
    static inline __attribute__((always_inline)) void run(const double* means, int mrows, const double* vars, int vrows,
                                const double* priors, const double* x, int xrows, double* post,
                                int prows, int K, int m, int p)
    {
        score<QUAD>(means, mrows, vars, vrows, priors, x, xrows, post, prows, K, m, p);
    }
};

}  // namespace

void pred_dlda(TMatrix<double> const& means, TVector<double> const& vars, TVector<int> const& counts,
               TVector<double> const& priors, TMatrix<double> const& x, TMatrix<double>& post)
{
    const int K = nonneg(counts.length());
    const int m = nonneg(x.nrows());
    const int p = nonneg(x.ncols());
    vesk_simd::dispatch<Score<false>>(means.elem, means.nrows(), vars.elem, 1, priors.elem, x.elem, x.nrows(),
                          post.elem, post.nrows(), K, m, p);
    softmax_rows(post);
}

void pred_dqda(TMatrix<double> const& means, TMatrix<double> const& vars, TVector<int> const& counts,
               TVector<double> const& priors, TMatrix<double> const& x, TMatrix<double>& post)
{
    const int K = nonneg(counts.length());
    const int m = nonneg(x.nrows());
    const int p = nonneg(x.ncols());
    vesk_simd::dispatch<Score<true>>(means.elem, means.nrows(), vars.elem, vars.nrows(), priors.elem, x.elem,
                         x.nrows(), post.elem, post.nrows(), K, m, p);
    softmax_rows(post);
}
