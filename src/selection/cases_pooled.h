// The pooled (linear) model's cases of the untabulated scans (library
// private); the interface of a case: lanes.h. Bounds: docs/kernels.md,
// "The contribution bound" and "Scaled scores".
#ifndef VESK_CASES_POOLED_H
#define VESK_CASES_POOLED_H

#include "lanes.h"

namespace vesk_kernels {

// Without leave-one-out (both scans): q_k = (x - m_k)^2 / s as
// (x - m_k)^2 fl(1 / s).
template <class D>
struct Pooled : Lanes<D> {
    VESK_LANES_MEMBERS;
    static const bool kRefineOwn = false;
    D rpool, ty;

    VESK_INLINE void prep(const Robject&, const StepWork& w, const Columns& col, int i,
                          double lmax, int)
    {
        this->template prep_lanes<false>(w, col, i, lmax);
        // The candidate's splat, stored by candidate_constants: a load
        // keeps it out of the registers the loop needs.
        rpool = load<D>(w.cand_splats + kRpoolAt);
        ty = splat<D>(0.0);
    }
    static VESK_INLINE void own_pass(StepWork&, const Columns&, int, int) {}
    VESK_INLINE D q(const StepWork& w, int k) const { return dist2(w, k) * rpool; }
    VESK_INLINE D other(const D& Sk, const StepWork& w, int k, const M& own)
    {
        const D t = Sk + dist2(w, k) * rpool;
        ty = select(own, t, ty);
        return t;
    }
    VESK_INLINE D own_trial(const StepWork&, int, D& b2) const
    {
        b2 = B2;
        return ty;
    }
};

// With leave-one-out, deviance scan: q_k = dfloo (x - m_k)^2 / d, times
// c^2 for the own class, with d = dfpool s - c (x - m_y)^2 per sample and
// its reciprocal from own_pass.
template <class D>
struct PooledLooDeviance : Lanes<D> {
    VESK_LANES_MEMBERS;
    D dfl, rden, c2v;

    VESK_INLINE void prep(const Robject& r, const StepWork& w, const Columns& col, int i,
                          double lmax, int)
    {
        this->template prep_lanes<false>(w, col, i, lmax);
        dfl = splat<D>(static_cast<double>(r.dfloo));
        // The reciprocal divisor, and the extra error term (infinite where
        // the bound does not hold).
        rden = load<D>(w.own + i);
        B = B + load<D>(w.bextra + i);
        c2v = load<D>(w.c2 + i);
    }
    // own = 1 / (dfpool s - c (x - m_y)^2), the divisor as the exact code
    // forms it; bextra infinite where it lies outside [2^-1000, 2^1000].
    // The lanes of one vector of type E from sample i.
    template <class E>
    static VESK_INLINE void own_group(StepWork& w, const Columns& col, int i)
    {
        const E dy = load<E>(col.x + i) - gather_own<E>(w, col.m, i);
        const E dy2 = dy * dy;
        const E den = load<E>(w.cand_splats + kDspoolAt) - load<E>(w.cfac + i) * dy2;
        store(w.own + i, splat<E>(1.0) / den);
        store(w.bextra + i, select(out_of_range(den), splat<E>(HUGE_VAL), splat<E>(0.0)));
    }
    static VESK_INLINE void own_pass(StepWork& w, const Columns& col, int i0, int i1)
    {
        own_groups<PooledLooDeviance>(w, col, i0, i1);
    }
    VESK_INLINE D q(const StepWork& w, int k) const
    {
        const D g = (dfl * dist2(w, k)) * rden;
        return select(is_own(w, k), c2v * g, g);
    }
};

// With leave-one-out, error scan, on the scaled scale (docs/kernels.md,
// "Scaled scores"): every trial score of a sample shares the divisor d, so
// the filter compares v_k = S_k d' + (x - m_k)^2 (times c^2 for the own
// class), d' = d / dfloo, without a division.
template <class D>
struct PooledLooScaled : Lanes<D> {
    VESK_LANES_MEMBERS;
    static const bool kRefineOwn = false;
    D rden, c2v, dy2;

    // kc: the number of classes when known at compile time (the own mean
    // is then selected over the classes), else 0 (gathered).
    VESK_INLINE void prep(const Robject&, const StepWork& w, const Columns& col, int i,
                          double lmax, int kc)
    {
        this->template prep_lanes<false>(w, col, i, lmax);
        D my;
        if (kc > 0) {
            my = load<D>(w.mean_splat(0));
            for (int k = 1; k < kc; ++k)
                my = select(is_own(w, k), load<D>(w.mean_splat(k)), my);
        } else {
            my = gather_own<D>(w, col.m, i);
        }
        const D dy = xv - my;
        dy2 = dy * dy;
        // d' = fl(d / dfloo), d formed as the exact code does.
        rden = (load<D>(w.cand_splats + kDspoolAt) - load<D>(w.cfac + i) * dy2) *
               load<D>(w.cand_splats + kRdflooAt);
        c2v = load<D>(w.c2 + i);
        // Outside the bound, an infinite error term refuses the lane: d'
        // outside [2^-1000, 2^1000] (NaN fails), or S_k d' not below 2^998.
        // Accepted lanes have no NaN scaled score.
        const D inf = splat<D>(HUGE_VAL);
        B2 = load<D>(w.smax2t + i) * rden + splat<D>(2.0 * kTiny);
        const M in = mask<M>(rden >= splat<D>(kLo)) & mask<M>(rden <= splat<D>(kHi)) &
                     mask<M>(B2 < splat<D>(0x1p950));
        B2 = select(in, B2, inf);
        B = B2 * splat<D>(0.5);
    }
    VESK_INLINE D other(const D& Sk, const StepWork& w, int k, const M&) const
    {
        return Sk * rden + dist2(w, k);
    }
    // The own class's scaled trial score, the factor c^2 on its term.
    VESK_INLINE D own_trial(const StepWork& w, int i, D& b2) const
    {
        b2 = B2;
        return load<D>(w.sy + i) * rden + c2v * dy2;
    }
};

}  // namespace vesk_kernels

#endif
