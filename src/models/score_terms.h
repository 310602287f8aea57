// The class scores of a block of new samples (library private).
//
// A score starts at -2 ln(prior), adds the term of each variable in the
// order v = 1..p and ends multiplied by -0.5. A term is d * d / variance
// with d = x - mean (a true division), under the quadratic model added to
// ln(variance) first. The kernels below run W samples side by side, one
// lane per sample, so each lane performs exactly that sequence.
#ifndef VESK_SCORE_TERMS_H
#define VESK_SCORE_TERMS_H

#include "model_lanes.h"
#include "softmax_block.h"

#include <cmath>

namespace vesk_score {

// A fitted model as prediction reads it: mean (k, v) at means[k + v * mld];
// variance (k, v) at vars[k + v * vld] under the quadratic model, v at
// vars[v] under the linear one (0-based indices).
struct Model {
    const double* means;
    long mld;
    const double* vars;
    long vld;
    const double* priors;
    int K, p;
};

// Column k of a block of scores lies at out + k * ld.
template <int W>
VESK_INLINE void seed(const Model& md, double* out, long ld, int len)
{
    using namespace vesk_lanes;
    for (int k = 0; k < md.K; ++k) {
        const double c = -2.0 * std::log(md.priors[k]);
        const vec<W> cv = splat<W>(c);
        double* o = out + k * ld;
        int j = 0;
        for (; j + W <= len; j += W)
            store<W>(o + j, cv);
        for (; j < len; ++j)
            o[j] = c;
    }
}

// Cache lines to prefetch: `runs` stretches of `bytes` bytes, the first at
// base and each `stride` bytes after the one before. step() requests the
// next line.
struct Ahead {
    const char* base = nullptr;
    long stride = 0;
    int lines = 0, runs = 0;
    int r = 0, l = 0;

    Ahead() = default;
    Ahead(const double* p, long stride_doubles, long doubles, int count)
        : base(reinterpret_cast<const char*>(p)), stride(8 * stride_doubles),
          // A stretch that does not start on a line boundary spans one more.
          lines(doubles > 0 ? static_cast<int>((8 * doubles + 63) / 64) + 1 : 0),
          runs(doubles > 0 ? count : 0)
    {
    }

    long total() const { return static_cast<long>(lines) * runs; }

    VESK_INLINE void step()
    {
        if (r < runs) {
            __builtin_prefetch(base + r * stride + 64 * l, 0, 3);
            if (++l == lines) {
                l = 0;
                ++r;
            }
        }
    }
};

// Adds one variable's term for class k to the scores o[0 .. len - 1] of
// the samples whose values are xc[0 .. len - 1]. With PF, up to `budget`
// lines of `ahead` are requested, one with every W samples.
template <bool QUAD, int W, bool PF>
VESK_INLINE void add_class_terms(const double* __restrict xc, double* __restrict o, int len,
                                 double mu, double s2, double ls, Ahead* ahead, int budget)
{
    using namespace vesk_lanes;
    const vec<W> muv = splat<W>(mu), s2v = splat<W>(s2), lsv = splat<W>(ls);
    // A local copy stays in registers through the loop.
    Ahead a;
    if (PF)
        a = *ahead;
    int j = 0;
    for (; j + W <= len; j += W) {
        if (PF && budget > 0) {
            a.step();
            --budget;
        }
        const vec<W> d = load<W>(xc + j) - muv;
        if (QUAD) {
            const vec<W> term = lsv + d * d / s2v;
            store<W>(o + j, load<W>(o + j) + term);
        } else {
            store<W>(o + j, load<W>(o + j) + d * d / s2v);
        }
    }
    for (; j < len; ++j) {
        const double d = xc[j] - mu;
        if (QUAD) {
            const double term = ls + d * d / s2;
            o[j] = o[j] + term;
        } else {
            o[j] = o[j] + d * d / s2;
        }
    }
    if (PF)
        *ahead = a;
}

// Adds the terms of variables v0 .. v1 - 1 to the scores of samples
// 0 .. len - 1 of a block: x + (v - v0) * xld holds the block's values of
// variable v. Under the quadratic model lg + (v - v0) * K holds ln of the
// variances of variable v, or lg is null and they are formed here.
//
// With a non-null ahead (data needed next), its lines are requested evenly
// over the K * (v1 - v0) class passes: spread out, the requests do not
// wait for one another. With a non-null pend, `quota` of its exponentials
// follow each class's pass.
template <bool QUAD, int W>
VESK_INLINE void add_terms(const Model& md, const double* lg, const double* x, long xld, int v0,
                           int v1, double* out, long ld, int len, Ahead* ahead,
                           PendingExp* pend, int quota)
{
    const long passes = static_cast<long>(md.K) * (v1 - v0);
    const int budget =
        ahead && passes > 0 ? static_cast<int>((ahead->total() + passes - 1) / passes) : 0;
    for (int v = v0; v < v1; ++v) {
        const double* xc = x + (v - v0) * xld;
        for (int k = 0; k < md.K; ++k) {
            const double mu = md.means[k + v * md.mld];
            const double s2 = QUAD ? md.vars[k + v * md.vld] : md.vars[v];
            double ls = 0.0;
            if (QUAD)
                ls = lg ? lg[(v - v0) * static_cast<long>(md.K) + k] : std::log(s2);
            if (budget > 0)
                add_class_terms<QUAD, W, true>(xc, out + k * ld, len, mu, s2, ls, ahead, budget);
            else
                add_class_terms<QUAD, W, false>(xc, out + k * ld, len, mu, s2, ls, nullptr, 0);
            if (pend)
                pend->step(quota);
        }
    }
}

// Multiplies the K score columns of a block by -0.5.
template <int W>
VESK_INLINE void halve(double* out, long ld, int K, int len)
{
    using namespace vesk_lanes;
    const vec<W> h = splat<W>(-0.5);
    for (int k = 0; k < K; ++k) {
        double* o = out + k * ld;
        int j = 0;
        for (; j + W <= len; j += W)
            store<W>(o + j, h * load<W>(o + j));
        for (; j < len; ++j)
            o[j] = -0.5 * o[j];
    }
}

}  // namespace vesk_score

#endif
