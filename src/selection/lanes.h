// What every model/leave-one-out case of the untabulated scans holds for
// four samples i .. i+3 of one candidate (library private).
//
// A case (cases_pooled.h, cases_quadratic.h) is a type deriving from
// Lanes with its own constants and trial-score formula:
//  - prep(r, w, col, i, lmax, kc): what depends on the samples only;
//  - deviance scans: q(w, k), the approximate contribution for class k
//    (0-based), and own_pass(w, col, i0, i1), what leave-one-out adds per
//    sample before the scan;
//  - error scans: other(Sk, w, k, own), the approximate trial score of
//    class k as if k were not the sample's own class (noting what the own
//    class needs where `own` is set); own_trial(w, i, B2), the own class's
//    trial score and the decision's error term; with kRefineOwn, own_fine,
//    a tighter own-class score for the lanes own_trial leaves undecided.
// B: the additive error term of every trial score (B2 = 2 B for the error
// count's decision); bad marks lanes outside the bound (docs/kernels.md).
#ifndef VESK_LANES_H
#define VESK_LANES_H

#include "class_constants.h"

namespace vesk_kernels {

struct Lanes {
    vd xv, yv, B, B2;
    vl bad;

    // The common part of prep; LOGVAR: the class log variances are
    // approximate (candidate_constants), and their error, 2^-48 (|log'| +
    // 1) at most, joins the additive term.
    template <bool LOGVAR>
    VESK_INLINE void prep_lanes(const StepWork& w, const Columns& col, int i, double lmax)
    {
        xv = load(col.x + i);
        yv = load(w.ylabd + i);
        const double lerr = LOGVAR ? kLogFine * (lmax + 1.0) : 0.0;
        const double b = kA * lmax + kTiny + lerr;
        B = splat(kA) * load(w.smax + i) + splat(b);
        B2 = load(w.smax2 + i) + splat(b + b);
        bad = vl{0, 0, 0, 0};
    }

    // (x - m_k)^2 of the four samples.
    VESK_INLINE vd dist2(const StepWork& w, int k) const
    {
        const vd dk = xv - load(w.mean4(k));
        return dk * dk;
    }

    // True in the lanes whose own class is k.
    VESK_INLINE vl is_own(const StepWork& w, int k) const { return yv == load(w.label4(k)); }
};

// The four samples' class means, gathered by their labels.
VESK_INLINE vd gather_own(const StepWork& w, const double* mcol, int i)
{
    const int* y = w.ylab + i;
    return vd{mcol[y[0] - 1], mcol[y[1] - 1], mcol[y[2] - 1], mcol[y[3] - 1]};
}

}  // namespace vesk_kernels

#endif
