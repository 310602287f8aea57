// Plain entry points of the stateless step pieces. As for the run, no C++
// exception may cross into the host: a scan that runs out of memory
// reports it in the host's arrays (every error count -3, every deviance
// NaN), having released what it allocated.
#include "vesk_c.h"

#include "scan.h"

#include <limits>

extern "C" {

void veskscanwrap(const int* n, const int* p, const int* K, const double* x, const int* y,
                  const double* means, const double* vars, const int* counts, const double* S,
                  const int* skip, const int* pooled, const int* deviance, const int* loo,
                  int* errors, double* deviances)
{
    const int N = *n, P = *p, NK = *K;
    try {
        const TMatrix<double> train(const_cast<double*>(x), N, P);
        const TVector<int> labels(const_cast<int*>(y), N);
        const TMatrix<double> mu(const_cast<double*>(means), NK, P);
        const TMatrix<double> s2(const_cast<double*>(vars), *pooled != 0 ? 1 : NK, P);
        const TVector<int> cnt(const_cast<int*>(counts), NK);
        const TMatrix<double> scores(const_cast<double*>(S), N, NK);
        const TVector<int> sk(const_cast<int*>(skip), P);
        TVector<int> err(errors, P);
        TVector<double> dev(deviances, P);
        vesk_scan(train, labels, mu, s2, cnt, scores, sk, *deviance != 0, *loo != 0, err, dev);
    } catch (...) {
        for (int j = 0; j < P; ++j) {
            errors[j] = -3;
            deviances[j] = std::numeric_limits<double>::quiet_NaN();
        }
    }
}

void veskabsorbwrap(const int* n, const int* p, const int* K, const double* x, const int* y,
                    const double* means, const double* vars, const int* counts,
                    const int* pooled, const int* loo, const int* v, double* S)
{
    const int N = *n, P = *p, NK = *K;
    const TMatrix<double> train(const_cast<double*>(x), N, P);
    const TVector<int> labels(const_cast<int*>(y), N);
    const TMatrix<double> mu(const_cast<double*>(means), NK, P);
    const TMatrix<double> s2(const_cast<double*>(vars), *pooled != 0 ? 1 : NK, P);
    const TVector<int> cnt(const_cast<int*>(counts), NK);
    TMatrix<double> scores(S, N, NK);
    vesk_absorb(train, labels, mu, s2, cnt, *loo != 0, *v, scores);
}

}  // extern "C"
