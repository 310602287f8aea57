// Plain entry points of prediction. A negative dimension acts as zero.
#include "vesk_c.h"

#include "pred_dlda.h"
#include "pred_dqda.h"

namespace {

// Hands the host's column-major arrays to the diagonal linear or quadratic predictor, wrapped as
// matrices and vectors whose shapes come from dimensions clamped at zero.
inline int dim(const int* d) { return *d < 0 ? 0 : *d; }

}  // namespace

extern "C" {

void preddldawrap(const int* p, const int* K, const double* means, const double* vars,
                  const int* counts, const double* priors, const int* m, const double* x,
                  double* post)
{
    // Clamping comes before any shape is formed: with *m = -3, M is 0 and the output is a 0 x NK
    // matrix.
    const int P = dim(p), NK = dim(K), M = dim(m);
    // The casts are there because the wrappers take a non-const pointer; the const objects mark
    // these arrays as input.
    const TMatrix<double> mu(const_cast<double*>(means), NK, P);
    const TVector<double> s2(const_cast<double*>(vars), P);
    const TVector<int> n(const_cast<int*>(counts), NK);
    const TVector<double> pr(const_cast<double*>(priors), NK);
    const TMatrix<double> xs(const_cast<double*>(x), M, P);
    TMatrix<double> out(post, M, NK);
    pred_dlda(mu, s2, n, pr, xs, out);
}

void preddqdawrap(const int* p, const int* K, const double* means, const double* vars,
                  const int* counts, const double* priors, const int* m, const double* x,
                  double* post)
{
    const int P = dim(p), NK = dim(K), M = dim(m);
    const TMatrix<double> mu(const_cast<double*>(means), NK, P);
    // One variance per class and variable here, where the linear model has a single pooled vector
    // of P.
    const TMatrix<double> s2(const_cast<double*>(vars), NK, P);
    const TVector<int> n(const_cast<int*>(counts), NK);
    const TVector<double> pr(const_cast<double*>(priors), NK);
    const TMatrix<double> xs(const_cast<double*>(x), M, P);
    TMatrix<double> out(post, M, NK);
    pred_dqda(mu, s2, n, pr, xs, out);
}

}  // extern "C"
