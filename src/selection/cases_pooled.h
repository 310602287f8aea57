// The pooled (linear) model's cases of the untabulated scans (library
// private); the interface of a case: lanes.h. Bounds: docs/kernels.md,
// "The contribution bound" and "Scaled scores".
#ifndef VESK_CASES_POOLED_H
#define VESK_CASES_POOLED_H

#include "lanes.h"

namespace vesk_kernels {

// Without leave-one-out (both scans): q_k = (x - m_k)^2 / s as
// (x - m_k)^2 fl(1 / s).
struct Pooled : Lanes {
    static const bool kRefineOwn = false;
    vd rpool, ty;

    VESK_INLINE void prep(const Robject&, const StepWork& w, const Columns& col, int i,
                          double lmax, int)
    {
        prep_lanes<false>(w, col, i, lmax);
        // The candidate's splat, stored by candidate_constants: a load
        // keeps it out of the registers the loop needs.
        rpool = load(w.cand_splats + kRpoolAt);
        ty = splat(0.0);
    }
    static VESK_INLINE void own_pass(StepWork&, const Columns&, int, int) {}
    VESK_INLINE vd q(const StepWork& w, int k) const { return dist2(w, k) * rpool; }
    VESK_INLINE vd other(const vd& Sk, const StepWork& w, int k, const vl& own)
    {
        const vd t = Sk + dist2(w, k) * rpool;
        ty = select(own, t, ty);
        return t;
    }
    VESK_INLINE vd own_trial(const StepWork&, int, vd& b2) const
    {
        b2 = B2;
        return ty;
    }
};

// With leave-one-out, deviance scan: q_k = dfloo (x - m_k)^2 / d, times
// c^2 for the own class, with d = dfpool s - c (x - m_y)^2 per sample and
// its reciprocal from own_pass.
struct PooledLooDeviance : Lanes {
    vd dfl, rden, c2v;

    VESK_INLINE void prep(const Robject& r, const StepWork& w, const Columns& col, int i,
                          double lmax, int)
    {
        prep_lanes<false>(w, col, i, lmax);
        dfl = splat(static_cast<double>(r.dfloo));
        // The reciprocal divisor, and the extra error term (infinite where
        // the bound does not hold).
        rden = load(w.own + i);
        B = B + load(w.bextra + i);
        c2v = load(w.c2 + i);
    }
    // own = 1 / (dfpool s - c (x - m_y)^2), the divisor as the exact code
    // forms it; bextra infinite where it lies outside [2^-1000, 2^1000].
    // No dependence between the groups, so the divisions overlap.
    static VESK_INLINE void own_pass(StepWork& w, const Columns& col, int i0, int i1)
    {
        const vd dspool = load(w.cand_splats + kDspoolAt);
        for (int i = i0; i + 4 <= i1; i += 4) {
            const vd dy = load(col.x + i) - gather_own(w, col.m, i);
            const vd dy2 = dy * dy;
            const vd den = dspool - load(w.cfac + i) * dy2;
            store(w.own + i, splat(1.0) / den);
            store(w.bextra + i, select(out_of_range(den), splat(HUGE_VAL), splat(0.0)));
        }
    }
    VESK_INLINE vd q(const StepWork& w, int k) const
    {
        const vd g = (dfl * dist2(w, k)) * rden;
        return select(is_own(w, k), c2v * g, g);
    }
};

// With leave-one-out, error scan, on the scaled scale (docs/kernels.md,
// "Scaled scores"): every trial score of a sample shares the divisor d, so
// the filter compares v_k = S_k d' + (x - m_k)^2 (times c^2 for the own
// class), d' = d / dfloo, without a division.
struct PooledLooScaled : Lanes {
    static const bool kRefineOwn = false;
    vd rden, c2v, dy2;

    // kc: the number of classes when known at compile time (the own mean
    // is then selected over the classes), else 0 (gathered).
    VESK_INLINE void prep(const Robject&, const StepWork& w, const Columns& col, int i,
                          double lmax, int kc)
    {
        prep_lanes<false>(w, col, i, lmax);
        vd my;
        if (kc > 0) {
            my = load(w.mean4(0));
            for (int k = 1; k < kc; ++k)
                my = select(is_own(w, k), load(w.mean4(k)), my);
        } else {
            my = gather_own(w, col.m, i);
        }
        const vd dy = xv - my;
        dy2 = dy * dy;
        // d' = fl(d / dfloo), d formed as the exact code does.
        rden = (load(w.cand_splats + kDspoolAt) - load(w.cfac + i) * dy2) *
               load(w.cand_splats + kRdflooAt);
        c2v = load(w.c2 + i);
        B2 = load(w.smax2t + i) * rden + splat(2.0 * kTiny);
        B = B2 * splat(0.5);
        // d' within [2^-1000, 2^1000] (NaN fails) and S_k d' below 2^998:
        // no scaled score is NaN.
        bad = ~((rden >= splat(kLo)) & (rden <= splat(kHi)) & (B2 < splat(0x1p950)));
    }
    VESK_INLINE vd other(const vd& Sk, const StepWork& w, int k, const vl&) const
    {
        return Sk * rden + dist2(w, k);
    }
    // The own class's scaled trial score, the factor c^2 on its term.
    VESK_INLINE vd own_trial(const StepWork& w, int i, vd& b2) const
    {
        b2 = B2;
        return load(w.sy + i) * rden + c2v * dy2;
    }
};

}  // namespace vesk_kernels

#endif
