// The per-class (quadratic) model's cases of the untabulated scans
// (library private); the interface of a case: lanes.h. Bounds:
// docs/kernels.md, "The contribution bound" and "The own class under
// leave-one-out".
#ifndef VESK_CASES_QUADRATIC_H
#define VESK_CASES_QUADRATIC_H

#include "lanes.h"

namespace vesk_kernels {

// The own-class contribution under leave-one-out for four samples,
// approximate: own = log'(t) + c^2 (x - m_y)^2 / t, t as the exact code
// forms it; extra: the added error term, infinite where the bound does not
// hold (t outside [2^-1000, 2^1000] or negative).
VESK_INLINE void own_quadratic(const vd& dy2, const vd& sy, const vd& cv, const vd& ny1,
                               const vd& rny2, const vd& c2, vd& own, vd& extra)
{
    // The exact code divides by n_y - 2; here a multiplication by the
    // reciprocal.
    const vd T = (ny1 * sy - cv * dy2) * rny2;
    const vl tb = out_of_range(T) | (T < splat(0.0));
    const vd Ts = select(tb, splat(1.0), T);
    // One division for both reciprocals: R = 1 / ((m + 1) t), then
    // 1 / (m + 1) = t R and 1 / t = (m + 1) R.
    vd lm, le;
    log_reduce(Ts, lm, le);
    const vd mp1 = lm + splat(1.0);
    const vd R = splat(1.0) / (mp1 * Ts);
    const vd LT = log_finish(lm, le, Ts * R);
    own = LT + (c2 * dy2) * (mp1 * R);
    const vd aLT = vabs(LT);
    extra = select(tb, splat(HUGE_VAL), splat(kLog) * (aLT + splat(1.0)) + splat(kA) * aLT);
}

// The own-class contribution under leave-one-out for four samples from
// z = (x - m_y)^2 / s_y and lk = log' s_y, by its series in
// e = -c z / (n_y - 1), without division or logarithm, and its error term.
// Groups with a lane outside the range of the series (|e| > 1/4, or a
// class of two samples or fewer) take own_quadratic.
VESK_INLINE void own_series(const StepWork& w, int i, const vd& xv, const vd& zy, const vd& lky,
                            const Columns& col, vd& own, vd& extra)
{
    const vd e = -(zy * load(w.ceps + i));
    const vl in = vabs(e) <= splat(0.25);  // NaN fails
    if (!(in[0] & in[1] & in[2] & in[3])) {
        const int* y = w.ylab + i;
        const vd sy = {col.s[y[0] - 1], col.s[y[1] - 1], col.s[y[2] - 1], col.s[y[3] - 1]};
        const vd dy = xv - gather_own(w, col.m, i);
        own_quadratic(dy * dy, sy, load(w.cfac + i), load(w.ny1 + i), load(w.rny2 + i),
                      load(w.c2 + i), own, extra);
        return;
    }
    const vd e2 = e * e;
    const vd e4 = e2 * e2;
    const vd e8 = e4 * e4;
    const vd inv = ((splat(1.0) - e) * (splat(1.0) + e2)) * ((splat(1.0) + e4) * (splat(1.0) + e8));
    const vd pa = splat(1.0) - e * splat(0.5);
    const vd pb = splat(1.0 / 3.0) - e * splat(0.25);
    const vd pc = splat(0.2) - e * splat(1.0 / 6.0);
    const vd lp = e * ((pa + e2 * pb) + e4 * (pc + e2 * splat(1.0 / 7.0)));
    const vd q = (zy * load(w.c2nu + i)) * inv;
    const vd aq = vabs(q);
    extra = splat(0x1p-46) * (aq + splat(1.0)) + e8 * (splat(0.25) + (splat(2.0) * aq) * e8);
    own = ((lky + load(w.kap + i)) + lp) + q;
}

// Without leave-one-out (both scans): q_k = log' s_k + (x - m_k)^2 fl(1 / s_k).
struct Quad : Lanes {
    static const bool kRefineOwn = false;
    vd ty;

    VESK_INLINE void prep(const Robject&, const StepWork& w, const Columns& col, int i,
                          double lmax, int)
    {
        prep_lanes<true>(w, col, i, lmax);
        ty = splat(0.0);
    }
    static VESK_INLINE void own_pass(StepWork&, const Columns&, int, int) {}
    VESK_INLINE vd q(const StepWork& w, int k) const
    {
        return load(w.lvar4(k)) + dist2(w, k) * load(w.rvar4(k));
    }
    VESK_INLINE vd other(const vd& Sk, const StepWork& w, int k, const vl& own)
    {
        const vd t = Sk + (load(w.lvar4(k)) + dist2(w, k) * load(w.rvar4(k)));
        ty = select(own, t, ty);
        return t;
    }
    VESK_INLINE vd own_trial(const StepWork&, int, vd& b2) const
    {
        b2 = B2;
        return ty;
    }
};

// With leave-one-out, deviance scan: the other classes as Quad, the own
// class's contribution from own_pass (own_series).
struct QuadLooDeviance : Lanes {
    vd qown;

    VESK_INLINE void prep(const Robject&, const StepWork& w, const Columns& col, int i,
                          double lmax, int)
    {
        prep_lanes<true>(w, col, i, lmax);
        qown = load(w.own + i);
        B = B + load(w.bextra + i);
    }
    // No dependence between the groups, so the divisions overlap.
    static VESK_INLINE void own_pass(StepWork& w, const Columns& col, int i0, int i1)
    {
        for (int i = i0; i + 4 <= i1; i += 4) {
            const int* y = w.ylab + i;
            const vd xv = load(col.x + i);
            const vd ry = {w.rk[y[0] - 1], w.rk[y[1] - 1], w.rk[y[2] - 1], w.rk[y[3] - 1]};
            const vd ly = {w.lk[y[0] - 1], w.lk[y[1] - 1], w.lk[y[2] - 1], w.lk[y[3] - 1]};
            const vd dy = xv - gather_own(w, col.m, i);
            vd own, extra;
            own_series(w, i, xv, (dy * dy) * ry, ly, col, own, extra);
            store(w.own + i, own);
            store(w.bextra + i, extra);
        }
    }
    VESK_INLINE vd q(const StepWork& w, int k) const
    {
        return select(is_own(w, k), qown, load(w.lvar4(k)) + dist2(w, k) * load(w.rvar4(k)));
    }
};

// With leave-one-out, error scan: the other classes as Quad; the own class
// first to second order in e (own_trial), then for the lanes left
// undecided by its full series (own_fine).
struct QuadLooErrors : Lanes {
    static const bool kRefineOwn = true;
    vd zy, lky;

    VESK_INLINE void prep(const Robject&, const StepWork& w, const Columns& col, int i,
                          double lmax, int)
    {
        prep_lanes<true>(w, col, i, lmax);
        zy = lky = splat(0.0);
    }
    VESK_INLINE vd other(const vd& Sk, const StepWork& w, int k, const vl& own)
    {
        const vd z = dist2(w, k) * load(w.rvar4(k));
        const vd lk = load(w.lvar4(k));
        zy = select(own, z, zy);
        lky = select(own, lk, lky);
        return Sk + (lk + z);
    }
    // log1p(e) ~ e - e^2/2 and 1 / (1 + e) ~ 1 - e + e^2 for |e| <= 1/4;
    // infinite error term (so undecided) outside that range.
    VESK_INLINE vd own_trial(const StepWork& w, int i, vd& b2) const
    {
        const vd e = -(zy * load(w.ceps + i));
        const vd q0 = zy * load(w.c2nu + i);
        const vd aq = vabs(q0);
        const vd e2 = e * e;
        const vd ae3 = e2 * vabs(e);
        vd extra = ae3 * (splat(0.5) + splat(1.4) * aq) + splat(0x1p-46) * (aq + splat(1.0));
        extra = select(vabs(e) <= splat(0.25), extra, splat(HUGE_VAL));
        b2 = B2 + (extra + extra);
        const vd lp = e - e2 * splat(0.5);
        const vd inv = (splat(1.0) - e) + e2;
        return load(w.sy + i) + (((lky + load(w.kap + i)) + lp) + q0 * inv);
    }
    VESK_INLINE vd own_fine(const StepWork& w, int i, const Columns& col, vd& b2) const
    {
        vd own, extra;
        own_series(w, i, xv, zy, lky, col, own, extra);
        b2 = B2 + (extra + extra);
        return load(w.sy + i) + own;
    }
};

}  // namespace vesk_kernels

#endif
