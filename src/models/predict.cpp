// Scoring of new samples under both diagonal models.
//
// Each stored score starts at -2 ln(prior), adds one term per variable in
// the order v = 1..p, and is finally multiplied by -0.5. The loops run
// class, variable, sample so that the inner loop walks one column of the
// new samples and of the posteriors; every score still receives exactly its
// terms in variable order.
#include "pred_dlda.h"
#include "pred_dqda.h"
#include "softmax_rows.h"

#include <cmath>

namespace {

inline int nonneg(int d) { return d < 0 ? 0 : d; }

}  // namespace

void pred_dlda(TMatrix<double> const& means, TVector<double> const& vars, TVector<int> const& counts,
               TVector<double> const& priors, TMatrix<double> const& x, TMatrix<double>& post)
{
    const int K = nonneg(counts.length());
    const int m = nonneg(x.nrows());
    const int p = nonneg(x.ncols());

    for (int k = 1; k <= K; ++k) {
        const double c = -2.0 * std::log(priors(k));
        for (int j = 1; j <= m; ++j)
            post(j, k) = c;
        for (int v = 1; v <= p; ++v) {
            const double mu = means(k, v);
            const double s2 = vars(v);
            for (int j = 1; j <= m; ++j) {
                const double d = x(j, v) - mu;
                post(j, k) = post(j, k) + d * d / s2;
            }
        }
        for (int j = 1; j <= m; ++j)
            post(j, k) = -0.5 * post(j, k);
    }
    softmax_rows(post);
}

void pred_dqda(TMatrix<double> const& means, TMatrix<double> const& vars, TVector<int> const& counts,
               TVector<double> const& priors, TMatrix<double> const& x, TMatrix<double>& post)
{
    const int K = nonneg(counts.length());
    const int m = nonneg(x.nrows());
    const int p = nonneg(x.ncols());

    for (int k = 1; k <= K; ++k) {
        const double c = -2.0 * std::log(priors(k));
        for (int j = 1; j <= m; ++j)
            post(j, k) = c;
        for (int v = 1; v <= p; ++v) {
            const double mu = means(k, v);
            const double s2 = vars(k, v);
            const double ls = std::log(s2);
            for (int j = 1; j <= m; ++j) {
                const double d = x(j, v) - mu;
                const double term = ls + d * d / s2;
                post(j, k) = post(j, k) + term;
            }
        }
        for (int j = 1; j <= m; ++j)
            post(j, k) = -0.5 * post(j, k);
    }
    softmax_rows(post);
}
