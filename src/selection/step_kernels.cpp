// Candidate scans of one selection step.
//
// Untabulated error counts use filter-and-refine. The filter evaluates
// every contribution of four samples at a time with a reciprocal multiply
// in place of the division (and approximate logarithms: of the class
// variances, and for the own class of the per-class model with
// leave-one-out, of its re-estimated variance), keeps for each sample the
// approximate trial score ty of its own class and the smallest one mo of
// the other classes, and decides the sample only when a rigorous bound on
// the error of every approximate trial score proves the exact outcome:
// right when the own class's exact score is surely below every other
// (then it is the unique first minimum), wrong when surely above the
// smallest other. Every other sample (near ties, exact ties, infinities,
// NaN, values outside the range the bound covers) is redone with exactly
// the straightforward arithmetic (Robject::value). So every error count is
// the exact one.
//
// Error bound. u = 2^-53. For a contribution q computed exactly as the
// straightforward code does (a quotient N / d) and q' computed as
// N * fl(1/d) from the same N and d, |q - q'| <= 3.01 u |q'| + 2^-1073
// when 1/d is a normal number (checked: |d| in [2^-1000, 2^1000]). With a
// logarithm term L added (per-class model) the error grows to
// 5.1 u |q'| + 3.1 u |L|, with the own-class factor c*c to 4.2 u |q'|, and
// with the approximate own-class variance t (its division by n_y - 2 a
// multiplication by the reciprocal: 3.1 u |q'| more) and its approximate
// logarithm (bound
// |log' t - log t| <= 2^-32 (|log' t| + 1), see vec_math.h) by a further
// 2^-32 (|log' t| + 1) + 4.2 u |log' t|. Adding the running score S
// (|S| <= Smax) and using |q'| <= (1 + u)|t'| + |S|, every trial score
// satisfies |t - t'| <= A |t'| + B with A = 10.5 u and
// B = 8.5 u Smax + 3.2 u Lmax (+ the own-class logarithm term) + 2^-1070.
// The class log variances are approximate as well (|log' s - log s| <=
// 2^-48 (|log' s| + 1), log_fine), which adds 2^-48 (Lmax + 1) to B.
// The code uses A = 2^-49 (= 16 u) and B = 2^-49 (Smax + Lmax)
// + 2^-47 (Lmax + 1) + 2^-31 (|log' t| + 1) + 2^-49 |log' t| + 2^-1000,
// above the bound derived (1.5 times A and Smax's coefficient, twice the
// rest).
//
// Decision. Since t - A|t| grows with t, the exact smallest score of the
// other classes lies within A|mo| + B of mo. With M = |mo| + |ty|, the
// test |mo - ty| > A M + 2B, evaluated in floating point (four roundings,
// a relative 4 u, covered by the slack of A and B), proves the order of
// the own class's exact score against all others: right when mo > ty,
// wrong when mo < ty. Accepted lanes need M < 2^1000.
//
// NaN and overflow. The means are checked finite (|m| <= 2^500) and the
// variances within [2^-1000, 2^1000] per candidate, the scores finite
// (else B is infinite). Then an approximate trial score is never NaN
// unless x is: it is a finite value or +inf from an overflow, and an
// overflowed approximation stands for an exact score above 2^1020, larger
// than any accepted M. A NaN x makes ty NaN, so the lane is refused. The
// pooled model with leave-one-out (scaled scores, below) has checks of
// its own.
#include "step_kernels.h"

#include "vec_math.h"

#include <cmath>
#include <cstring>

namespace vesk_kernels {

namespace {

const double kA = 0x1p-49;
const double kLog = 0x1p-31;
const double kLogFine = 0x1p-47;
const double kTiny = 0x1p-1000;
const double kLo = 0x1p-1000;
const double kHi = 0x1p1000;
const double kXmax = 0x1p500;
// Stride of the per-class vectors of StepWork::bk.
const int kBk = 20;

VESK_INLINE bool in_range(double a)
{
    const double m = std::fabs(a);
    return m >= kLo && m <= kHi;
}

VESK_INLINE vl out_of_range(vd a)
{
    const vd m = vabs(a);
    return ~((m >= splat(kLo)) & (m <= splat(kHi)));
}

// The straightforward prediction of sample i (1-based) under candidate v.
int exact_prediction(Robject& r, const TMatrix<double>& S, int i, int v)
{
    const int K = S.ncols();
    int pred = 1;
    double mn = S(i, 1) + r.value(i, v, 1);
    for (int k = 2; k <= K; ++k) {
        const double t = S(i, k) + r.value(i, v, k);
        if (t < mn) {
            mn = t;
            pred = k;
        }
    }
    return pred;
}

void collect_candidates(const TVector<int>& selected, StepWork& w)
{
    int m = 0;
    const int p = selected.length();
    for (int v = 1; v <= p; ++v)
        if (selected(v) == 0)
            w.cand[m++] = v;
    w.ncand = m;
}

// Largest |S(i, k)| of each sample; infinite when some score is not
// finite or beyond 2^1000, so that the filter refuses the sample. Also
// each sample's score at its own class.
void score_bounds(const TMatrix<double>& S, StepWork& w)
{
    const int n = S.nrows();
    const int K = S.ncols();
    for (int i = 0; i < n; ++i) {
        w.smax[i] = 0.0;
        w.sy[i] = S.elem[i + static_cast<long>(w.ylab[i] - 1) * n];
    }
    for (int k = 0; k < K; ++k) {
        const double* col = S.elem + static_cast<long>(k) * n;
        for (int i = 0; i < n; ++i) {
            const double a = std::fabs(col[i]);
            const double b = a <= kHi ? a : HUGE_VAL;  // NaN too
            w.smax[i] = b > w.smax[i] ? b : w.smax[i];
        }
    }
    // Twice the score term of B, and of B / d' for the scaled scores.
    for (int i = 0; i < n; ++i) {
        w.smax2[i] = 2.0 * kA * w.smax[i];
        w.smax2t[i] = 2.0 * (kA * w.smax[i] + kTiny);
    }
}

// The own-class contribution of the per-class model with leave-one-out for
// four samples, approximate: own = log'(t) + c^2 (x - m_y)^2 / t, t as the
// exact code forms it; extra: the added error term, infinite where the
// bound does not hold (t outside [2^-1000, 2^1000] or negative).
VESK_INLINE void own_quadratic(vd dy2, vd sy, vd cv, vd ny1, vd rny2, vd c2, vd& own, vd& extra)
{
    const vd A = splat(kA);
    // The exact code forms ((n_y - 1) * s_y - c * (dy * dy)) / (n_y - 2);
    // here the division is a multiplication by 1 / (n_y - 2), within
    // 3.01 u of it (relative), which moves log t by at most 3.02 u
    // and the quotient c^2 dy^2 / t by a further 3.1 u |q'|.
    const vd T = (ny1 * sy - cv * dy2) * rny2;
    const vl tb = out_of_range(T) | (T < splat(0.0));
    const vd Ts = select(tb, splat(1.0), T);
    // One division for both reciprocals: R = 1 / ((m + 1) t), then
    // 1 / (m + 1) = t R and 1 / t = (m + 1) R, each within 3.01 u
    // (relative) of the true one. (m + 1) t <= 2.5 * 2^1000 does
    // not overflow. The quotient c^2 dy^2 / t so takes 2.01 u |q'|
    // more than with a division of its own: with it the constants
    // of the bound above become A = 12.6 u and 10.6 u Smax, both
    // still below the 16 u the code uses.
    vd lm, le;
    log_reduce(Ts, lm, le);
    const vd mp1 = lm + splat(1.0);
    const vd R = splat(1.0) / (mp1 * Ts);
    const vd LT = log_finish(lm, le, Ts * R);
    own = LT + (c2 * dy2) * (mp1 * R);
    const vd aLT = vabs(LT);
    extra = select(tb, splat(HUGE_VAL), splat(kLog) * (aLT + splat(1.0)) + A * aLT);
}

// The own-class contribution of the per-class model with leave-one-out
// for four samples i .. i+3 from z = (x - m_y)^2 / s_y and lk = log' s_y,
// without division or logarithm, and its error term. Groups with a lane
// outside the range of the series take own_quadratic.
//
// With the exact code's t = fl(fl(fl((n_y - 1) s_y) - P) / (n_y - 2)),
// P = fl(c fl(dy dy)), and e = -P / fl((n_y - 1) s_y) in [-1/4, 0]:
// log t = log s_y + kappa + log1p(e) within 3.1 u, kappa =
// log((n_y - 1)/(n_y - 2)), and c^2 dy^2 / t = c^2 nu z / (1 + e)
// within 5.1 u (relative), nu = (n_y - 2)/(n_y - 1). The filter forms
// e' = -(z * fl(c / (n_y - 1))) (relative error 5.1 u, moving log1p by
// at most 1.7 u), log1p(e') by its series to degree 7 (remainder
// below e'^8 / 6: every term has the sign of e'), 1 / (1 + e') as
// (1 - e')(1 + e'^2)(1 + e'^4)(1 + e'^8) = (1 - e'^16) / (1 + e')
// (relative error e'^16), and q' = fl(z fl(c^2 nu)) inv' (error with
// the exact code's own roundings below 24 u relative). log' s_y's error is in
// B already (as for every class), and so are 2 u (|log t| + |q|) for
// the exact code's roundings through A |t'| and 2^-49 Lmax. The rest,
// at most 12 u + e'^8 / 6 + 24 u |q'| + 1.01 e'^16 |q'|, is covered by
// 2^-46 (|q'| + 1) + e'^8 (1/4 + 2 |q'| e'^8).
VESK_INLINE void own_series(const StepWork& w, int i, vd xv, vd zy, vd lky, const double* mcol,
                            const double* vcol, vd& own, vd& extra)
{
    const vd e = -(zy * load(w.ceps + i));
    const vl in = vabs(e) <= splat(0.25);  // NaN fails
    if (!(in[0] & in[1] & in[2] & in[3])) {
        const int* y = w.ylab + i;
        const vd my = {mcol[y[0] - 1], mcol[y[1] - 1], mcol[y[2] - 1], mcol[y[3] - 1]};
        const vd sy = {vcol[y[0] - 1], vcol[y[1] - 1], vcol[y[2] - 1], vcol[y[3] - 1]};
        const vd dy = xv - my;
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

// Approximate contributions of candidate v to four samples i .. i+3
// (0-based). CASE: 0 pooled, 1 pooled with leave-one-out (deviance),
// 2 per class, 3 per class with leave-one-out (deviance), 4 pooled with
// leave-one-out on the scaled scale below (error count), 5 per class with
// leave-one-out (error count). prep() forms what depends on the sample
// only; the deviance takes q(k), the approximate contribution for class k
// (0-based), the error count other(Sk, k) and the own class's score
// (own_trial, own_coarse, own_fused); B is the samples' additive error
// term (B2 = 2 B) and bad marks lanes outside the bound.
//
// CASE 4: every contribution of a sample shares the divisor
// d = dfpool s - c (x - m_y)^2, so for d > 0 the order of the trial scores
// t_k = S_k + fl(G_k / d) (G_k = dfloo (x - m_k)^2, times c^2 for the own
// class) is the order of the exact products W_k = t_k d / dfloo, and no
// division is needed: with d' = fl(d fl(1 / dfloo)) = (d / dfloo)(1 + eta),
// |eta| <= 2.01 u, the filter uses v_k = fl(fl(S_k d') + D_k), D_k =
// fl((x - m_k)^2) (times c^2 for the own class). From
// t_k = (S_k + (G_k / d)(1 + theta))(1 + delta), |theta| <= 3.01 u (the
// product by dfloo, the quotient and the factor c^2), and
// v_k = (S_k d' (1 + e1) + D_k)(1 + e2), with X = S_k d / dfloo + D_k:
// |W_k - v_k| <= 2 u |X| + 4.02 u |D_k| + 3.03 u |S_k d / dfloo|, and
// |D_k| <= |X| + |S_k d / dfloo|, |X| <= (1 + 3.1 u)|v_k| + 3.1 u Smax d',
// so |W_k - v_k| <= 6.2 u |v_k| + 10.4 u Smax d', plus what underflow adds:
// 2^-1074 d' for the exact t_k's own roundings and 2^-1074 per operation
// on the scaled side. The code takes A = 2^-49 (16 u) and
// B = (2^-49 Smax + 2^-1000) d' + 2^-1000, and refuses lanes with d'
// outside [2^-1000, 2^1000] (d <= 0 or NaN included), where the order
// argument or the bound does not hold, and lanes with 2 B >= 2^950, which
// keeps |S_k d'| below 2^998: then no v_k is NaN (a NaN x makes d NaN), an
// overflowed v_k stands for a W_k above 2^1020, and the own class's
// c^2 D_y < dfpool s / c is finite. Runs on no leave-one-out degrees of
// freedom (dfloo = 0) are counted exactly.
template <int CASE>
struct Lanes {
    // B: the additive error term of every trial score; B2 = 2 B for the
    // error count's decision.
    vd xv, yv, B, B2, rden, c2v, qown, dfl, dy2;
    vl bad;
    vd rpool;

    VESK_INLINE void prep(Robject& r, StepWork& w, const double* xcol, const double* mcol,
                          const double* vcol, int i, double rpool_, double dspool, double lmax,
                          int K = 0)
    {
        (void)mcol;
        (void)vcol;
        (void)dspool;
        (void)rpool_;
        const vd A = splat(kA);
        // The candidate's splats, stored by candidate_constants: loads keep
        // them out of the registers the loop needs.
        rpool = load(w.cst);
        dfl = splat(static_cast<double>(r.dfloo));
        xv = load(xcol + i);
        yv = load(w.ylabd + i);
        // The log variances are approximate (candidate_constants): their
        // error, 2^-48 (|log'| + 1) at most, joins the additive term.
        const double lerr = (CASE == 2 || CASE == 3 || CASE == 5) ? kLogFine * (lmax + 1.0) : 0.0;
        const double bc = kA * lmax + kTiny + lerr;
        B = A * load(w.smax + i) + splat(bc);
        B2 = load(w.smax2 + i) + splat(bc + bc);
        bad = vl{0, 0, 0, 0};
        rden = c2v = qown = splat(0.0);
        if (CASE == 4) {
            // rden holds d' = fl(d / dfloo), d the divisor formed as the
            // exact code does (see the scaled scores above).
            // The own class's mean: by selection over the classes when K is
            // a compile-time constant (the loop unrolls), else gathered.
            vd my;
            if (K > 0) {
                my = load(w.bk);
                for (int k = 1; k < K; ++k)
                    my = select(yv == load(w.bk + kBk * k + 12), load(w.bk + kBk * k), my);
            } else {
                const int* y = w.ylab + i;
                my = vd{mcol[y[0] - 1], mcol[y[1] - 1], mcol[y[2] - 1], mcol[y[3] - 1]};
            }
            const vd dy = xv - my;
            dy2 = dy * dy;
            rden = (load(w.cst + 4) - load(w.cfac + i) * dy2) * load(w.cst + 8);
            c2v = load(w.c2 + i);
            B2 = load(w.smax2t + i) * rden + splat(2.0 * kTiny);
            B = B2 * splat(0.5);
            // d' within [2^-1000, 2^1000] (NaN fails) and S_k d' below
            // 2^998: no scaled score is NaN (see the comment at the top).
            bad = ~((rden >= splat(kLo)) & (rden <= splat(kHi)) & (B2 < splat(0x1p950)));
        }
        if (CASE == 1 || CASE == 3) {
            // From own_pass: the reciprocal divisor or the own-class
            // contribution, and the extra error term (infinite where the
            // bound does not hold).
            const vd own = load(w.own + i);
            B = B + load(w.bextra + i);
            if (CASE == 1) {
                rden = own;
                c2v = load(w.c2 + i);
            } else {
                qown = own;
            }
        }
    }

    VESK_INLINE vd q(const StepWork& w, int k) const
    {
        const vd dk = xv - load(w.bk + kBk * k);
        const vd D = dk * dk;
        if (CASE == 0)
            return D * rpool;
        if (CASE == 1) {
            const vd g = (dfl * D) * rden;
            return select(yv == load(w.bk + kBk * k + 12), c2v * g, g);
        }
        if (CASE == 2)
            return load(w.bk + kBk * k + 8) + D * load(w.bk + kBk * k + 4);
        return select(yv == load(w.bk + kBk * k + 12), qown, load(w.bk + kBk * k + 8) + D * load(w.bk + kBk * k + 4));
    }

    // The approximate trial score of class k as if k were not the
    // sample's own class (for CASE 0 and 2 the two are the same). For the
    // per-class model also (x - m_k)^2 / s_k in z and log' s_k in lk.
    VESK_INLINE vd other(vd Sk, const StepWork& w, int k, vd& z, vd& lk) const
    {
        const vd dk = xv - load(w.bk + kBk * k);
        const vd D = dk * dk;
        if (CASE == 0)
            return Sk + D * rpool;
        if (CASE == 4)
            return Sk * rden + D;
        z = D * load(w.bk + kBk * k + 4);
        lk = load(w.bk + kBk * k + 8);
        return Sk + (lk + z);
    }

    // CASE 4: the approximate scaled trial score of the own class, the
    // factor c^2 on its term.
    VESK_INLINE vd own_trial(const StepWork& w, int i) const
    {
        return load(w.sy + i) * rden + c2v * dy2;
    }

    // CASE 5, first try: the own class's trial score to second order in e
    // (own_series): log1p(e) ~ e - e^2/2, 1 / (1 + e) ~ 1 - e + e^2, for
    // |e| <= 1/4 (e <= 0) with errors below |e|^3 / (3 (1 - |e|)) <=
    // 0.45 |e|^3 and, relative to q, |e|^3 / (1 + e) <= 1.34 |e|^3; with the
    // roundings of own_series, extra = |e|^3 (0.5 + 1.4 |q0|) + 2^-46 (|q0|
    // + 1) covers them. Infinite extra (so undecided) outside that range.
    // Samples it leaves undecided take own_fused.
    VESK_INLINE vd own_coarse(const StepWork& w, int i, vd zy, vd lky, vd& extra) const
    {
        const vd e = -(zy * load(w.ceps + i));
        const vd q0 = zy * load(w.c2nu + i);
        const vd aq = vabs(q0);
        const vd e2 = e * e;
        const vd ae3 = e2 * vabs(e);
        extra = ae3 * (splat(0.5) + splat(1.4) * aq) + splat(0x1p-46) * (aq + splat(1.0));
        extra = select(vabs(e) <= splat(0.25), extra, splat(HUGE_VAL));
        const vd lp = e - e2 * splat(0.5);
        const vd inv = (splat(1.0) - e) + e2;
        return load(w.sy + i) + (((lky + load(w.kap + i)) + lp) + q0 * inv);
    }

    // CASE 5 (per-class model with leave-one-out, error count): the own
    // class's approximate trial score from z = (x - m_y)^2 / s_y and
    // lk = log' s_y (own_series); B grows by its error term.
    VESK_INLINE vd own_fused(const StepWork& w, int i, vd zy, vd lky, const double* mcol,
                             const double* vcol)
    {
        vd own, extra;
        own_series(w, i, xv, zy, lky, mcol, vcol, own, extra);
        B2 = B2 + (extra + extra);
        return load(w.sy + i) + own;
    }
};

// What leave-one-out adds per sample, for samples [i0, i1) of candidate v
// in groups of four: no dependence between the groups, so the divisions
// overlap. CASE 1: own = 1 / (dfpool s - c (x - m_y)^2); CASE 3: own = the
// own class's approximate contribution (own_series). bextra: the added
// error term, infinite where the bound does not hold (a divisor outside
// [2^-1000, 2^1000], t negative).
template <int CASE>
VESK_INLINE void own_pass(StepWork& w, const double* xcol, const double* mcol,
                          const double* vcol, int i0, int i1, double dspool, int K = 0)
{
    for (int i = i0; i + 4 <= i1; i += 4) {
        const int* y = w.ylab + i;
        const vd xv = load(xcol + i);
        // The own class's mean (CASE 3: also its reciprocal variance ry and
        // log variance ly): by selection over the classes when K is a
        // compile-time constant (the loop unrolls), else gathered. The
        // pooled model (CASE 1) has one variance: nothing per class.
        vd my, ry = splat(0.0), ly = splat(0.0);
        if (K > 0) {
            const vd yv = load(w.ylabd + i);
            my = load(w.bk);
            if (CASE == 3) {
                ry = load(w.bk + 4);
                ly = load(w.bk + 8);
            }
            for (int k = 1; k < K; ++k) {
                const vl own = yv == load(w.bk + kBk * k + 12);
                my = select(own, load(w.bk + kBk * k), my);
                if (CASE == 3) {
                    ry = select(own, load(w.bk + kBk * k + 4), ry);
                    ly = select(own, load(w.bk + kBk * k + 8), ly);
                }
            }
        } else {
            my = vd{mcol[y[0] - 1], mcol[y[1] - 1], mcol[y[2] - 1], mcol[y[3] - 1]};
            if (CASE == 3) {
                ry = vd{w.rk[y[0] - 1], w.rk[y[1] - 1], w.rk[y[2] - 1], w.rk[y[3] - 1]};
                ly = vd{w.lk[y[0] - 1], w.lk[y[1] - 1], w.lk[y[2] - 1], w.lk[y[3] - 1]};
            }
        }
        const vd dy = xv - my;
        const vd dy2 = dy * dy;
        const vd cv = load(w.cfac + i);
        if (CASE == 1) {
            // As the exact code: dfpool * s - c * (dy * dy).
            const vd den = splat(dspool) - cv * dy2;
            store(w.own + i, splat(1.0) / den);
            store(w.bextra + i, select(out_of_range(den), splat(HUGE_VAL), splat(0.0)));
        } else {
            (void)cv;
            vd own, extra;
            own_series(w, i, xv, dy2 * ry, ly, mcol, vcol, own, extra);
            store(w.own + i, own);
            store(w.bextra + i, extra);
        }
    }
}

// Samples [i0, i1) (0-based) of candidate v, in groups of four: the error
// count of the accepted lanes, and in `undecided` a lane mask that is
// non-zero where some sample was not accepted. With CAREFUL, the samples
// not accepted are redone exactly and counted as well.
// KC: the number of classes when known at compile time (the class loop
// then unrolls), 0 otherwise.
template <int CASE, int KC, bool CAREFUL>
VESK_INLINE int errors_groups(Robject& r, const TMatrix<double>& S, int v, StepWork& w, int i0,
                              int i1, double rpool, double dspool, double lmax, vl& undecided)
{
    const int n = w.n;
    const int K = KC ? KC : w.K;
    const double* xcol = r.train.elem + static_cast<long>(v - 1) * r.train.nrows();
    const double* mcol = r.means.elem + static_cast<long>(v - 1) * r.means.nrows();
    const double* vcol = r.variances.elem + static_cast<long>(v - 1) * r.variances.nrows();
    const double* Sv = S.elem;
    const vd A = splat(kA);
    vl cnt = {0, 0, 0, 0};
    vl und = {0, 0, 0, 0};
    int errs = 0;
    Lanes<CASE> L;
    for (int i = i0; i + 4 <= i1; i += 4) {
        L.prep(r, w, xcol, mcol, vcol, i, rpool, dspool, lmax, KC);
        // mo: the smallest approximate trial score over the classes other
        // than the sample's own; ty: the own class's.
        vd mo = splat(HUGE_VAL), ty = splat(0.0), zy = splat(0.0), lky = splat(0.0);
        for (int k = 0; k < K; ++k) {
            vd z, lk;
            const vd t = L.other(load(Sv + static_cast<long>(k) * n + i), w, k, z, lk);
            const vl own = L.yv == load(w.bk + kBk * k + 12);
            if (CASE == 0 || CASE == 2)
                ty = select(own, t, ty);
            if (CASE == 5) {
                zy = select(own, z, zy);
                lky = select(own, lk, lky);
            }
            const vd tm = select(own, splat(HUGE_VAL), t);
            mo = k == 0 ? tm : (tm < mo ? tm : mo);
        }
        if (CASE == 4)
            ty = L.own_trial(w, i);
        // The sample is surely right when the own class's score lies more
        // than the two error bounds below mo, surely wrong when above (see
        // the comment at the top).
        vd B2 = L.B2;
        if (CASE == 5) {
            vd extra;
            ty = L.own_coarse(w, i, zy, lky, extra);
            B2 = B2 + (extra + extra);
        }
        vd M = vabs(mo) + vabs(ty);
        vd diff = mo - ty;
        vl ok = (vabs(diff) > A * M + B2) & (M < splat(kHi)) & ~L.bad;
        if (CASE == 5 && !all(ok)) {
            ty = L.own_fused(w, i, zy, lky, mcol, vcol);
            M = vabs(mo) + vabs(ty);
            diff = mo - ty;
            ok = (vabs(diff) > A * M + L.B2) & (M < splat(kHi)) & ~L.bad;
        }
        cnt -= ok & (diff < splat(0.0));
        und |= ~ok;
        if (CAREFUL && !(ok[0] & ok[1] & ok[2] & ok[3])) {
            for (int l = 0; l < 4; ++l)
                if (!ok[l])
                    errs += exact_prediction(r, S, i + l + 1, v) != w.ylab[i + l];
        }
    }
    undecided = und;
    return errs + static_cast<int>(cnt[0] + cnt[1] + cnt[2] + cnt[3]);
}

// Samples [i0, i1) (0-based) of candidate v; returns their error count.
// A first pass takes no branch per group; only when it leaves some sample
// undecided is the range redone with the exact evaluation of those samples.
template <int CASE, int KC>
VESK_INLINE int errors_range(Robject& r, const TMatrix<double>& S, int v, StepWork& w, int i0,
                             int i1, double rpool, double dspool, double lmax)
{
    vl und;
    int errs = errors_groups<CASE, KC, false>(r, S, v, w, i0, i1, rpool, dspool, lmax, und);
    if (any(und))
        errs = errors_groups<CASE, KC, true>(r, S, v, w, i0, i1, rpool, dspool, lmax, und);
    const int tail = i0 + ((i1 - i0) & ~3);
    for (int i = tail; i < i1; ++i)
        errs += exact_prediction(r, S, i + 1, v) != w.ylab[i];
    return errs;
}

// Per-candidate constants: means, reciprocal variances and log variances
// of each class. Returns false when a variance lies outside the range that
// the bound covers; the candidate is then counted exactly.
VESK_INLINE bool candidate_constants(Robject& r, int v, StepWork& w, double& rpool,
                                     double& dspool, double& lmax)
{
    const int K = w.K;
    bool ok = true;
    for (int k = 1; k <= K; ++k) {
        w.mk[k - 1] = r.means(k, v);
        store(w.bk + kBk * (k - 1), splat(w.mk[k - 1]));
        ok = ok && std::fabs(w.mk[k - 1]) <= kXmax;
    }
    lmax = 0.0;
    if (r.pooled) {
        const double s = r.variances(1, v);
        rpool = 1.0 / s;
        dspool = static_cast<double>(r.dfpool) * s;
        store(w.cst, splat(rpool));
        store(w.cst + 4, splat(dspool));
        store(w.cst + 8, splat(1.0 / static_cast<double>(r.dfloo)));
        // Leave-one-out on no degrees of freedom (n = K + 1) leaves the
        // scaled scores undefined: counted exactly.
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
            store(w.bk + kBk * k + 4, splat(rv[l]));
            store(w.bk + kBk * k + 8, splat(lv[l]));
            store(w.bk + kBk * k + 16, splat(sv[l]));
            const double a = std::fabs(lv[l]);
            lmax = a > lmax ? a : lmax;
        }
    }
    return true;
}

template <int CASE, int KC>
VESK_INLINE void errors_untabulated_k(Robject& r, const TMatrix<double>& S, StepWork& w)
{
    const int n = w.n;
    const int K = w.K;
    // Samples in chunks whose scores (chunk x K doubles) and stretch of the
    // candidate column stay in the first-level cache while every candidate
    // passes over them.
    int chunk = (3072 / (K + 1)) & ~3;
    if (chunk < 64)
        chunk = 64;
    for (int c = 0; c < w.ncand; ++c)
        w.errs[c] = 0;
    for (int i0 = 0; i0 < n; i0 += chunk) {
        const int i1 = i0 + chunk < n ? i0 + chunk : n;
        for (int c = 0; c < w.ncand; ++c) {
            const int v = w.cand[c];
            double rpool = 0.0, dspool = 0.0, lmax = 0.0;
            int e = 0;
            if (candidate_constants(r, v, w, rpool, dspool, lmax)) {
                e = errors_range<CASE, KC>(r, S, v, w, i0, i1, rpool, dspool, lmax);
            } else {
                for (int i = i0; i < i1; ++i)
                    e += exact_prediction(r, S, i + 1, v) != w.ylab[i];
            }
            w.errs[c] += e;
        }
    }
}

// The class loop unrolled for the small class counts.
template <int CASE>
VESK_INLINE void errors_untabulated(Robject& r, const TMatrix<double>& S, StepWork& w)
{
    switch (w.K) {
    case 2: errors_untabulated_k<CASE, 2>(r, S, w); return;
    case 3: errors_untabulated_k<CASE, 3>(r, S, w); return;
    case 4: errors_untabulated_k<CASE, 4>(r, S, w); return;
    case 5: errors_untabulated_k<CASE, 5>(r, S, w); return;
    default: errors_untabulated_k<CASE, 0>(r, S, w); return;
    }
}

// The table holds the exact contributions: a sample's trial scores need
// only additions. Read in storage order: samples outermost, then the K
// values of each candidate.
//
// Straightforward per candidate (any K): the sequential first minimum.
VESK_INLINE int tabulated_prediction(const double* s, const double* q, int K)
{
    int pred = 1;
    double mn = s[0] + q[0];
    for (int k = 1; k < K; ++k) {
        const double t = s[k] + q[k];
        const bool lt = t < mn;
        mn = lt ? t : mn;
        pred = lt ? k + 1 : pred;
    }
    return pred;
}

// NV vectors of four classes per candidate (K <= 4 NV). Without NaN the
// sequential first minimum is at the own class y exactly when
// t_y <= t_k for every k and t_y < t_k for every k < y, so the candidate
// misclassifies the sample exactly when some k has t_k < t_y, or k < y and
// t_k <= t_y. The K values of a candidate are contiguous: lanes k >= K
// read the next values of the table, and get the score +inf, so that they
// never compare below t_y (a NaN there only sends the sample to the
// straightforward loop). Only the first JB vectors hold classes k < y.
// A NaN trial score anywhere in the sample makes the sample redo every
// candidate with the straightforward loop. Returns an all-ones lane mask
// where the candidate misclassifies.
template <int NV, int JB>
VESK_INLINE vl tabulated_vector(const vd* sv, const vl* before, const double* q, vd syv, int y,
                                vl& nan)
{
    const vd ty = syv + splat(q[y - 1]);
    vd t[NV];
    for (int j = 0; j < NV; ++j)
        t[j] = sv[j] + load(q + 4 * j);
    vl e = t[0] < ty;
    for (int j = 1; j < NV; ++j)
        e |= t[j] < ty;
    for (int j = 0; j < JB; ++j)
        e |= (t[j] <= ty) & before[j];
    // Unordered pairs: one compare finds a NaN in either vector.
    for (int j = 0; j + 1 < NV; j += 2)
        nan |= (t[j] != t[j]) | (t[j + 1] != t[j + 1]);
    if (NV & 1)
        nan |= t[NV - 1] != t[NV - 1];
    return e;
}

// Lane l of the result: all ones where some lane of e_l is set.
VESK_INLINE vl any4(vl e0, vl e1, vl e2, vl e3)
{
    const vl a = __builtin_shufflevector(e0, e1, 0, 4, 2, 6) | __builtin_shufflevector(e0, e1, 1, 5, 3, 7);
    const vl b = __builtin_shufflevector(e2, e3, 0, 4, 2, 6) | __builtin_shufflevector(e2, e3, 1, 5, 3, 7);
    return __builtin_shufflevector(a, b, 0, 1, 4, 5) | __builtin_shufflevector(a, b, 2, 3, 6, 7);
}

// A sample's scores s (4 NV values, +inf beyond K) as vectors, and the
// masks of the lanes holding classes before its own class y.
template <int NV>
VESK_INLINE void sample_vectors(const double* s, int y, vd* sv, vl* before)
{
    for (int j = 0; j < NV; ++j) {
        sv[j] = load(s + 4 * j);
        const vd kk = {4.0 * j, 4.0 * j + 1, 4.0 * j + 2, 4.0 * j + 3};
        before[j] = kk < splat(y - 1.0);
    }
}

// One sample: candidates [0, cend) with the vectors, four at a time into
// the counters cnt (doubles, exact up to 2^53); returns the NaN mask.
template <int NV, int JB>
VESK_INLINE vl tabulated_sample(const StepWork& w, const double* row, const double* s, int y,
                                int cend, double* cnt)
{
    const int K = w.K;
    vd sv[NV];
    vl before[NV];
    sample_vectors<NV>(s, y, sv, before);
    const vd syv = splat(s[y - 1]);
    const long long onebits = 0x3ff0000000000000LL;
    const vl one = {onebits, onebits, onebits, onebits};
    vl nan = {0, 0, 0, 0};
    const int* cand = w.cand;
    int c = 0;
    for (; c + 4 <= cend; c += 4) {
        const vl e0 = tabulated_vector<NV, JB>(sv, before, row + static_cast<long>(cand[c] - 1) * K, syv, y, nan);
        const vl e1 = tabulated_vector<NV, JB>(sv, before, row + static_cast<long>(cand[c + 1] - 1) * K, syv, y, nan);
        const vl e2 = tabulated_vector<NV, JB>(sv, before, row + static_cast<long>(cand[c + 2] - 1) * K, syv, y, nan);
        const vl e3 = tabulated_vector<NV, JB>(sv, before, row + static_cast<long>(cand[c + 3] - 1) * K, syv, y, nan);
        store(cnt + c, load(cnt + c) + (vd)(any4(e0, e1, e2, e3) & one));
    }
    for (; c < cend; ++c)
        cnt[c] += any(tabulated_vector<NV, JB>(sv, before, row + static_cast<long>(cand[c] - 1) * K, syv, y, nan));
    return nan;
}

template <int NV>
VESK_INLINE void errors_tabulated_vec(Robject& r, const TMatrix<double>& S, StepWork& w)
{
    const int n = w.n;
    const int p = w.p;
    const int K = w.K;
    double* s = w.tk;
    double* cnt = w.dapprox;
    const long rowlen = static_cast<long>(p) * K;
    for (int c = 0; c < w.ncand; ++c)
        cnt[c] = 0.0;
    // Candidates whose vectors would run past the end of the table (the
    // last sample only) use the straightforward loop.
    int clast = w.ncand;
    while (clast > 0 && static_cast<long>(w.cand[clast - 1] - 1) * K + 4 * NV > rowlen)
        --clast;
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 4 * NV; ++k)
            s[k] = k < K ? S.elem[i + static_cast<long>(k) * n] : HUGE_VAL;
        const double* row = r.table + static_cast<long>(i) * rowlen;
        const int y = w.ylab[i];
        const int cend = i == n - 1 ? clast : w.ncand;
        vl nan;
        switch ((y + 2) / 4) {  // vectors holding classes before y
        case 0: nan = tabulated_sample<NV, 0>(w, row, s, y, cend, cnt); break;
        case 1: nan = tabulated_sample<NV, (NV < 1 ? NV : 1)>(w, row, s, y, cend, cnt); break;
        case 2: nan = tabulated_sample<NV, (NV < 2 ? NV : 2)>(w, row, s, y, cend, cnt); break;
        case 3: nan = tabulated_sample<NV, (NV < 3 ? NV : 3)>(w, row, s, y, cend, cnt); break;
        default: nan = tabulated_sample<NV, NV>(w, row, s, y, cend, cnt); break;
        }
        for (int c = cend; c < w.ncand; ++c)
            w.errs[c] += tabulated_prediction(s, row + static_cast<long>(w.cand[c] - 1) * K, K) != y;
        if (any(nan)) {
            // Replace the vector verdicts of this sample by the exact ones.
            vd svv[NV];
            vl bf[NV];
            sample_vectors<NV>(s, y, svv, bf);
            for (int c = 0; c < cend; ++c) {
                const double* q = row + static_cast<long>(w.cand[c] - 1) * K;
                vl dummy = {0, 0, 0, 0};
                w.errs[c] += (tabulated_prediction(s, q, K) != y) -
                             any(tabulated_vector<NV, NV>(svv, bf, q, splat(s[y - 1]), y, dummy));
            }
        }
    }
    for (int c = 0; c < w.ncand; ++c)
        w.errs[c] += static_cast<int>(cnt[c]);
}

VESK_INLINE void errors_tabulated(Robject& r, const TMatrix<double>& S, StepWork& w)
{
    const int n = w.n;
    const int p = w.p;
    const int K = w.K;
    for (int c = 0; c < w.ncand; ++c)
        w.errs[c] = 0;
    switch ((K + 3) / 4) {
    case 1: errors_tabulated_vec<1>(r, S, w); return;
    case 2: errors_tabulated_vec<2>(r, S, w); return;
    case 3: errors_tabulated_vec<3>(r, S, w); return;
    case 4: errors_tabulated_vec<4>(r, S, w); return;
    default: break;
    }
    double* s = w.tk;
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < K; ++k)
            s[k] = S.elem[i + static_cast<long>(k) * n];
        const double* row = r.table + static_cast<long>(i) * p * K;
        const int y = w.ylab[i];
        for (int c = 0; c < w.ncand; ++c)
            w.errs[c] += tabulated_prediction(s, row + static_cast<long>(w.cand[c] - 1) * K, K) != y;
    }
}

// Deviance filter. For a sample with exact trial scores t and
// approximate ones t' (|t_k - t'_k| <= E for every k), the term
// F(t) = 2 ln sum_k exp(-(t_k - m)/2) + (t_y - m) does not depend on m
// and moves by at most 2E (its partial derivatives sum to at most 2 in
// absolute value). The exact evaluation (exp and log within 1 ulp, the
// sum of K terms in [0, 1] of which one is 1) is within
// 2 (8 K u) + 2 u (t_y - m) + u F of F(t); the approximate one (exp' and
// log' of vec_math.h, relative 2^-32 and absolute 2^-32 (|log'| + 1))
// within 2^-31 (ln K + 3.1) + 16 K u + 2 u (t'_y - m') + u F' of F(t').
// The code takes per sample
// eps = 2.5 E + 2^-28 (K + 4) + 2^-48 ((t'_y - m') + F'), which covers
// both with room to spare. The deviance adds n non-negative terms in
// sample order; each of the two sums is within (n - 1) u of the sum of
// its terms, so |D - D'| <= sum eps + 2.02 n u (D' + sum eps); the bound
// stored is twice that. A sample whose scores are not finite, or that
// lies outside the range of the contribution bound, makes the bound NaN:
// the driver then takes the straightforward scan for the step.
// G groups of four samples side by side (independent chains of exp and
// log). t: K blocks of 4G trial scores, block k holding class k of every
// lane; ty and E: the own-class score and error bound of each lane.
template <int G>
VESK_INLINE void deviance_terms(const double* t, int K, const vd* ty, const vd* E, vd* term,
                                vd* eps)
{
    vd m[G], sum[G];
    for (int g = 0; g < G; ++g) {
        m[g] = load(t + 4 * g);
        sum[g] = splat(0.0);
    }
    for (int k = 1; k < K; ++k)
        for (int g = 0; g < G; ++g) {
            const vd tk = load(t + 4 * (G * k + g));
            m[g] = select(tk < m[g], tk, m[g]);
        }
    for (int k = 0; k < K; ++k)
        for (int g = 0; g < G; ++g)
            sum[g] = sum[g] + exp_approx(splat(-0.5) * (load(t + 4 * (G * k + g)) - m[g]));
    for (int g = 0; g < G; ++g) {
        const vd dty = ty[g] - m[g];
        term[g] = splat(2.0) * log_approx(sum[g]) + dty;
        eps[g] = splat(2.5) * E[g] + splat(0x1p-28 * (K + 4)) + splat(0x1p-48) * (dty + term[g]);
    }
}

// The exact term of sample i (1-based) under candidate v.
double exact_term(Robject& r, const TMatrix<double>& S, int i, int v, double* t)
{
    const int K = S.ncols();
    for (int k = 1; k <= K; ++k)
        t[k - 1] = S(i, k) + r.value(i, v, k);
    double mn = t[0];
    for (int k = 2; k <= K; ++k)
        if (t[k - 1] < mn)
            mn = t[k - 1];
    double sum = 0.0;
    for (int k = 1; k <= K; ++k)
        sum = sum + std::exp(-0.5 * (t[k - 1] - mn));
    const int y = r.labels(i);
    return 2.0 * std::log(sum) + (t[y - 1] - mn);
}

VESK_INLINE double final_bound(double D, double E, int n)
{
    return 2.0 * (E + 2.02 * n * 0x1p-53 * (D + E)) + kTiny;
}

// Groups of four samples evaluated side by side.
const int kGroups = 4;

template <int CASE>
VESK_INLINE void deviances_untabulated(Robject& r, const TMatrix<double>& S, StepWork& w)
{
    const int n = w.n;
    const int K = w.K;
    const double* Sv = S.elem;
    const vd A = splat(kA);
    double* t = w.tk;  // K blocks of 4 kGroups
    for (int c = 0; c < w.ncand; ++c) {
        const int v = w.cand[c];
        double rpool = 0.0, dspool = 0.0, lmax = 0.0;
        if (!candidate_constants(r, v, w, rpool, dspool, lmax)) {
            w.dapprox[c] = 0.0;
            w.dbound[c] = NAN;
            continue;
        }
        const double* xcol = r.train.elem + static_cast<long>(v - 1) * r.train.nrows();
        const double* mcol = r.means.elem + static_cast<long>(v - 1) * r.means.nrows();
        const double* vcol = r.variances.elem + static_cast<long>(v - 1) * r.variances.nrows();
        const int G = kGroups;
        Lanes<CASE> L[G];
        if (CASE == 1 || CASE == 3)
            own_pass<CASE>(w, xcol, mcol, vcol, 0, n, dspool);
        vd Dsum = splat(0.0), Esum = splat(0.0);
        int i = 0;
        // 4G samples at a time: G independent chains of exp and log.
        for (; i + 4 * G <= n; i += 4 * G) {
            vd acc[G], amax[G], ty[G], E[G], term[G], eps[G];
            for (int g = 0; g < G; ++g) {
                L[g].prep(r, w, xcol, mcol, vcol, i + 4 * g, rpool, dspool, lmax);
                acc[g] = amax[g] = ty[g] = splat(0.0);
            }
            for (int k = 0; k < K; ++k)
                for (int g = 0; g < G; ++g) {
                    const vd tk = load(Sv + static_cast<long>(k) * n + i + 4 * g) + L[g].q(w, k);
                    store(t + 4 * (G * k + g), tk);
                    acc[g] = acc[g] + tk;
                    const vd a = vabs(tk);
                    amax[g] = select(a > amax[g], a, amax[g]);
                    ty[g] = select(L[g].yv == load(w.bk + kBk * k + 12), tk, ty[g]);
                }
            // A lane outside the bound gets a NaN error term.
            for (int g = 0; g < G; ++g) {
                const vd e = A * amax[g] + L[g].B;
                E[g] = select(finite(acc[g]) & finite(e) & ~L[g].bad, e, splat(NAN));
            }
            deviance_terms<G>(t, K, ty, E, term, eps);
            for (int g = 0; g < G; ++g) {
                Dsum = Dsum + term[g];
                Esum = Esum + eps[g];
            }
        }
        for (; i + 4 <= n; i += 4) {
            L[0].prep(r, w, xcol, mcol, vcol, i, rpool, dspool, lmax);
            vd acc = splat(0.0), amax = splat(0.0), ty = splat(0.0);
            for (int k = 0; k < K; ++k) {
                const vd tk = load(Sv + static_cast<long>(k) * n + i) + L[0].q(w, k);
                store(t + 4 * k, tk);
                acc = acc + tk;
                const vd a = vabs(tk);
                amax = select(a > amax, a, amax);
                ty = select(L[0].yv == load(w.bk + kBk * k + 12), tk, ty);
            }
            const vd e = A * amax + L[0].B;
            const vd E = select(finite(acc) & finite(e) & ~L[0].bad, e, splat(NAN));
            vd term, eps;
            deviance_terms<1>(t, K, &ty, &E, &term, &eps);
            Dsum = Dsum + term;
            Esum = Esum + eps;
        }
        double D = Dsum[0] + Dsum[1] + Dsum[2] + Dsum[3];
        const double E = Esum[0] + Esum[1] + Esum[2] + Esum[3];
        for (; i < n; ++i)
            D += exact_term(r, S, i + 1, v, w.tk + 4 * kGroups * K);
        w.dapprox[c] = D;
        w.dbound[c] = final_bound(D, E, n);
    }
}

// G groups of four candidates c .. c + 4G - 1 of one sample (table row
// `row`, scores sc, own class y): their terms and error terms are added to
// the candidates' running sums.
template <int G>
VESK_INLINE void tabulated_groups(StepWork& w, const double* row, const double* sc, int y, int c,
                                  double* t)
{
    const int K = w.K;
    vd acc[G], ty[G], E[G], term[G], eps[G];
    const double* q[4 * G];
    for (int l = 0; l < 4 * G; ++l)
        q[l] = row + static_cast<long>(w.cand[c + l] - 1) * K;
    for (int g = 0; g < G; ++g)
        acc[g] = splat(0.0);
    for (int k = 0; k < K; ++k)
        for (int g = 0; g < G; ++g) {
            const double** qg = q + 4 * g;
            const vd tk = splat(sc[k]) + vd{qg[0][k], qg[1][k], qg[2][k], qg[3][k]};
            store(t + 4 * (G * k + g), tk);
            acc[g] = acc[g] + tk;
        }
    for (int g = 0; g < G; ++g) {
        ty[g] = load(t + 4 * (G * (y - 1) + g));
        E[g] = select(finite(acc[g]), splat(0.0), splat(NAN));
    }
    deviance_terms<G>(t, K, ty, E, term, eps);
    for (int g = 0; g < G; ++g) {
        store(w.dapprox + c + 4 * g, load(w.dapprox + c + 4 * g) + term[g]);
        store(w.dbound + c + 4 * g, load(w.dbound + c + 4 * g) + eps[g]);
    }
}

// Tabulated: the trial scores are exact; read the table in storage order,
// groups of four candidates of one sample side by side.
VESK_INLINE void deviances_tabulated(Robject& r, const TMatrix<double>& S, StepWork& w)
{
    const int n = w.n;
    const int p = w.p;
    const int K = w.K;
    double* t = w.tk;  // K groups of four
    double* sc = w.tk + 4 * kGroups * K;  // K scores of the sample, K trial scores
    for (int c = 0; c < w.ncand; ++c)
        w.dapprox[c] = w.dbound[c] = 0.0;
    const int c4 = w.ncand & ~3;
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < K; ++k)
            sc[k] = S.elem[i + static_cast<long>(k) * n];
        const double* row = r.table + static_cast<long>(i) * p * K;
        const int y = w.ylab[i];
        int c = 0;
        for (; c + 4 * kGroups <= c4; c += 4 * kGroups)
            tabulated_groups<kGroups>(w, row, sc, y, c, t);
        for (; c < c4; c += 4)
            tabulated_groups<1>(w, row, sc, y, c, t);
        for (int c = c4; c < w.ncand; ++c)
            w.dapprox[c] += exact_term(r, S, i + 1, w.cand[c], sc + K);
    }
    for (int c = 0; c < w.ncand; ++c)
        w.dbound[c] = final_bound(w.dapprox[c], w.dbound[c], n);
}

template <bool WIDE>
VESK_INLINE void deviances_dispatch(Robject& r, const TMatrix<double>& S, StepWork& w)
{
    (void)WIDE;
    if (r.tabulated)
        deviances_tabulated(r, S, w);
    else if (r.pooled)
        r.loo ? deviances_untabulated<1>(r, S, w) : deviances_untabulated<0>(r, S, w);
    else
        r.loo ? deviances_untabulated<3>(r, S, w) : deviances_untabulated<2>(r, S, w);
}

__attribute__((target("avx2"))) void deviances_avx2(Robject& r, const TMatrix<double>& S,
                                                    StepWork& w)
{
    deviances_dispatch<true>(r, S, w);
}

void deviances_generic(Robject& r, const TMatrix<double>& S, StepWork& w)
{
    deviances_dispatch<false>(r, S, w);
}

template <bool WIDE>
VESK_INLINE void errors_dispatch(Robject& r, const TMatrix<double>& S, StepWork& w)
{
    (void)WIDE;
    // The table holds every contribution, but reading one costs more than
    // computing it in the filter, except for the per-class model with
    // leave-one-out (a logarithm and a division per sample, where the
    // table is up to twice as fast). Both give the same counts.
    if (r.tabulated && r.loo && !r.pooled)
        errors_tabulated(r, S, w);
    else if (r.pooled)
        r.loo ? errors_untabulated<4>(r, S, w) : errors_untabulated<0>(r, S, w);
    else
        r.loo ? errors_untabulated<5>(r, S, w) : errors_untabulated<2>(r, S, w);
}

__attribute__((target("avx2"))) void errors_avx2(Robject& r, const TMatrix<double>& S,
                                                 StepWork& w)
{
    errors_dispatch<true>(r, S, w);
}

void errors_generic(Robject& r, const TMatrix<double>& S, StepWork& w)
{
    errors_dispatch<false>(r, S, w);
}

bool have_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

}  // namespace

StepWork::StepWork(Robject& r)
    : n(r.nsamp), p(r.nvar), K(r.nclass),
      dstore(15L * (n > 0 ? n : 0) + 2L * (p > 0 ? p : 0) +
             (4L * kGroups + 25) * (K > 0 ? K : 0) + 20),
      istore(n + 2L * (p > 0 ? p : 0) + 2)
{
    const long nn = n > 0 ? n : 0;
    const long pp = p > 0 ? p : 0;
    const long kk = K > 0 ? K : 0;
    double* d = dstore.data;
    ylabd = d; d += nn;
    cfac = d; d += nn;
    c2 = d; d += nn;
    ny1 = d; d += nn;
    ny2 = d; d += nn;
    rny2 = d; d += nn;
    ceps = d; d += nn;
    c2nu = d; d += nn;
    kap = d; d += nn;
    smax = d; d += nn;
    sy = d; d += nn;
    smax2 = d; d += nn;
    smax2t = d; d += nn;
    own = d; d += nn;
    bextra = d; d += nn;
    dapprox = d; d += pp;
    dbound = d; d += pp;
    mk = d; d += kk;
    rk = d; d += kk;
    lk = d; d += kk;
    bk = d; d += kBk * kk;
    cst = d; d += 12;
    for (long k = 0; k < kk; ++k)
        for (int l = 0; l < kBk; ++l)
            bk[kBk * k + l] = l >= 12 && l < 16 ? static_cast<double>(k + 1) : 0.0;
    tk = d;
    int* q = istore.data;
    ylab = q; q += nn;
    errs = q; q += pp;
    cand = q;
    ncand = 0;
    for (int i = 1; i <= n; ++i) {
        const int y = r.labels(i);
        const int ny = r.counts(y);
        ylab[i - 1] = y;
        ylabd[i - 1] = static_cast<double>(y);
        // As Robject::value forms it.
        const double c = static_cast<double>(ny) / static_cast<double>(ny - 1);
        cfac[i - 1] = c;
        c2[i - 1] = c * c;
        ny1[i - 1] = static_cast<double>(ny - 1);
        ny2[i - 1] = static_cast<double>(ny - 2);
        rny2[i - 1] = 1.0 / static_cast<double>(ny - 2);
        // The constants of the per-class model's leave-one-out series; NaN
        // for classes of two samples or fewer sends those samples to the
        // general form.
        const bool series = ny >= 3;
        ceps[i - 1] = series ? c / static_cast<double>(ny - 1) : NAN;
        c2nu[i - 1] = series ? (c * c) * (static_cast<double>(ny - 2) / static_cast<double>(ny - 1)) : NAN;
        kap[i - 1] = series ? std::log(static_cast<double>(ny - 1) / static_cast<double>(ny - 2)) : NAN;
    }
}

void candidate_errors(Robject& r, const TMatrix<double>& S, const TVector<int>& selected,
                      StepWork& w)
{
    collect_candidates(selected, w);
    if (w.n == 0 || w.K == 1) {
        // One class: every prediction is class 1.
        int e = 0;
        for (int i = 0; i < w.n; ++i)
            e += w.ylab[i] != 1;
        for (int c = 0; c < w.ncand; ++c)
            w.errs[c] = e;
        return;
    }
    if (!(r.tabulated && r.loo && !r.pooled))
        score_bounds(S, w);
    if (have_avx2())
        errors_avx2(r, S, w);
    else
        errors_generic(r, S, w);
}

void candidate_deviances(Robject& r, const TMatrix<double>& S, const TVector<int>& selected,
                         StepWork& w)
{
    collect_candidates(selected, w);
    if (!r.tabulated)
        score_bounds(S, w);
    if (have_avx2())
        deviances_avx2(r, S, w);
    else
        deviances_generic(r, S, w);
}

void exact_deviance(Robject& r, const TMatrix<double>& S, int v, double* t, double& D, int& errs)
{
    const int n = S.nrows();
    const int K = S.ncols();
    D = 0.0;
    errs = 0;
    for (int i = 1; i <= n; ++i) {
        for (int k = 1; k <= K; ++k)
            t[k - 1] = S(i, k) + r.value(i, v, k);
        int pred = 1;
        double mn = t[0];
        for (int k = 2; k <= K; ++k) {
            if (t[k - 1] < mn) {
                mn = t[k - 1];
                pred = k;
            }
        }
        const int y = r.labels(i);
        errs += y != pred;
        double sum = 0.0;
        for (int k = 1; k <= K; ++k)
            sum = sum + std::exp(-0.5 * (t[k - 1] - mn));
        D = D + (2.0 * std::log(sum) + (t[y - 1] - mn));
    }
}

}  // namespace vesk_kernels
