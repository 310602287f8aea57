// The per-class (quadratic) model's cases of the untabulated scans
// (library private); the interface of a case: lanes.h. Bounds:
// docs/kernels.md, "The contribution bound" and "The own class under
// leave-one-out".
#ifndef VESK_CASES_QUADRATIC_H
#define VESK_CASES_QUADRATIC_H

#include "lanes.h"

namespace vesk_kernels {

// The own-class contribution under leave-one-out for the lanes of D,
// approximate: own = log'(t) + c^2 (x - m_y)^2 / t, t as the exact code
// forms it; extra: the added error term, infinite where the bound does not
// hold (t outside [2^-1000, 2^1000] or negative).
template <class D>
VESK_INLINE void own_quadratic(const D& dy2, const D& sy, const D& cv, const D& ny1,
                               const D& rny2, const D& c2, D& own, D& extra)
{
    // The exact code divides by n_y - 2; here a multiplication by the
    // reciprocal.
    const D T = (ny1 * sy - cv * dy2) * rny2;
    const mask_of<D> tb = out_of_range(T) | mask<mask_of<D>>(T < splat<D>(0.0));
    const D Ts = select(tb, splat<D>(1.0), T);
    // One division for both reciprocals: R = 1 / ((m + 1) t), then
    // 1 / (m + 1) = t R and 1 / t = (m + 1) R.
    D lm, le;
    log_reduce(Ts, lm, le);
    const D mp1 = lm + splat<D>(1.0);
    const D R = splat<D>(1.0) / (mp1 * Ts);
    const D LT = log_finish(lm, le, Ts * R);
    own = LT + (c2 * dy2) * (mp1 * R);
    const D aLT = vabs(LT);
    extra = select(tb, splat<D>(HUGE_VAL), splat<D>(kLog) * (aLT + splat<D>(1.0)) + splat<D>(kA) * aLT);
}

// own_quadratic for the lanes of D from sample i, their data and class
// constants gathered by the samples' labels.
template <class D>
VESK_INLINE void own_quadratic_at(const StepWork& w, int i, const D& xv, const Columns& col, D& own,
                                  D& extra)
{
    const D dy = xv - gather_own<D>(w, col.m, i);
    own_quadratic(dy * dy, by_label<D>(col.s, w.ylab + i), load<D>(w.cfac + i),
                  load<D>(w.ny1 + i), load<D>(w.rny2 + i), load<D>(w.c2 + i), own, extra);
}

// The series below for every lane, from e.
template <class D>
VESK_INLINE void own_series_lanes(const StepWork& w, int i, const D& e, const D& zy, const D& lky,
                                  D& own, D& extra)
{
    const D e2 = e * e;
    const D e4 = e2 * e2;
    const D e8 = e4 * e4;
    const D one = splat<D>(1.0);
    const D inv = ((one - e) * (one + e2)) * ((one + e4) * (one + e8));
    const D pa = one - e * splat<D>(0.5);
    const D pb = splat<D>(1.0 / 3.0) - e * splat<D>(0.25);
    const D pc = splat<D>(0.2) - e * splat<D>(1.0 / 6.0);
    const D lp = e * ((pa + e2 * pb) + e4 * (pc + e2 * splat<D>(1.0 / 7.0)));
    const D q = (zy * load<D>(w.c2nu + i)) * inv;
    const D aq = vabs(q);
    extra = splat<D>(0x1p-46) * (aq + one) + e8 * (splat<D>(0.25) + (splat<D>(2.0) * aq) * e8);
    own = ((lky + load<D>(w.kap + i)) + lp) + q;
}

// The own-class contribution under leave-one-out for the lanes of D from
// z = (x - m_y)^2 / s_y and lk = log' s_y, by its series in
// e = -c z / (n_y - 1), without division or logarithm, and its error term.
// Lanes in a group of four (lanes 4h .. 4h + 3) with a lane outside the
// range of the series (|e| > 1/4, or a class of two samples or fewer) take
// own_quadratic: the choice the four-lane code makes, at every width, so
// that the deviance scan's lower bounds are the same bits at every level.
template <class D>
VESK_INLINE void own_series(const StepWork& w, int i, const D& xv, const D& zy, const D& lky,
                            const Columns& col, D& own, D& extra)
{
    const D e = -(zy * load<D>(w.ceps + i));
    const mask_of<D> in = quad_all(mask_of<D>(vabs(e) <= splat<D>(0.25)));  // NaN fails
    if (all(in)) {
        own_series_lanes(w, i, e, zy, lky, own, extra);
        return;
    }
    if constexpr (lanes_of<D> == 8) {
        // One group of four outside: the series for all, own_quadratic
        // for that group alone, on four lanes.
        if (any(in)) {
            own_series_lanes(w, i, e, zy, lky, own, extra);
            vd qown, qextra;
            if (!in[0]) {
                own_quadratic_at(w, i, quarter<0>(xv), col, qown, qextra);
                own = __builtin_shufflevector(qown, quarter<1>(own), 0, 1, 2, 3, 4, 5, 6, 7);
                extra = __builtin_shufflevector(qextra, quarter<1>(extra), 0, 1, 2, 3, 4, 5, 6, 7);
            } else {
                own_quadratic_at(w, i + 4, quarter<1>(xv), col, qown, qextra);
                own = __builtin_shufflevector(quarter<0>(own), qown, 0, 1, 2, 3, 4, 5, 6, 7);
                extra = __builtin_shufflevector(quarter<0>(extra), qextra, 0, 1, 2, 3, 4, 5, 6, 7);
            }
            return;
        }
    }
    own_quadratic_at(w, i, xv, col, own, extra);
}

// As own_series for the error count, which needs no bound to be the same
// bits at every width, only a proven one: when a lane lies outside the
// series' range every lane takes own_quadratic, one pass of which costs
// less than the series and a second pass for some lanes.
template <class D>
VESK_INLINE void own_estimate(const StepWork& w, int i, const D& xv, const D& zy, const D& lky,
                              const Columns& col, D& own, D& extra)
{
    const D e = -(zy * load<D>(w.ceps + i));
    if (all(mask<mask_of<D>>(vabs(e) <= splat<D>(0.25))))  // NaN fails
        own_series_lanes(w, i, e, zy, lky, own, extra);
    else
        own_quadratic_at(w, i, xv, col, own, extra);
}

// Without leave-one-out (both scans): q_k = log' s_k + (x - m_k)^2 fl(1 / s_k).
template <class D>
struct Quad : Lanes<D> {
    VESK_LANES_MEMBERS;
    static const bool kRefineOwn = false;
    // At eight lanes the error scan's loop is bound by its loads, three
    // per class and group for the class constants alone: with up to five
    // classes they fit in the 32 registers.
    static const bool kClassRegisters = true;
    static const int kMaxRegClasses = 5;
    D ty;
    D lvk[kMaxRegClasses], rvk[kMaxRegClasses], mk[kMaxRegClasses];

    template <int KC>
    VESK_INLINE void begin(const StepWork& w)
    {
        static_assert(KC <= kMaxRegClasses, "more classes than registers");
        for (int k = 0; k < KC; ++k) {
            lvk[k] = load<D>(w.lvar_splat(k));
            rvk[k] = load<D>(w.rvar_splat(k));
            mk[k] = load<D>(w.mean_splat(k));
        }
    }
    // The trial score of a class from its mean m, log variance lv and
    // reciprocal variance rv, noting the own class's.
    VESK_INLINE D trial(const D& Sk, const D& m, const D& lv, const D& rv, const M& own)
    {
        const D dk = xv - m;
        const D t = Sk + (lv + (dk * dk) * rv);
        ty = select(own, t, ty);
        return t;
    }
    // other() from the registers.
    VESK_INLINE D other_kc(const D& Sk, int k, const M& own)
    {
        return trial(Sk, mk[k], lvk[k], rvk[k], own);
    }

    VESK_INLINE void prep(const Robject&, const StepWork& w, const Columns& col, int i,
                          double lmax, int)
    {
        this->template prep_lanes<true>(w, col, i, lmax);
        ty = splat<D>(0.0);
    }
    static VESK_INLINE void own_pass(StepWork&, const Columns&, int, int) {}
    VESK_INLINE D q(const StepWork& w, int k) const
    {
        return load<D>(w.lvar_splat(k)) + dist2(w, k) * load<D>(w.rvar_splat(k));
    }
    VESK_INLINE D other(const D& Sk, const StepWork& w, int k, const M& own)
    {
        return trial(Sk, load<D>(w.mean_splat(k)), load<D>(w.lvar_splat(k)),
                     load<D>(w.rvar_splat(k)), own);
    }
    VESK_INLINE D own_trial(const StepWork&, int, D& b2) const
    {
        b2 = B2;
        return ty;
    }
};

// With leave-one-out, deviance scan: the other classes as Quad, the own
// class's contribution from own_pass (own_series).
template <class D>
struct QuadLooDeviance : Lanes<D> {
    VESK_LANES_MEMBERS;
    D qown;

    VESK_INLINE void prep(const Robject&, const StepWork& w, const Columns& col, int i,
                          double lmax, int)
    {
        this->template prep_lanes<true>(w, col, i, lmax);
        qown = load<D>(w.own + i);
        B = B + load<D>(w.bextra + i);
    }
    // The lanes of one vector of type E from sample i.
    template <class E>
    static VESK_INLINE void own_group(StepWork& w, const Columns& col, int i)
    {
        const int* y = w.ylab + i;
        const E xv = load<E>(col.x + i);
        const E dy = xv - gather_own<E>(w, col.m, i);
        E own, extra;
        own_series(w, i, xv, (dy * dy) * by_label<E>(w.rk, y), by_label<E>(w.lk, y), col, own,
                   extra);
        store(w.own + i, own);
        store(w.bextra + i, extra);
    }
    static VESK_INLINE void own_pass(StepWork& w, const Columns& col, int i0, int i1)
    {
        own_groups<QuadLooDeviance>(w, col, i0, i1);
    }
    VESK_INLINE D q(const StepWork& w, int k) const
    {
        return select(is_own(w, k), qown,
                      load<D>(w.lvar_splat(k)) + dist2(w, k) * load<D>(w.rvar_splat(k)));
    }
};

// With leave-one-out, error scan: the other classes as Quad; the own class
// first to second order in e (own_trial), then for the lanes left
// undecided by its full series (own_fine).
template <class D>
struct QuadLooErrors : Lanes<D> {
    VESK_LANES_MEMBERS;
    static const bool kRefineOwn = true;
    D zy, lky;

    VESK_INLINE void prep(const Robject&, const StepWork& w, const Columns& col, int i,
                          double lmax, int)
    {
        this->template prep_lanes<true>(w, col, i, lmax);
        zy = lky = splat<D>(0.0);
    }
    VESK_INLINE D other(const D& Sk, const StepWork& w, int k, const M& own)
    {
        const D z = dist2(w, k) * load<D>(w.rvar_splat(k));
        const D lk = load<D>(w.lvar_splat(k));
        zy = select(own, z, zy);
        lky = select(own, lk, lky);
        return Sk + (lk + z);
    }
    // log1p(e) ~ e - e^2/2 and 1 / (1 + e) ~ 1 - e + e^2 for |e| <= 1/4;
    // infinite error term (so undecided) outside that range.
    VESK_INLINE D own_trial(const StepWork& w, int i, D& b2) const
    {
        const D e = -(zy * load<D>(w.ceps + i));
        const D q0 = zy * load<D>(w.c2nu + i);
        const D aq = vabs(q0);
        const D e2 = e * e;
        const D ae3 = e2 * vabs(e);
        D extra = ae3 * (splat<D>(0.5) + splat<D>(1.4) * aq) + splat<D>(0x1p-46) * (aq + splat<D>(1.0));
        extra = select(vabs(e) <= splat<D>(0.25), extra, splat<D>(HUGE_VAL));
        b2 = B2 + (extra + extra);
        const D lp = e - e2 * splat<D>(0.5);
        const D inv = (splat<D>(1.0) - e) + e2;
        return load<D>(w.sy + i) + (((lky + load<D>(w.kap + i)) + lp) + q0 * inv);
    }
    VESK_INLINE D own_fine(const StepWork& w, int i, const Columns& col, D& b2) const
    {
        D own, extra;
        own_estimate(w, i, xv, zy, lky, col, own, extra);
        b2 = B2 + (extra + extra);
        return load<D>(w.sy + i) + own;
    }
};

}  // namespace vesk_kernels

#endif
