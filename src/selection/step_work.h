// Work storage of one selection run (library private): O(n + p + K)
// doubles and ints, allocated once by the driver and reused by every
// step; nothing is allocated per candidate. The layout comes from one
// list of named parts and their lengths (StepWork::parts), which both
// sizes and carves the two blocks, each part from a cache line.
#ifndef VESK_STEP_WORK_H
#define VESK_STEP_WORK_H

#include "Robject.h"
#include "TVector.h"

#include <cstdint>

namespace vesk_kernels {

// Lanes that the deviance scans evaluate side by side: four vectors of
// four lanes, or two of eight.
const int kSideBySide = 16;

// One class's splats in StepWork::classes: whole vectors to load, as
// many copies as the widest vector has lanes (a narrower one loads the
// first of them).
const int kSplat = 8;
const int kMeanAt = 0;                 // the candidate's class mean
const int kRvarAt = kSplat;            // its reciprocal variance
const int kLvarAt = 2 * kSplat;        // its approximate log variance
const int kLabelAt = 3 * kSplat;       // the class number k + 1
const int kClassStride = 4 * kSplat;   // doubles per class

// The candidate's splats in StepWork::cand_splats.
const int kRpoolAt = 0;             // pooled reciprocal variance 1 / s
const int kDspoolAt = kSplat;       // dfpool s
const int kRdflooAt = 2 * kSplat;   // 1 / dfloo
const int kCandSplats = 3 * kSplat;

// Every part of StepWork starts on a cache line: a vector load of a
// part's elements 4j .. 4j + 3 then never straddles two lines.
const long kLineBytes = 64;

// An owning array whose data start on a cache line (released however the
// run ends).
template <class T>
struct Buffer {
    T* data = nullptr;
    Buffer() = default;
    ~Buffer() { delete[] raw; }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    void allocate(long count)
    {
        raw = new T[(count > 0 ? count : 1) + kLineBytes / sizeof(T)];
        const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(raw);
        data = reinterpret_cast<T*>((a + kLineBytes - 1) & ~static_cast<std::uintptr_t>(kLineBytes - 1));
    }

private:
    T* raw = nullptr;
};

class StepWork {
public:
    explicit StepWork(Robject& r);
    StepWork(const StepWork&) = delete;
    StepWork& operator=(const StepWork&) = delete;

    int n, p, K;
    // Per sample: own class (as a double and as an int), the
    // leave-one-out factor c = n_y/(n_y - 1), c*c, n_y - 1 and
    // 1 / (n_y - 2).
    double* ylabd;
    int* ylab;
    double* cfac;
    double* c2;
    double* ny1;
    double* rny2;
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
    // The candidates of the current step, ascending (1-based variables),
    // and per candidate: error count; approximate deviance and its bound.
    int* cand;
    int ncand;
    int* errs;
    double* dapprox;
    double* dbound;
    // Per class, of the current candidate: mean, reciprocal variance, log
    // variance; and the same as splats (kMeanAt ...).
    double* mk;
    double* rk;
    double* lk;
    double* classes;
    double* cand_splats;
    // Trial scores of kSideBySide lanes, K x kSideBySide.
    double* tgroups;
    // One sample's K scores (padded to whole vectors with +inf).
    double* srow;
    // One sample's K exact trial scores.
    double* trial;

    const double* mean_splat(int k) const { return classes + kClassStride * k + kMeanAt; }
    const double* rvar_splat(int k) const { return classes + kClassStride * k + kRvarAt; }
    const double* lvar_splat(int k) const { return classes + kClassStride * k + kLvarAt; }
    const double* label_splat(int k) const { return classes + kClassStride * k + kLabelAt; }

private:
    Buffer<double> dstore;
    Buffer<int> istore;
    template <class Visit>
    void parts(Visit&& part);
};

// The candidates of a step: every v with selected(v) == 0, into w.cand.
void collect_candidates(const TVector<int>& selected, StepWork& w);

// The step's score bounds of the filters into w.smax .. w.smax2t, and
// each sample's score at its own class into w.sy. Largest |S(i, k)| of
// each sample; infinite when some score is not finite or beyond 2^1000,
// so that the filter refuses the sample.
void score_bounds(const TMatrix<double>& S, StepWork& w);

}  // namespace vesk_kernels

#endif
