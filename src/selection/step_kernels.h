// Candidate scans of one selection step (library private).
//
// The kernels return, for every candidate, the exact figures that the
// straightforward loops produce: the error count of a candidate is the
// number of samples whose first smallest trial score
// S(i, k) + value(i, v, k) is not at the sample's own class. The choice
// among the candidates (strict comparisons, first one wins) stays with the
// driver.
#ifndef VESK_STEP_KERNELS_H
#define VESK_STEP_KERNELS_H

#include "Robject.h"
#include "TVector.h"

namespace vesk_kernels {

// Work storage of one selection run: O(n + p + K) doubles and ints,
// allocated once by the driver, reused by every step; nothing is
// allocated per candidate.
// An owning array (released however the run ends).
template <class T>
struct Buffer {
    T* data;
    explicit Buffer(long count) : data(new T[count > 0 ? count : 1]) {}
    ~Buffer() { delete[] data; }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
};

class StepWork {
public:
    explicit StepWork(Robject& r);
    StepWork(const StepWork&) = delete;
    StepWork& operator=(const StepWork&) = delete;

    int n, p, K;
    Buffer<double> dstore;  // the double arrays below, one block
    Buffer<int> istore;     // the int arrays below, one block
    // Per sample: own class (as a double and as an int), the
    // leave-one-out factor c = n_y/(n_y - 1), c*c, n_y - 1, n_y - 2 and
    // its reciprocal.
    double* ylabd;
    int* ylab;
    double* cfac;
    double* c2;
    double* ny1;
    double* ny2;
    double* rny2;  // 1 / (n_y - 2)
    // c / (n_y - 1), c^2 (n_y - 2)/(n_y - 1), log((n_y - 1)/(n_y - 2)):
    // the per-class model's leave-one-out series (NaN for n_y <= 2).
    double* ceps;
    double* c2nu;
    double* kap;
    // Per sample, per step: largest |S(i, k)| (infinite when the scores
    // cannot be filtered), and the score at the sample's own class.
    double* smax;
    double* sy;
    double* smax2;   // 2^-48 smax
    double* smax2t;  // 2 (2^-49 smax + 2^-1000)
    // Per sample, per candidate: the leave-one-out quantity of the filter
    // and its extra error term.
    double* own;
    double* bextra;
    // Per candidate: error count; approximate deviance and its bound.
    int* errs;
    // The candidates of the current step, ascending.
    int* cand;
    int ncand;
    double* dapprox;
    double* dbound;
    // Per class, per candidate: mean, reciprocal variance, log variance.
    double* mk;
    double* rk;
    double* lk;
    // Per class, four copies each (whole vectors to load): mean,
    // reciprocal variance, log variance of the current candidate, and the
    // class number k.
    double* bk;
    // Splats of the candidate's pooled reciprocal variance, dfpool s and
    // 1 / dfloo.
    double* cst;
    // Trial scores of one group of four samples, K x 4.
    double* tk;
};

// Error count of every candidate (selection flag 0) into w.errs[v - 1].
void candidate_errors(Robject& r, const TMatrix<double>& S, const TVector<int>& selected,
                      StepWork& w);

// Exact deviance and error count of candidate v, the straightforward way.
void exact_deviance(Robject& r, const TMatrix<double>& S, int v, double* t, double& D, int& errs);

// Approximate deviance of every candidate into w.dapprox[v - 1], with a
// rigorous bound w.dbound[v - 1] on its distance from the exact deviance
// (infinite or NaN when nothing can be said).
void candidate_deviances(Robject& r, const TMatrix<double>& S, const TVector<int>& selected,
                         StepWork& w);

}  // namespace vesk_kernels

#endif
