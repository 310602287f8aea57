// The error-count scan without the table: filter-and-refine over groups of
// four samples, for the pooled and per-class models with and without
// leave-one-out (the cases of cases_pooled.h and cases_quadratic.h). The
// filter decides a sample only when the bound proves the exact outcome
// (docs/kernels.md, "The error-count filter"); every other sample is
// redone with the exact evaluation (exact_eval.h). Also the entry point of
// the error scans, which picks the path.
// The vector helpers are always inlined and take vectors by reference: no
// vector crosses a call. GCC still reports, at the helpers' definitions,
// that returning a vector from a baseline-ISA function would change the
// ABI; this file ignores that one warning.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "cases_pooled.h"
#include "cases_quadratic.h"
#include "exact_eval.h"
#include "step_kernels.h"

#include "../simd/dispatch.h"

namespace vesk_kernels {

namespace {

// Samples [i0, i1) (0-based) of candidate v, in groups of four: the error
// count of the accepted lanes, and in `undecided` a lane mask that is
// non-zero where some sample was not accepted. With CAREFUL, the samples
// not accepted are redone exactly and counted as well. KC: the number of
// classes when known at compile time (the class loop then unrolls), 0
// otherwise.
template <class Case, int KC, bool CAREFUL>
VESK_INLINE int errors_groups(Robject& r, const TMatrix<double>& S, int v, StepWork& w,
                              const Columns& col, int i0, int i1, double lmax, vl& undecided)
{
    const int n = w.n;
    const int K = KC ? KC : w.K;
    const double* Sv = S.elem;
    const vd A = splat(kA);
    vl cnt = {0, 0, 0, 0};
    vl und = {0, 0, 0, 0};
    int errs = 0;
    Case L;
    for (int i = i0; i + 4 <= i1; i += 4) {
        L.prep(r, w, col, i, lmax, KC);
        // mo: the smallest approximate trial score over the classes other
        // than the sample's own; ty: the own class's.
        vd mo = splat(HUGE_VAL);
        for (int k = 0; k < K; ++k) {
            const vl own = L.is_own(w, k);
            const vd t = L.other(load(Sv + static_cast<long>(k) * n + i), w, k, own);
            const vd tm = select(own, splat(HUGE_VAL), t);
            mo = k == 0 ? tm : (tm < mo ? tm : mo);
        }
        // The sample is surely right when the own class's score lies more
        // than the two error bounds below mo, surely wrong when above.
        vd B2;
        vd ty = L.own_trial(w, i, B2);
        vd M = vabs(mo) + vabs(ty);
        vd diff = mo - ty;
        vl ok = (vabs(diff) > A * M + B2) & (M < splat(kHi)) & ~L.bad;
        if constexpr (Case::kRefineOwn) {
            if (!all(ok)) {
                ty = L.own_fine(w, i, col, B2);
                M = vabs(mo) + vabs(ty);
                diff = mo - ty;
                ok = (vabs(diff) > A * M + B2) & (M < splat(kHi)) & ~L.bad;
            }
        }
        cnt -= ok & (diff < splat(0.0));
        und |= ~ok;
        if (CAREFUL && !(ok[0] & ok[1] & ok[2] & ok[3])) {
            for (int l = 0; l < 4; ++l)
                if (!ok[l])
                    errs += exact_prediction(r, S, i + l + 1, v, w.trial) != w.ylab[i + l];
        }
    }
    undecided = und;
    return errs + static_cast<int>(cnt[0] + cnt[1] + cnt[2] + cnt[3]);
}

// Samples [i0, i1) (0-based) of candidate v; returns their error count.
// A first pass takes no branch per group; only when it leaves some sample
// undecided is the range redone with the exact evaluation of those samples.
template <class Case, int KC>
VESK_INLINE int errors_range(Robject& r, const TMatrix<double>& S, int v, StepWork& w,
                             const Columns& col, int i0, int i1, double lmax)
{
    vl und;
    int errs = errors_groups<Case, KC, false>(r, S, v, w, col, i0, i1, lmax, und);
    if (any(und))
        errs = errors_groups<Case, KC, true>(r, S, v, w, col, i0, i1, lmax, und);
    const int tail = i0 + ((i1 - i0) & ~3);
    for (int i = tail; i < i1; ++i)
        errs += exact_prediction(r, S, i + 1, v, w.trial) != w.ylab[i];
    return errs;
}

template <class Case, int KC>
VESK_INLINE void errors_chunks(Robject& r, const TMatrix<double>& S, StepWork& w)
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
            const Columns col(r, v);
            double lmax = 0.0;
            int e = 0;
            if (candidate_constants(r, v, w, lmax)) {
                e = errors_range<Case, KC>(r, S, v, w, col, i0, i1, lmax);
            } else {
                for (int i = i0; i < i1; ++i)
                    e += exact_prediction(r, S, i + 1, v, w.trial) != w.ylab[i];
            }
            w.errs[c] += e;
        }
    }
}

// The class loop unrolled for the small class counts.
template <class Case>
struct ErrorScan {
    template <vesk_simd::Level LEVEL>
    static VESK_INLINE void run(Robject& r, const TMatrix<double>& S, StepWork& w)
    {
        switch (w.K) {
        case 2: errors_chunks<Case, 2>(r, S, w); return;
        case 3: errors_chunks<Case, 3>(r, S, w); return;
        case 4: errors_chunks<Case, 4>(r, S, w); return;
        case 5: errors_chunks<Case, 5>(r, S, w); return;
        default: errors_chunks<Case, 0>(r, S, w); return;
        }
    }
};

// The table holds every contribution, but reading one costs more than
// computing it in the filter, except for the per-class model with
// leave-one-out (a logarithm and a division per sample, where the table is
// up to twice as fast). Both give the same counts.
bool use_table(const Robject& r) { return r.tabulated && r.loo && !r.pooled; }

}  // namespace

void errors_untabulated(Robject& r, const TMatrix<double>& S, StepWork& w)
{
    if (r.pooled) {
        if (r.loo)
            vesk_simd::dispatch<ErrorScan<PooledLooScaled>>(r, S, w);
        else
            vesk_simd::dispatch<ErrorScan<Pooled>>(r, S, w);
    } else {
        if (r.loo)
            vesk_simd::dispatch<ErrorScan<QuadLooErrors>>(r, S, w);
        else
            vesk_simd::dispatch<ErrorScan<Quad>>(r, S, w);
    }
}

void scan_errors(Robject& r, const TMatrix<double>& S, StepWork& w)
{
    if (w.n == 0 || w.K == 1) {
        // One class: every prediction is class 1.
        int e = 0;
        for (int i = 0; i < w.n; ++i)
            e += w.ylab[i] != 1;
        for (int c = 0; c < w.ncand; ++c)
            w.errs[c] = e;
        return;
    }
    if (use_table(r)) {
        errors_tabulated(r, S, w);
        return;
    }
    score_bounds(S, w);
    errors_untabulated(r, S, w);
}

void candidate_errors(Robject& r, const TMatrix<double>& S, const TVector<int>& selected,
                      StepWork& w)
{
    collect_candidates(selected, w);
    scan_errors(r, S, w);
}

}  // namespace vesk_kernels

