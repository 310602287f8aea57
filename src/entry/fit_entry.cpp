// Plain entry points of the fitting functions: wrap the host's arrays in
// borrowing containers and fit in place.
#include "vesk_c.h"

#include "dlda.h"
#include "dqda.h"

extern "C" {

void dldawrap(const int* n, const int* p, const int* K, const double* x, const int* y,
              double* means, double* vars, int* counts)
{
    const int N = *n, P = *p, NK = *K;
    // The typed layer takes inputs by const reference; the borrowing
    // constructor needs a non-const pointer but never writes through it.
    const TMatrix<double> train(const_cast<double*>(x), N, P);
    const TVector<int> labels(const_cast<int*>(y), N);
    TMatrix<double> m(means, NK, P);
    TVector<double> v(vars, P);
    TVector<int> c(counts, NK);
    dlda(train, labels, m, v, c);
}

void dqdawrap(const int* n, const int* p, const int* K, const double* x, const int* y,
              double* means, double* vars, int* counts)
{
    const int N = *n, P = *p, NK = *K;
    const TMatrix<double> train(const_cast<double*>(x), N, P);
    const TVector<int> labels(const_cast<int*>(y), N);
    TMatrix<double> m(means, NK, P);
    TMatrix<double> v(vars, NK, P);
    TVector<int> c(counts, NK);
    dqda(train, labels, m, v, c);
}

}  // extern "C"
