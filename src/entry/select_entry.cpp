// Plain entry points of forward selection.
//
// A C++ exception must not cross into the host (it would terminate the
// host process), so the wrappers catch everything at the boundary and
// report failure in the host's arrays: every selection flag 0, NaN in slot
// 1 of both records (and 0 in the path). The run has already released what
// it owned while the exception unwound.
#include "vesk_c.h"

#include "vesk.h"

#include <climits>
#include <limits>

namespace {

// Record length: |c|, or 1 for c = 0 and for INT_MIN.
int record_length(int c)
{
    if (c == 0 || c == INT_MIN)
        return 1;
    return c < 0 ? -c : c;
}

void run_selection(const int* n, const int* p, const int* K, const double* x, const int* y,
            const double* means, const double* vars, const int* counts, const double* priors,
            const int* forced, const int* excluded, int* selected, const int* pooled,
            const int* deviance, const int* tabulate, const int* loo, const int* steps,
            double* errors, double* deviances, int* path)
{
    const int N = *n, P = *p, NK = *K, c = *steps;
    const int G = record_length(c);
    try {
        const TMatrix<double> train(const_cast<double*>(x), N, P);
        const TVector<int> labels(const_cast<int*>(y), N);
        const TMatrix<double> mu(const_cast<double*>(means), NK, P);
        const TMatrix<double> s2(const_cast<double*>(vars), *pooled != 0 ? 1 : NK, P);
        const TVector<int> cnt(const_cast<int*>(counts), NK);
        const TVector<double> pr(const_cast<double*>(priors), NK);
        const TVector<int> in(const_cast<int*>(forced), P);
        const TVector<int> out(const_cast<int*>(excluded), P);
        TVector<int> sel(selected, P);
        TVector<double> err(errors, G);
        TVector<double> dev(deviances, G);
        if (path) {
            TVector<int> vp(path, G);
            vesk_path(train, labels, mu, s2, cnt, pr, sel, in, out, *deviance != 0,
                      *tabulate != 0, *loo != 0, c, err, dev, vp);
        } else {
            vesk(train, labels, mu, s2, cnt, pr, sel, in, out, *deviance != 0, *tabulate != 0,
                 *loo != 0, c, err, dev);
        }
    } catch (...) {
        for (int v = 0; v < P; ++v)
            selected[v] = 0;
        errors[0] = std::numeric_limits<double>::quiet_NaN();
        deviances[0] = std::numeric_limits<double>::quiet_NaN();
        if (path)
            for (int j = 0; j < G; ++j)
                path[j] = 0;
    }
}

}  // namespace

extern "C" {

void veskwrap(const int* n, const int* p, const int* K, const double* x, const int* y,
              const double* means, const double* vars, const int* counts, const double* priors,
              const int* forced, const int* excluded, int* selected, const int* pooled,
              const int* deviance, const int* tabulate, const int* loo, const int* steps,
              double* errors, double* deviances)
{
    run_selection(n, p, K, x, y, means, vars, counts, priors, forced, excluded, selected, pooled,
           deviance, tabulate, loo, steps, errors, deviances, nullptr);
}

void veskpathwrap(const int* n, const int* p, const int* K, const double* x, const int* y,
                  const double* means, const double* vars, const int* counts,
                  const double* priors, const int* forced, const int* excluded, int* selected,
                  const int* pooled, const int* deviance, const int* tabulate, const int* loo,
                  const int* steps, double* errors, double* deviances, int* path)
{
    run_selection(n, p, K, x, y, means, vars, counts, priors, forced, excluded, selected, pooled,
           deviance, tabulate, loo, steps, errors, deviances, path);
}

}  // extern "C"
