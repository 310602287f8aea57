// The deviance scan without the table: every candidate's approximate
// deviance with a rigorous bound, from the approximate contributions of
// the cases in cases_pooled.h and cases_quadratic.h (docs/kernels.md, "The
// deviance filter"); the driver evaluates exactly the candidates the bound
// cannot rule out. Also the entry point of the deviance scans.
// The vector helpers are always inlined and take vectors by reference: no
// vector crosses a call. GCC still reports, at the helpers' definitions,
// that returning a vector from a baseline-ISA function would change the
// ABI; this file ignores that one warning.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "cases_pooled.h"
#include "cases_quadratic.h"
#include "deviance_terms.h"
#include "exact_eval.h"
#include "step_kernels.h"

#include "../simd/dispatch.h"

namespace vesk_kernels {

namespace {

// Trial scores of G groups of W samples from i into t (K blocks of W G),
// W the lanes of the case's vectors, with each lane's own-class score ty
// and its error bound E (NaN where the scores or the bound are not finite:
// the lanes outside the bound have an infinite one).
template <class Case, int G>
VESK_INLINE void group_scores(Robject& r, const TMatrix<double>& S, StepWork& w,
                              const Columns& col, int i, double lmax, Case* L, double* t,
                              typename Case::Vector* ty, typename Case::Vector* E)
{
    typedef typename Case::Vector D;
    const int W = Case::W;
    const int n = w.n;
    const int K = w.K;
    const double* Sv = S.elem;
    D acc[G], amax[G];
    for (int g = 0; g < G; ++g) {
        L[g].prep(r, w, col, i + W * g, lmax, 0);
        acc[g] = amax[g] = ty[g] = splat<D>(0.0);
    }
    for (int k = 0; k < K; ++k)
        for (int g = 0; g < G; ++g) {
            const D tk = load<D>(Sv + static_cast<long>(k) * n + i + W * g) + L[g].q(w, k);
            store(t + W * (G * k + g), tk);
            acc[g] = acc[g] + tk;
            const D a = vabs(tk);
            amax[g] = select(a > amax[g], a, amax[g]);
            ty[g] = select(L[g].is_own(w, k), tk, ty[g]);
        }
    for (int g = 0; g < G; ++g) {
        const D e = splat<D>(kA) * amax[g] + L[g].B;
        E[g] = select(mask(finite(acc[g])) & mask(finite(e)), e, splat<D>(NAN));
    }
}

// Adds the lanes of v to the four-lane sum, four at a time in lane order:
// lane l of the sum takes the samples j = l (mod 4) in sample order, at
// every width.
template <class V>
VESK_INLINE void add_quarters(vd& sum, const V& v)
{
    sum = sum + quarter<0>(v);
    if constexpr (lanes_of<V> == 8)
        sum = sum + quarter<1>(v);
}

// The deviance terms of G groups of W samples from i, added to Dsum and
// their error terms to Esum.
template <class Case, int G>
VESK_INLINE void deviance_block(Robject& r, const TMatrix<double>& S, StepWork& w,
                                const Columns& col, int i, double lmax, vd& Dsum, vd& Esum)
{
    typedef typename Case::Vector D;
    Case L[G];
    D ty[G], E[G], term[G], eps[G];
    group_scores<Case, G>(r, S, w, col, i, lmax, L, w.tgroups, ty, E);
    deviance_terms<G>(w.tgroups, w.K, ty, E, term, eps);
    for (int g = 0; g < G; ++g) {
        add_quarters(Dsum, term[g]);
        add_quarters(Esum, eps[g]);
    }
}

// Eight lanes at AVX-512, four below; every whole group of four samples
// is approximated, the last n mod 4 samples are exact, at every width.
template <template <class> class CaseOf>
struct DevianceScan {
    template <vesk_simd::Level LEVEL>
    static VESK_INLINE void run(Robject& r, const TMatrix<double>& S, StepWork& w)
    {
        typedef CaseOf<vesk_simd::level_vector<LEVEL>> Case;
        const int W = Case::W;
        const int G = kSideBySide / W;
        const int n = w.n;
        for (int c = 0; c < w.ncand; ++c) {
            const int v = w.cand[c];
            if (c + kAhead < w.ncand)
                prefetch_stretch(Columns(r, w.cand[c + kAhead]).x, 0, n);
            double lmax = 0.0;
            if (!candidate_constants(r, v, w, lmax)) {
                w.dapprox[c] = 0.0;
                w.dbound[c] = NAN;
                continue;
            }
            const Columns col(r, v);
            Case::own_pass(w, col, 0, n);
            vd Dsum = splat(0.0), Esum = splat(0.0);
            int i = 0;
            // W G samples at a time: G independent chains of exp and log.
            for (; i + W * G <= n; i += W * G)
                deviance_block<Case, G>(r, S, w, col, i, lmax, Dsum, Esum);
            for (; i + W <= n; i += W)
                deviance_block<Case, 1>(r, S, w, col, i, lmax, Dsum, Esum);
            for (; i + 4 <= n; i += 4)
                deviance_block<CaseOf<vd>, 1>(r, S, w, col, i, lmax, Dsum, Esum);
            double D = Dsum[0] + Dsum[1] + Dsum[2] + Dsum[3];
            const double E = Esum[0] + Esum[1] + Esum[2] + Esum[3];
            for (; i < n; ++i)
                D += exact_term(r, S, i + 1, v, w.trial);
            w.dapprox[c] = D;
            w.dbound[c] = final_bound(D, E, n);
        }
    }
};

}  // namespace

void deviances_untabulated(Robject& r, const TMatrix<double>& S, StepWork& w)
{
    if (r.pooled) {
        if (r.loo)
            vesk_simd::dispatch<DevianceScan<PooledLooDeviance>>(r, S, w);
        else
            vesk_simd::dispatch<DevianceScan<Pooled>>(r, S, w);
    } else {
        if (r.loo)
            vesk_simd::dispatch<DevianceScan<QuadLooDeviance>>(r, S, w);
        else
            vesk_simd::dispatch<DevianceScan<Quad>>(r, S, w);
    }
}

void scan_deviances(Robject& r, const TMatrix<double>& S, StepWork& w)
{
    if (r.tabulated) {
        deviances_tabulated(r, S, w);
        return;
    }
    score_bounds(S, w);
    deviances_untabulated(r, S, w);
}

void candidate_deviances(Robject& r, const TMatrix<double>& S, const TVector<int>& selected,
                         StepWork& w)
{
    collect_candidates(selected, w);
    scan_deviances(r, S, w);
}

}  // namespace vesk_kernels

