// What every model/leave-one-out case of the untabulated scans holds for
// the W samples i .. i+W-1 of one candidate, W the lanes of the vector
// type D (library private).
//
// A case (cases_pooled.h, cases_quadratic.h) is a class template over D
// deriving from Lanes<D> with its own constants and trial-score formula:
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
// count's decision), infinite in the lanes outside the bound
// (docs/kernels.md).
// Every lane is computed on its own, by the same operations at every width.
#ifndef VESK_LANES_H
#define VESK_LANES_H

#include "class_constants.h"

namespace vesk_kernels {

template <class D>
struct Lanes {
    typedef D Vector;
    typedef mask_of<D> M;
    static const int W = lanes_of<D>;
    // A case with kClassRegisters holds its classes' constants in registers
    // for a candidate when the class count is known at compile time
    // (begin<KC>, other_kc); the others read them from StepWork.
    static const bool kClassRegisters = false;
    D xv, yv, B, B2;

    // The common part of prep; LOGVAR: the class log variances are
    // approximate (candidate_constants), and their error, 2^-48 (|log'| +
    // 1) at most, joins the additive term.
    template <bool LOGVAR>
    VESK_INLINE void prep_lanes(const StepWork& w, const Columns& col, int i, double lmax)
    {
        xv = load<D>(col.x + i);
        yv = load<D>(w.ylabd + i);
        const double lerr = LOGVAR ? kLogFine * (lmax + 1.0) : 0.0;
        const double b = kA * lmax + kTiny + lerr;
        B = splat<D>(kA) * load<D>(w.smax + i) + splat<D>(b);
        B2 = load<D>(w.smax2 + i) + splat<D>(b + b);
    }

    // (x - m_k)^2 of the W samples.
    VESK_INLINE D dist2(const StepWork& w, int k) const
    {
        const D dk = xv - load<D>(w.mean_splat(k));
        return dk * dk;
    }

    // True in the lanes whose own class is k.
    VESK_INLINE M is_own(const StepWork& w, int k) const { return yv == load<D>(w.label_splat(k)); }
};

// The members of Lanes<D> that a case uses, named in its scope.
#define VESK_LANES_MEMBERS                                                                         \
    typedef Lanes<D> Base;                                                                         \
    typedef typename Base::M M;                                                                    \
    using Base::W;                                                                                 \
    using Base::xv;                                                                                \
    using Base::yv;                                                                                \
    using Base::B;                                                                                 \
    using Base::B2;                                                                                \
    using Base::dist2;                                                                             \
    using Base::is_own

// One value per lane from a per-class array v (0-based), by the lanes'
// labels y (1-based).
template <class D>
VESK_INLINE D by_label(const double* v, const int* y)
{
    return gather<D>([&](int l) { return v[y[l] - 1]; });
}

// The W samples' class means, gathered by their labels.
template <class D>
VESK_INLINE D gather_own(const StepWork& w, const double* mcol, int i)
{
    return by_label<D>(mcol, w.ylab + i);
}

// A case's own_group over samples [i0, i1): groups of W lanes, then of
// four, so that the same samples (every whole group of four) are covered
// at every width. No dependence between the groups, so the divisions
// overlap.
template <class Case>
VESK_INLINE void own_groups(StepWork& w, const Columns& col, int i0, int i1)
{
    int i = i0;
    for (; i + Case::W <= i1; i += Case::W)
        Case::template own_group<typename Case::Vector>(w, col, i);
    for (; i + 4 <= i1; i += 4)
        Case::template own_group<vd>(w, col, i);
}

}  // namespace vesk_kernels

#endif
