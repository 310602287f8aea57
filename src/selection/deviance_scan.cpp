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

// Trial scores of G groups of four samples from i into t (K blocks of 4G),
// with each lane's own-class score ty and its error bound E (NaN where
// the scores or the bound are not finite, or the lane is outside it).
template <class Case, int G>
VESK_INLINE void group_scores(Robject& r, const TMatrix<double>& S, StepWork& w,
                              const Columns& col, int i, double lmax, Case* L, double* t, vd* ty,
                              vd* E)
{
    const int n = w.n;
    const int K = w.K;
    const double* Sv = S.elem;
    vd acc[G], amax[G];
    for (int g = 0; g < G; ++g) {
        L[g].prep(r, w, col, i + 4 * g, lmax, 0);
        acc[g] = amax[g] = ty[g] = splat(0.0);
    }
    for (int k = 0; k < K; ++k)
        for (int g = 0; g < G; ++g) {
            const vd tk = load(Sv + static_cast<long>(k) * n + i + 4 * g) + L[g].q(w, k);
            store(t + 4 * (G * k + g), tk);
            acc[g] = acc[g] + tk;
            const vd a = vabs(tk);
            amax[g] = select(a > amax[g], a, amax[g]);
            ty[g] = select(L[g].is_own(w, k), tk, ty[g]);
        }
    for (int g = 0; g < G; ++g) {
        const vd e = splat(kA) * amax[g] + L[g].B;
        E[g] = select(finite(acc[g]) & finite(e) & ~L[g].bad, e, splat(NAN));
    }
}

template <class Case>
struct DevianceScan {
    template <vesk_simd::Level LEVEL>
    static VESK_INLINE void run(Robject& r, const TMatrix<double>& S, StepWork& w)
    {
        const int n = w.n;
        double* t = w.tgroups;
        for (int c = 0; c < w.ncand; ++c) {
            const int v = w.cand[c];
            double lmax = 0.0;
            if (!candidate_constants(r, v, w, lmax)) {
                w.dapprox[c] = 0.0;
                w.dbound[c] = NAN;
                continue;
            }
            const Columns col(r, v);
            const int G = kGroups;
            Case L[G];
            Case::own_pass(w, col, 0, n);
            vd Dsum = splat(0.0), Esum = splat(0.0);
            int i = 0;
            // 4G samples at a time: G independent chains of exp and log.
            for (; i + 4 * G <= n; i += 4 * G) {
                vd ty[G], E[G], term[G], eps[G];
                group_scores<Case, G>(r, S, w, col, i, lmax, L, t, ty, E);
                deviance_terms<G>(t, w.K, ty, E, term, eps);
                for (int g = 0; g < G; ++g) {
                    Dsum = Dsum + term[g];
                    Esum = Esum + eps[g];
                }
            }
            for (; i + 4 <= n; i += 4) {
                vd ty, E, term, eps;
                group_scores<Case, 1>(r, S, w, col, i, lmax, L, t, &ty, &E);
                deviance_terms<1>(t, w.K, &ty, &E, &term, &eps);
                Dsum = Dsum + term;
                Esum = Esum + eps;
            }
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

