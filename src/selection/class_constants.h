// Per-candidate class constants of the untabulated scans (library
// private): means, reciprocal variances and approximate log variances of
// each class, as scalars and as splats in StepWork::classes.
#ifndef VESK_CLASS_CONSTANTS_H
#define VESK_CLASS_CONSTANTS_H

#include "../simd/approx_math.h"
#include "filter_bound.h"
#include "step_work.h"

namespace vesk_kernels {

// kSplat copies of a into p.
VESK_INLINE void put_splat(double* p, double a)
{
    for (int l = 0; l < kSplat; ++l)
        p[l] = a;
}

// The candidate's columns of the data, the class means and the variances.
struct Columns {
    const double* x;
    const double* m;
    const double* s;
    Columns(const Robject& r, int v)
        : x(r.train.elem + static_cast<long>(v - 1) * r.train.nrows()),
          m(r.means.elem + static_cast<long>(v - 1) * r.means.nrows()),
          s(r.variances.elem + static_cast<long>(v - 1) * r.variances.nrows())
    {
    }
};

// Asks for samples [i0, i1) of a later candidate's column, a cache line at
// a time, kAhead candidates before they are read: a column that comes from
// memory arrives while the ones before it are scanned. The hardware's own
// prefetch follows one long column well, not the stretches of a chunk that
// lie a column apart, nor the first lines of each column.
const int kAhead = 2;
VESK_INLINE void prefetch_stretch(const double* x, int i0, int i1)
{
    const char* p = reinterpret_cast<const char*>(x + i0);
    const char* e = reinterpret_cast<const char*>(x + i1);
    for (; p < e; p += kLineBytes)
        __builtin_prefetch(p);
}

// Forms the constants of candidate v; lmax: the largest |log' s_k|.
// Returns false when a mean or variance lies outside the range that the
// bound covers (docs/kernels.md, "NaN and overflow"); the candidate is then
// evaluated exactly.
VESK_INLINE bool candidate_constants(Robject& r, int v, StepWork& w, double& lmax)
{
    const int K = w.K;
    bool ok = true;
    for (int k = 1; k <= K; ++k) {
        w.mk[k - 1] = r.means(k, v);
        put_splat(w.classes + kClassStride * (k - 1) + kMeanAt, w.mk[k - 1]);
        ok = ok && std::fabs(w.mk[k - 1]) <= kXmax;
    }
    lmax = 0.0;
    if (r.pooled) {
        const double s = r.variances(1, v);
        put_splat(w.cand_splats + kRpoolAt, 1.0 / s);
        put_splat(w.cand_splats + kDspoolAt, static_cast<double>(r.dfpool) * s);
        put_splat(w.cand_splats + kRdflooAt, 1.0 / static_cast<double>(r.dfloo));
        // Leave-one-out on no degrees of freedom (n = K + 1) leaves the
        // scaled scores undefined: evaluated exactly.
        return ok && in_range(s) && s > 0.0 && (!r.loo || r.dfloo > 0);
    }
    for (int k = 1; k <= K; ++k) {
        const double s = r.variances(k, v);
        ok = ok && in_range(s) && s > 0.0;
    }
    if (!ok)
        return false;
    // Reciprocals (true divisions) and approximate logarithms of four
    // classes at a time; the filter's bound allows for the logarithm's
    // error.
    for (int k0 = 0; k0 < K; k0 += 4) {
        vd sv = splat(1.0);
        for (int l = 0; l < 4 && k0 + l < K; ++l)
            sv[l] = r.variances(k0 + l + 1, v);
        const vd rv = splat(1.0) / sv;
        const vd lv = log_fine(sv);
        for (int l = 0; l < 4 && k0 + l < K; ++l) {
            const int k = k0 + l;
            w.rk[k] = rv[l];
            w.lk[k] = lv[l];
            put_splat(w.classes + kClassStride * k + kRvarAt, rv[l]);
            put_splat(w.classes + kClassStride * k + kLvarAt, lv[l]);
            const double a = std::fabs(lv[l]);
            lmax = a > lmax ? a : lmax;
        }
    }
    return true;
}

}  // namespace vesk_kernels

#endif
