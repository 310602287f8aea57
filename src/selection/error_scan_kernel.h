// The error-count scan without the table: filter-and-refine over groups of
// four samples (eight at AVX-512), for the pooled and per-class models with
// and without leave-one-out (the cases of cases_pooled.h and
// cases_quadratic.h). The filter decides a sample only when the bound
// proves the exact outcome (docs/kernels.md, "The error-count filter");
// every other sample is redone with the exact evaluation (exact_eval.h).
// Library private: error_scan_pooled.cpp, error_scan_quadratic.cpp and
// error_scan_quadratic_loo.cpp instantiate it for their cases, so that they
// compile side by side.
#ifndef VESK_SELECTION_ERROR_SCAN_KERNEL_H
#define VESK_SELECTION_ERROR_SCAN_KERNEL_H

#include "cases_pooled.h"
#include "cases_quadratic.h"
#include "exact_eval.h"
#include "step_kernels.h"

#include "../simd/dispatch.h"

namespace vesk_kernels {
namespace error_scan_detail {

// The decision's threshold on mo - ty (docs/kernels.md, "The error-count
// filter"): A M + B2 with M = |mo| + |ty|, infinite where M >= 2^1000 (or
// NaN) or B2 is (the lane outside the bound). A sample is surely right when
// mo - ty > thr, surely wrong when mo - ty < -thr (thr >= 0), else
// undecided: one comparison each.
template <class D>
VESK_INLINE D threshold(const D& mo, const D& ty, const D& B2)
{
    const D M2 = vabs(mo) + vabs(ty);
    return M2 < splat<D>(kHi) ? splat<D>(kA) * M2 + B2 : splat<D>(HUGE_VAL);
}

// Samples [i0, i1) (0-based, i1 - i0 a multiple of the lanes W of D) of
// candidate v, in groups of W, the first `skip` of them counted elsewhere
// (left out): the error count of the accepted lanes, and in `undecided` a
// lane mask that is non-zero where some sample was not accepted. With
// CAREFUL, the samples not accepted are redone exactly and counted as well.
// KC: the number of classes when known at compile time (the class loop
// then unrolls), 0 otherwise. `ahead`, when not null, is a later
// candidate's column: the first pass asks for the same samples of it, a
// cache line per eight samples, so that the column arrives from memory
// spread over the scan instead of in one burst that fills the miss queue.
template <template <class> class CaseOf, class D, int KC, bool CAREFUL>
VESK_INLINE int errors_groups(Robject& r, const TMatrix<double>& S, int v, StepWork& w,
                              const Columns& col, int i0, int i1, int skip,
                              double lmax, const double* ahead, mask_of<D>& undecided)
{
    typedef CaseOf<D> Case;
    typedef mask_of<D> M;
    const int W = lanes_of<D>;
    const int n = w.n;
    const int K = KC ? KC : w.K;
    const double* Sv = S.elem;
    const M one = splat_mask<M>(1), ones = splat_mask<M>(-1);
    M cnt = splat_mask<M>(0), und = cnt;
    int errs = 0;
    Case L;
    // Class constants in registers: eight lanes (four-lane code has too
    // few registers) and the class count known.
    constexpr bool kRegs = Case::kClassRegisters && W == 8 && KC > 0;
    if constexpr (kRegs)
        L.template begin<KC>(w);
    for (int i = i0; i < i1; i += W) {
        if (!CAREFUL && ahead && (W >= 8 || ((i - i0) & 7) == 0))
            __builtin_prefetch(ahead + i);
        L.prep(r, w, col, i, lmax, KC);
        // mo: the smallest approximate trial score over the classes other
        // than the sample's own; ty: the own class's.
        D mo = splat<D>(HUGE_VAL);
        for (int k = 0; k < K; ++k) {
            const M own = L.is_own(w, k);
            const D Sk = load<D>(Sv + static_cast<long>(k) * n + i);
            D t;
            if constexpr (kRegs)
                t = L.other_kc(Sk, k, own);
            else
                t = L.other(Sk, w, k, own);
            const D tm = select(own, splat<D>(HUGE_VAL), t);
            mo = k == 0 ? tm : (tm < mo ? tm : mo);
        }
        // The sample is surely right when the own class's score lies more
        // than the two error bounds below mo, surely wrong when above.
        D B2;
        D ty = L.own_trial(w, i, B2);
        D diff = mo - ty;
        D thr = threshold(mo, ty, B2);
        if constexpr (Case::kRefineOwn) {
            // A group that own_trial leaves undecided is decided again with
            // own_fine; its masks as values, since the two ways meet below.
            if (!all(mask<M>(vabs(diff) > thr))) {
                ty = L.own_fine(w, i, col, B2);
                diff = mo - ty;
                thr = threshold(mo, ty, B2);
            }
            cnt -= mask<M>(diff < -thr);
            und |= ~mask<M>(vabs(diff) > thr);
        } else {
            cnt = diff < -thr ? cnt + one : cnt;
            und = vabs(diff) > thr ? und : ones;
        }
        if constexpr (CAREFUL) {
            const M ok = mask<M>(vabs(diff) > thr);
            if (!all(ok)) {
                for (int l = i == i0 ? skip : 0; l < W; ++l)
                    if (!ok[l])
                        errs += exact_prediction(r, S, i + l + 1, v, w.trial) != w.ylab[i + l];
            }
        }
    }
    if (skip > 0) {
        M fresh;
        for (int l = 0; l < W; ++l)
            fresh[l] = l < skip ? 0 : -1;
        cnt &= fresh;
        und &= fresh;
    }
    undecided = und;
    for (int l = 0; l < W; ++l)
        errs += static_cast<int>(cnt[l]);
    return errs;
}

// Samples [i0, i1) (0-based, a multiple of W of them, the first `skip`
// left out) of candidate v in groups of W; returns their error count. A
// first pass takes no branch per group; only when it leaves some sample
// undecided is the range redone with the exact evaluation of those
// samples.
template <template <class> class CaseOf, class D, int KC>
VESK_INLINE int errors_span(Robject& r, const TMatrix<double>& S, int v, StepWork& w,
                            const Columns& col, int i0, int i1, int skip,
                            double lmax, const double* ahead)
{
    mask_of<D> und;
    int errs = errors_groups<CaseOf, D, KC, false>(r, S, v, w, col, i0, i1, skip, lmax,
                                                   ahead, und);
    if (any(und))
        errs = errors_groups<CaseOf, D, KC, true>(r, S, v, w, col, i0, i1, skip, lmax,
                                                  nullptr, und);
    return errs;
}

// Samples [i0, i1) (0-based) of candidate v: groups of W, then the last
// W samples (i1 >= W) with the lanes already counted left out; when fewer
// samples than W precede i1, groups of four the same way, and below four
// samples the exact evaluation.
template <template <class> class CaseOf, class D, int KC>
VESK_INLINE int errors_range(Robject& r, const TMatrix<double>& S, int v, StepWork& w,
                             const Columns& col, int i0, int i1, double lmax,
                             const double* ahead)
{
    const int W = lanes_of<D>;
    const int iw = i0 + (i1 - i0) / W * W;
    int errs = errors_span<CaseOf, D, KC>(r, S, v, w, col, i0, iw, 0, lmax, ahead);
    if (iw == i1)
        return errs;
    if (i1 >= W)
        return errs + errors_span<CaseOf, D, KC>(r, S, v, w, col, i1 - W, i1,
                                                 iw - (i1 - W), lmax, nullptr);
    if constexpr (W > 4)
        return errs + errors_range<CaseOf, vd, KC>(r, S, v, w, col, iw, i1, lmax, nullptr);
    for (int i = iw; i < i1; ++i)
        errs += exact_prediction(r, S, i + 1, v, w.trial) != w.ylab[i];
    return errs;
}

template <template <class> class CaseOf, class D, int KC>
VESK_INLINE void errors_chunks(Robject& r, const TMatrix<double>& S, StepWork& w)
{
    const int n = w.n;
    const int K = w.K;
    // Samples in chunks whose scores (chunk x K doubles) and stretch of the
    // candidate column, 192 KB, stay in the second-level cache while every
    // candidate passes over them; a stretch of several kilobytes keeps the
    // data's reads long enough to stream.
    int chunk = (24576 / (K + 1)) & ~7;
    if (chunk < 64)
        chunk = 64;
    for (int c = 0; c < w.ncand; ++c)
        w.errs[c] = 0;
    for (int i0 = 0; i0 < n; i0 += chunk) {
        const int i1 = i0 + chunk < n ? i0 + chunk : n;
        for (int c = 0; c < w.ncand; ++c) {
            const int v = w.cand[c];
            const Columns col(r, v);
            const double* ahead =
                c + kAhead < w.ncand ? Columns(r, w.cand[c + kAhead]).x : nullptr;
            double lmax = 0.0;
            int e = 0;
            if (candidate_constants(r, v, w, lmax)) {
                e = errors_range<CaseOf, D, KC>(r, S, v, w, col, i0, i1, lmax, ahead);
            } else {
                if (ahead)
                    prefetch_stretch(ahead, i0, i1);
                for (int i = i0; i < i1; ++i)
                    e += exact_prediction(r, S, i + 1, v, w.trial) != w.ylab[i];
            }
            w.errs[c] += e;
        }
    }
}

// The class loop unrolled for the small class counts; eight lanes at
// AVX-512, four below.
template <template <class> class CaseOf>
struct ErrorScan {
    template <vesk_simd::Level LEVEL>
    static VESK_INLINE void run(Robject& r, const TMatrix<double>& S, StepWork& w)
    {
        typedef vesk_simd::level_vector<LEVEL> D;
        switch (w.K) {
        case 2: errors_chunks<CaseOf, D, 2>(r, S, w); return;
        case 3: errors_chunks<CaseOf, D, 3>(r, S, w); return;
        case 4: errors_chunks<CaseOf, D, 4>(r, S, w); return;
        case 5: errors_chunks<CaseOf, D, 5>(r, S, w); return;
        default: errors_chunks<CaseOf, D, 0>(r, S, w); return;
        }
    }
};

}  // namespace error_scan_detail
}  // namespace vesk_kernels

#endif
